// SPDX-License-Identifier: MIT
#pragma once
// The wildcard file copy: every file matching a specification into one directory, one at a
// time, stopping at the first failure.

#include <cstdint>
#include <string>

namespace rm {

struct System;

// The largest copy buffer, and the free string storage the sizing leaves untouched.
inline constexpr std::int32_t kCopyBufferLimit = 4096;
inline constexpr std::int32_t kStorageReserve = 612;

// Copies every file matching sourceSpec into destinationDir (a backslash is appended to the
// caller's string when it is not empty and ends neither in "\" nor ":"). copiedCount counts
// the files copied; failingSide is 1 for the source side, 2 for the destination side and
// after success, 0 for a buffer too short. The outcome is left in DosErrorState.
// With `renamedIntoPlace`, each file is copied under a private name in the destination (its
// extension "$$$") and renamed into place once complete, replacing a file of its name, so that
// nobody (a program started from there) ever finds a part of it under its name; a copy that
// fails is deleted.
void copyFiles(System& sys, const std::string& sourceSpec, std::string& destinationDir,
               std::int16_t& copiedCount, std::int16_t& failingSide, bool renamedIntoPlace = false);

// Size of the copy buffer for `freeStorage` bytes of free string storage: 4096 above 4096,
// else the free space less 612 in whole units of 512 (0 or negative when storage is short).
std::int16_t copyBufferSize(std::int32_t freeStorage);

}  // namespace rm
