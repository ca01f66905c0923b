// SPDX-License-Identifier: MIT
#pragma once
// The two code tables of the error record every disk and file service leaves behind, and the
// service frame that keeps device failures away from the user.

#include <array>
#include <cstdint>

#include "host/disk/disk.h"
#include "state/dos_error_record.h"

namespace rm {

struct System;

// Device-failure number (0..13, higher counts as 13) to code.
inline constexpr std::array<std::uint16_t, 14> deviceErrorCodes = {
    70,   // 0 medium write-protected
    68,   // 1 unknown unit
    71,   // 2 drive not ready
    57,   // 3 unknown command
    57,   // 4 data error (bad CRC)
    57,   // 5 bad request length
    57,   // 6 seek error
    72,   // 7 unknown medium type
    57,   // 8 sector not found
    27,   // 9 printer out of paper
    25,   // 10 write fault
    57,   // 11 read fault
    57,   // 12 general failure
    127,  // 13 any other
};

// Reason number (0..33, higher counts as 33) to code: 0..18 are DOS extended errors, the
// rest reasons of the services themselves.
inline constexpr std::array<std::uint16_t, 34> systemErrorCodes = {
    0,    // 0 no error
    127,  // 1 invalid function
    53,   // 2 file not found
    76,   // 3 path not found
    78,   // 4 too many open files
    75,   // 5 access denied
    52,   // 6 invalid file handle
    127,  // 7 memory control blocks destroyed
    127,  // 8 insufficient memory
    127,  // 9 invalid memory block address
    127,  // 10 invalid environment
    127,  // 11 invalid format
    127,  // 12 invalid access code
    127,  // 13 invalid data
    127,  // 14 reserved
    77,   // 15 invalid drive
    75,   // 16 attempt to remove the current directory
    74,   // 17 not the same device
    53,   // 18 no more files
    64,   // 19 path empty or longer than 64 characters
    58,   // 20 (not produced)
    61,   // 21 a write stored fewer bytes than asked (disk full)
    67,   // 22 creation refused and no such file exists (directory full)
    62,   // 23 (not produced)
    80,   // 24 (not produced)
    81,   // 25 (not produced)
    82,   // 26 (not produced)
    83,   // 27 a caller's string is too short for what must be written into it
    84,   // 28 (not produced)
    73,   // 29 (not produced)
    85,   // 30 lock violation reported as a device failure
    86,   // 31 sharing violation reported as a device failure
    87,   // 32 creation refused on an existing read-only file; sharing violation
    127,  // 33 any higher number
};

// Service reasons of the routines themselves.
namespace reason {
inline constexpr int kBadPath = 19;
inline constexpr int kDiskFull = 21;
inline constexpr int kDirectoryFull = 22;
inline constexpr int kStringTooShort = 27;
inline constexpr int kReadOnlyFile = 32;
}  // namespace reason

// Thrown by dosRequest after a device failure; caught at the service's failure exit.
struct DeviceFailureExit {};

// Sets errorCode from a reason number.
void codeFromSystemError(System& sys, int n);
// Sets errorCode from a device-failure number.
void codeFromDeviceError(System& sys, int d);

// The frame of one service, alive for the whole routine: it clears the error record and
// takes the device-failure handler over when built, and gives the handler back on every
// path out.
class DosServiceFrame {
 public:
  explicit DosServiceFrame(System& sys);
  ~DosServiceFrame();
  DosServiceFrame(const DosServiceFrame&) = delete;
  DosServiceFrame& operator=(const DosServiceFrame&) = delete;

  // Hands a request's outcome through: a device failure goes to the handler, and then to
  // the failure exit (DeviceFailureExit); anything else comes back to the caller.
  HostStatus dosRequest(HostStatus status);

 private:
  void criticalErrorHandler(int device, int extended);
  System& sys_;
};

// -1 when the last service failed, else 0.
int hasDosError(const System& sys);
int getDosErrorCode(const System& sys);
void setDosErrorCode(System& sys, int code);

}  // namespace rm
