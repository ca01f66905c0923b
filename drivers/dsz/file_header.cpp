// SPDX-License-Identifier: MIT
#include "dsz/file_header.h"

#include <limits>

namespace dsz {

namespace {

// The time in octal at `at`: its digits up to a blank, a zero byte or the end. 0 (not known)
// when there are none, when anything else ends them, and when it is beyond 32 bits.
std::uint32_t octalTime(std::string_view data, std::size_t at) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint32_t>::max();
  std::uint64_t time = 0;
  std::size_t i = at;
  for (; i < data.size() && data[i] >= '0' && data[i] <= '7'; ++i) {
    // Past the limit it stays past it: further digits never wrap it round.
    if (time <= kMax) time = time * 8 + static_cast<std::uint64_t>(data[i] - '0');
  }
  const bool ended = i == data.size() || data[i] == ' ' || data[i] == '\0';
  if (i == at || !ended || time > kMax) return 0;
  return static_cast<std::uint32_t>(time);
}

}  // namespace

std::optional<FileHeader> readFileHeader(std::string_view data) {
  const std::size_t end = data.find('\0');
  if (end == std::string_view::npos) return std::nullopt;
  FileHeader header;
  header.name = std::string(data.substr(0, end));
  // The size: the decimal digits straight after the name's zero byte (a sender that does not
  // know it sends none, or a zero byte at once).
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  std::size_t i = end + 1;
  for (; i < data.size() && data[i] >= '0' && data[i] <= '9'; ++i) {
    const auto digit = static_cast<std::uint64_t>(data[i] - '0');
    header.size = header.size > (kMax - digit) / 10 ? kMax : header.size * 10 + digit;
    header.sizeKnown = true;
  }
  // The time follows the size after one blank.
  if (header.sizeKnown && i < data.size() && data[i] == ' ')
    header.modified = octalTime(data, i + 1);
  return header;
}

}  // namespace dsz
