#pragma once
// The free space of a host file system in the figures DOS gives for a drive.

#include <cstdint>

#include "host/base/host_types.h"

namespace rm {

// Bytes per sector 512, the smallest power-of-two sectors per cluster (up to 32768) that
// keeps the free cluster count within 16 bits, that count (65535 when even 32768 sectors per
// cluster cannot hold it) and the total cluster count at the same cluster size (65535 at most).
FreeSpace clusterFigures(std::uint64_t freeBytes, std::uint64_t totalBytes);

}  // namespace rm
