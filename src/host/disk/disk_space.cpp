#include "host/disk/disk_space.h"

#include <algorithm>

namespace rm {

namespace {
constexpr std::uint64_t kBytesPerSector = 512;
constexpr std::uint64_t kMaxSectorsPerCluster = 32768;
constexpr std::uint64_t kMaxClusters = 65535;
}  // namespace

FreeSpace clusterFigures(std::uint64_t freeBytes, std::uint64_t totalBytes) {
  const std::uint64_t freeSectors = freeBytes / kBytesPerSector;
  std::uint64_t perCluster = 1;
  while (perCluster < kMaxSectorsPerCluster && freeSectors / perCluster > kMaxClusters)
    perCluster *= 2;
  FreeSpace out;
  out.bytesPerSector = static_cast<std::uint16_t>(kBytesPerSector);
  out.sectorsPerCluster = static_cast<std::uint16_t>(perCluster);
  out.freeClusters = static_cast<std::uint16_t>(std::min(freeSectors / perCluster, kMaxClusters));
  out.totalClusters =
      static_cast<std::uint16_t>(std::min(totalBytes / kBytesPerSector / perCluster, kMaxClusters));
  return out;
}

}  // namespace rm
