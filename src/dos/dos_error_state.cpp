// SPDX-License-Identifier: MIT
#include "dos/dos_error_state.h"

#include <algorithm>

#include "dos/drive_services.h"
#include "state/system.h"

namespace rm {

// A negative number turns huge in the cast and lands on the last entry: -1 gives index 33, code
// 127.
void codeFromSystemError(System& sys, int n) {
  const auto index = std::min<unsigned>(static_cast<unsigned>(n), 33u);
  sys.dosError.errorCode = systemErrorCodes[index];
}

void codeFromDeviceError(System& sys, int d) {
  // Only the low byte counts: 256 reads as 0 and gives 70, while -1 reads as 255, is held at 13
  // and gives 127.
  const auto index = std::min<unsigned>(static_cast<std::uint8_t>(d), 13u);
  sys.dosError.errorCode = deviceErrorCodes[index];
}

DosServiceFrame::DosServiceFrame(System& sys) : sys_(sys) {
  auto& st = sys_.dosError;
  // One slot holds the old value, so frames must not nest: an inner one would overwrite what the
  // outer restores.
  st.savedCriticalHandler = st.failureExit;
  st.failureExit = true;
  st.dosMajorVersion = static_cast<std::uint8_t>(dosMajorVersion());
  st.errorCode = 0;
  st.criticalErrorSeen = 0;
}

DosServiceFrame::~DosServiceFrame() {
  sys_.dosError.failureExit = sys_.dosError.savedCriticalHandler;
}

void DosServiceFrame::criticalErrorHandler(int device, int extended) {
  auto& st = sys_.dosError;
  if (st.dosMajorVersion >= 3 && extended == dosx::kSharingViolation) {
    st.errorCode = systemErrorCodes[31];
  } else if (st.dosMajorVersion >= 3 && extended == dosx::kLockViolation) {
    st.errorCode = systemErrorCodes[30];
  } else {
    codeFromDeviceError(sys_, device);
  }
  st.criticalErrorSeen = 1;
}

HostStatus DosServiceFrame::dosRequest(HostStatus status) {
  if (status.deviceFailure()) criticalErrorHandler(status.device, status.deviceExtended);
  if (sys_.dosError.criticalErrorSeen) {
    // Lowered before the throw, so clean-up can send further requests through this frame; the
    // error code stays set.
    sys_.dosError.criticalErrorSeen = 0;
    throw DeviceFailureExit{};
  }
  // An ordinary error leaves the code untouched; the caller has to translate it.
  return status;
}

int hasDosError(const System& sys) { return sys.dosError.errorCode != 0 ? -1 : 0; }

int getDosErrorCode(const System& sys) { return sys.dosError.errorCode; }

void setDosErrorCode(System& sys, int code) {
  sys.dosError.errorCode = static_cast<std::uint16_t>(code);
}

}  // namespace rm
