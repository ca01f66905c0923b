// SPDX-License-Identifier: MIT
#pragma once
// The directory search and single-file copy services: count the files matching a
// specification, write their names into a list of string slots, copy one file through a
// caller's buffer, rename a copy into place. Each runs in the service frame and leaves its outcome
// in DosErrorState.

#include <cstdint>
#include <string>
#include <vector>

namespace rm {

struct System;

// Length of a name slot's written part: eight, a point, three.
inline constexpr std::size_t kNameSlotWidth = 12;
// The longest path the services hand to the system.
inline constexpr std::size_t kMaxDosPath = 64;

// Number of files (hidden and system ones included, no directories) matching the
// specification; 0 with no error when nothing matches, 0 with a code on failure.
std::int16_t countFiles(System& sys, const std::string& spec);

// Writes the names matching slots[0] into the first 12 characters of slots 1, 2, ... in the
// order of the directory search; stops without error at the end of the list. Code 53 when
// nothing matches, 83 at a slot shorter than 12 characters.
void readFileNames(System& sys, std::vector<std::string>& slots);

// Copies one file through `buffer` (whose length sets the size of each transfer), giving the
// copy the source's date and time. failingSide: 0 buffer too short, 1 source, 2 destination
// or success. A destination that is the source's own file is refused (code 87) untouched.
void copyOneFile(System& sys, const std::string& source, const std::string& destination,
                 std::string& buffer, std::int16_t& failingSide);

// Puts the file `staged` in place as `destination` in one step, replacing a file of that
// name, so that nobody ever finds a part of it there. failingSide is 2 when it fails.
void renameIntoPlace(System& sys, const std::string& staged, const std::string& destination,
                     std::int16_t& failingSide);

}  // namespace rm
