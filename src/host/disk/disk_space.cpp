// SPDX-License-Identifier: MIT
#include "host/disk/disk_space.h"

#include <algorithm>
#include <limits>

namespace rm {

namespace {

constexpr std::uint64_t kMaxClusters = 65535;
constexpr std::uint64_t kMaxSectorSize = 32768;
constexpr std::uint64_t kSmallSector = 512;
constexpr std::uint64_t kMaxSectorsPerCluster = std::numeric_limits<std::uint32_t>::max();

// Blocks of one size counted in blocks of another, held at the largest count a 64-bit number
// has (far beyond any figure shown).
std::uint64_t recount(std::uint64_t blocks, std::uint64_t fromSize, std::uint64_t toSize) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  if (blocks > kMax / fromSize) return kMax / toSize;
  return blocks * fromSize / toSize;
}

}  // namespace

FreeSpace clusterFigures(std::uint64_t blockSize, std::uint64_t freeBlocks,
                         std::uint64_t totalBlocks) {
  std::uint64_t sectorSize = blockSize;
  if (sectorSize == 0 || sectorSize > kMaxSectorSize) {
    sectorSize = kSmallSector;
    freeBlocks = blockSize == 0 ? 0 : recount(freeBlocks, blockSize, kSmallSector);
    totalBlocks = blockSize == 0 ? 0 : recount(totalBlocks, blockSize, kSmallSector);
  }
  // The smallest s with freeBlocks / s <= 65535.
  const std::uint64_t perCluster =
      std::min(freeBlocks / (kMaxClusters + 1) + 1, kMaxSectorsPerCluster);
  FreeSpace out;
  out.bytesPerSector = static_cast<std::uint16_t>(sectorSize);
  out.sectorsPerCluster = static_cast<std::uint32_t>(perCluster);
  out.freeClusters = static_cast<std::uint16_t>(std::min(freeBlocks / perCluster, kMaxClusters));
  out.totalClusters = static_cast<std::uint16_t>(std::min(totalBlocks / perCluster, kMaxClusters));
  return out;
}

}  // namespace rm
