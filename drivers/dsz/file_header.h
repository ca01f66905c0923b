// SPDX-License-Identifier: MIT
#pragma once
// The file header both protocols send before a file's data (Ymodem's block 0, Zmodem's ZFILE
// data): the file's name, a zero byte, then its size in decimal and more after blanks: the
// time it was last modified in octal seconds since 1970, its mode, ... An empty name is
// Ymodem's end of the batch.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace dsz {

struct FileHeader {
  std::string name;        // as the sender gave it; "" ends a Ymodem batch
  std::uint64_t size = 0;  // when `sizeKnown`
  bool sizeKnown = false;
  // The time the sender gives it, in seconds since 1970 (UTC); 0 when not known. The
  // protocols' time is 32 bits: a later one is no sender's and is not known either.
  std::uint32_t modified = 0;
};

// What a receive knows of a file from its sender's header, each 0 when not known.
struct Announced {
  std::uint64_t size = 0;
  std::uint32_t modified = 0;  // as FileHeader has it
};

// The header the data holds; none when it holds no zero byte to end the name.
std::optional<FileHeader> readFileHeader(std::string_view data);

}  // namespace dsz
