// SPDX-License-Identifier: MIT
#include "dos/failure_text.h"

namespace rm {

std::string failureText(const HostStatus& status) {
  // A device failure is judged by its device number alone; the error number is looked at only
  // without one.
  if (status.deviceFailure()) {
    switch (status.device) {
      case devfail::kWriteProtected:
        return "Permission denied";
      case devfail::kNotReady:
        return "Disk not ready";
      default:
        return "Device I/O error";
    }
  }
  switch (status.error) {
    case dosx::kFileNotFound:
      return "File not found";
    case dosx::kPathNotFound:
      return "Path not found";
    case dosx::kTooManyOpenFiles:
      return "Too many files";
    case dosx::kAccessDenied:
      return "Path/File access error";
    case dosx::kInvalidHandle:
      return "Bad file number";
    case dosx::kInvalidDrive:
      return "Device unavailable";
    // Shares its text with a write-protected medium, so the text alone does not tell the two
    // apart.
    case dosx::kSharingViolation:
      return "Permission denied";
    // The fallback for every number not listed, so callers test ok() before they ask for a text.
    default:
      return "Device I/O error";
  }
}

}  // namespace rm
