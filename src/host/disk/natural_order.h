// SPDX-License-Identifier: MIT
#pragma once
// The order in which a person reads a folder's host names: letters ignoring case, and each
// run of digits by the number it writes (file2 before file10).
//
// Two names compare by their keys, each key a string of bytes made from the name: a byte
// of the name stands for itself, with the capitals of ASCII and of Latin-1 (in UTF-8) folded
// to small letters; a run of digits becomes the digit '0' as its mark, then the count of its
// digits without leading zeros (one byte), then those digits. So a number stands where a
// digit would, a longer number after a shorter one, and a key is never a byte string that
// another name's key could meet half way. Names whose keys are equal (README and readme,
// a01 and a1) go in the byte order of the names themselves.

#include <cstdint>
#include <string_view>

namespace rm {

// Below 0 when `a` comes before `b`, above 0 after, 0 only for the same name.
int compareNaturally(std::string_view a, std::string_view b);

// The first eight bytes of a name's key as one big-endian number, zero-padded: when two
// names' prefixes differ, the names come in the order of the prefixes, so that a sort need
// compare whole names only when their prefixes are equal.
std::uint64_t naturalPrefix(std::string_view name);

}  // namespace rm
