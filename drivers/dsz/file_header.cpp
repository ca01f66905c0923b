// SPDX-License-Identifier: MIT
#include "dsz/file_header.h"

#include <limits>

namespace dsz {

std::optional<FileHeader> readFileHeader(std::string_view data) {
  const std::size_t end = data.find('\0');
  if (end == std::string_view::npos) return std::nullopt;
  FileHeader header;
  header.name = std::string(data.substr(0, end));
  // The size: the decimal digits straight after the name's zero byte (a sender that does not
  // know it sends none, or a zero byte at once).
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  for (std::size_t i = end + 1; i < data.size() && data[i] >= '0' && data[i] <= '9'; ++i) {
    const auto digit = static_cast<std::uint64_t>(data[i] - '0');
    header.size = header.size > (kMax - digit) / 10 ? kMax : header.size * 10 + digit;
    header.sizeKnown = true;
  }
  return header;
}

}  // namespace dsz
