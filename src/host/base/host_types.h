// SPDX-License-Identifier: MIT
#pragma once
// What every host call answers and the DOS codes it answers in: extended error numbers,
// device failures, file attributes and a drive's free space.

#include <cstdint>

namespace rm {

// DOS extended error numbers the host answers.
namespace dosx {
inline constexpr int kInvalidFunction = 1;
inline constexpr int kFileNotFound = 2;
inline constexpr int kPathNotFound = 3;
inline constexpr int kTooManyOpenFiles = 4;
inline constexpr int kAccessDenied = 5;
inline constexpr int kInvalidHandle = 6;
inline constexpr int kInvalidAccessCode = 12;
inline constexpr int kInvalidDrive = 15;
inline constexpr int kNotSameDevice = 17;
inline constexpr int kNoMoreFiles = 18;
inline constexpr int kSharingViolation = 32;
inline constexpr int kLockViolation = 33;
}  // namespace dosx

// DOS device-failure numbers (critical errors).
namespace devfail {
inline constexpr int kWriteProtected = 0;
inline constexpr int kUnknownUnit = 1;
inline constexpr int kNotReady = 2;
inline constexpr int kWriteFault = 10;
inline constexpr int kReadFault = 11;
inline constexpr int kGeneralFailure = 12;
}  // namespace devfail

struct HostStatus {
  int error = 0;    // DOS extended error number, 0 = none
  int device = -1;  // device-failure number when the call met a device failure, else -1
  // For a device failure: the extended error DOS would report for it (32 sharing, 33 lock).
  int deviceExtended = 0;
  bool ok() const { return error == 0 && device < 0; }
  bool deviceFailure() const { return device >= 0; }
  bool operator==(const HostStatus&) const = default;
};

// DOS file attribute bits.
namespace fattr {
inline constexpr std::uint8_t kReadOnly = 0x01;
inline constexpr std::uint8_t kHidden = 0x02;
inline constexpr std::uint8_t kSystem = 0x04;
inline constexpr std::uint8_t kVolume = 0x08;
inline constexpr std::uint8_t kDirectory = 0x10;
inline constexpr std::uint8_t kArchive = 0x20;
}  // namespace fattr

// A drive's free space as DOS gives it: clusters of sectors. The cluster counts keep their 16
// bits; a cluster holds as many sectors as it takes, so no size is capped.
struct FreeSpace {
  std::uint32_t sectorsPerCluster = 0;
  std::uint16_t freeClusters = 0;
  std::uint16_t bytesPerSector = 0;
  std::uint16_t totalClusters = 0;
  bool invalidDrive = false;  // no such drive: the other figures are 0
  bool operator==(const FreeSpace&) const = default;
};

}  // namespace rm
