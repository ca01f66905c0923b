// SPDX-License-Identifier: MIT
#pragma once
// The directory search and single-file copy services: count the files matching a
// specification, write their names into a list of string slots, copy one file through a
// caller's buffer, rename a copy into place. Each runs in the service frame and leaves its outcome
// in DosErrorState.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "host/disk/disk.h"

namespace rm {

struct System;

// Length of a name slot's written part: eight, a point, three.
inline constexpr std::size_t kNameSlotWidth = 12;
// The longest path the services hand to the system.
inline constexpr std::size_t kMaxDosPath = 64;

// Number of files (hidden and system ones included, no directories) matching the
// specification; 0 with no error when nothing matches, 0 with a code on failure. A count made
// in the order the names pass that follows it will ask for lets that pass take its matches.
std::int16_t countFiles(System& sys, const std::string& spec,
                        SearchOrder order = SearchOrder::shownName);

// What the upload chooser asks of a names pass beyond DOS's own search.
struct NameListOptions {
  // The order of the names: the directory search's own (by shown name), or the host names'.
  SearchOrder order = SearchOrder::shownName;
  // Called for each slot filled with an alias, with the host name it stands for (valid only
  // during the call).
  std::function<void(std::size_t slot, std::string_view hostName)> onAlias;
};

// Writes the names matching slots[0] into the first 12 characters of slots 1, 2, ... in the
// order of the directory search (or the one `options` asks for); stops without error at the
// end of the list. Code 53 when nothing matches, 83 at a slot shorter than 12 characters.
void readFileNames(System& sys, std::vector<std::string>& slots,
                   const NameListOptions& options = {});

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
