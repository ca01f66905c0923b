// SPDX-License-Identifier: MIT
#pragma once
#include <cstdint>

namespace rm {

// Where text memory is and how it is reached, found once at start.
struct VideoState {
  std::uint16_t videoSegment = 0;      // 0xB800 colour, 0xB000 monochrome; 0 before detection
  std::uint16_t retracePort = 0;       // never set on this host: no adapter needs waiting
  std::uint16_t knownDisplayType = 0;  // 0 before detection
};

}  // namespace rm
