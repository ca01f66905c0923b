// SPDX-License-Identifier: MIT
#pragma once
// The error record every disk and file service leaves behind.

#include <cstdint>

namespace rm {

struct DosErrorState {
  std::uint16_t errorCode = 0;         // code of the last service's failure; 0 = none
  std::uint8_t criticalErrorSeen = 0;  // set by the device-failure handler
  std::uint8_t dosMajorVersion = 0;    // read at the start of every framed service
  // The failure exit of the active service is the catch of DeviceFailureExit in that
  // routine; the handler in force before it is whether a frame was already active.
  bool failureExit = false;
  bool savedCriticalHandler = false;
};

}  // namespace rm
