// SPDX-License-Identifier: MIT
#include "screen/display_detection.h"

#include "state/system.h"

namespace rm {

int getMonitorType(System& sys) {
  auto& v = sys.video;
  if (v.knownDisplayType != 0) return v.knownDisplayType;
  // A terminal has no adapter to probe: it has colours (a VGA with a colour display) or it
  // has none (a monochrome adapter). Neither needs retrace waiting.
  const int code = sys.host.displayType() == 7 ? 7 : 1;
  v.videoSegment = code == 7 ? 0xB800 : 0xB000;
  v.retracePort = 0;
  v.knownDisplayType = static_cast<std::uint16_t>(code);
  return code;
}

void initMouse(System& sys, std::int16_t& result) {
  const bool present = sys.host.mouse.installed() && sys.host.mouse.reset();
  result = present ? static_cast<std::int16_t>(-1) : 0;
  sys.mousePresent = present ? 0xFF : 0;
}

}  // namespace rm
