// SPDX-License-Identifier: MIT
#pragma once
// The file header both protocols send before a file's data (Ymodem's block 0, Zmodem's ZFILE
// data): the file's name, a zero byte, then its size in decimal and more (time, mode, ...)
// after blanks. An empty name is Ymodem's end of the batch.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace dsz {

struct FileHeader {
  std::string name;        // as the sender gave it; "" ends a Ymodem batch
  std::uint64_t size = 0;  // when `sizeKnown`
  bool sizeKnown = false;
};

// The header the data holds; none when it holds no zero byte to end the name.
std::optional<FileHeader> readFileHeader(std::string_view data);

}  // namespace dsz
