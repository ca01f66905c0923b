// SPDX-License-Identifier: MIT
#pragma once
// What the program's service routines share: the host, the DOS error record, the video
// state found at start and whether a mouse driver answered.

#include <cstdint>

#include "host/host.h"
#include "state/dos_error_record.h"
#include "state/video_state.h"

namespace rm {

struct System {
  explicit System(Host& h) : host(h) {}
  Host& host;
  DosErrorState dosError;
  VideoState video;
  std::uint8_t mousePresent = 0;
};

}  // namespace rm
