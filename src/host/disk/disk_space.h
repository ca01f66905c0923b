// SPDX-License-Identifier: MIT
#pragma once
// The free space of a host file system in the figures DOS gives for a drive.

#include <cstdint>

#include "host/base/host_types.h"

namespace rm {

// Blocks of `blockSize` bytes as DOS figures: the block is the sector (a block too large for
// 16 bits is counted in 512-byte sectors), the smallest number of sectors per cluster that
// keeps the free cluster count within 16 bits, that count, and the total cluster count at the
// same cluster size (65535 at most). The free figure is rounded down to whole clusters.
FreeSpace clusterFigures(std::uint64_t blockSize, std::uint64_t freeBlocks,
                         std::uint64_t totalBlocks);

}  // namespace rm
