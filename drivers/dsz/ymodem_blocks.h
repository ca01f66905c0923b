// SPDX-License-Identifier: MIT
#pragma once
// Ymodem's frames read from the sender's direction of a line as the bytes pass: its blocks
// (SOH: 128 bytes of data, STX: 1024), each with its number and, for block 0, its data and
// whether its check is right; the EOT that ends a file; a cancel; and any byte that begins no
// frame. Of a data block only the number is looked at, so that reading a file's data as it
// goes costs little. Whether a block ends in a CRC (two bytes) or a checksum (one) is what the
// receiver asked for, which setCrc() tells.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace dsz {

struct YmodemEvent {
  enum class Kind {
    block,   // a whole block: `number`, `numbered`; for block 0 `data` and `checked`
    eot,     // the end of a file
    cancel,  // a CAN from the sender
    noise,   // a byte that begins no frame
  };
  Kind kind = Kind::block;
  int number = 0;         // 0 to 255 (block 256 is numbered 0 again)
  bool numbered = false;  // the number's complement was right
  std::string_view data;  // block 0's data, valid during the call; empty for others
  bool checked = false;   // block 0's CRC or checksum was right
};

class YmodemReader {
 public:
  using Sink = std::function<void(const YmodemEvent&)>;
  explicit YmodemReader(Sink sink) : sink_(std::move(sink)) {}

  // The receiver asked for blocks with a CRC ("C", "G") or with a checksum (NAK).
  void setCrc(bool crc) { crc_ = crc; }
  // Reads the next bytes of the sender, in pieces of any size.
  void feed(std::string_view bytes);

 private:
  // Takes what of `bytes` belongs to the block being read; the bytes taken.
  std::size_t blockBytes(std::string_view bytes);
  void blockRead();

  Sink sink_;
  bool crc_ = true;
  bool blockCrc_ = true;      // the block being read ends in a CRC
  std::size_t dataSize_ = 0;  // the block's data bytes
  std::size_t at_ = 0;        // bytes of the block read after its first
  std::size_t need_ = 0;      // bytes of it still to come; 0 between frames
  unsigned char number_ = 0;
  unsigned char complement_ = 0;
  std::string kept_;  // block 0's data and check
};

}  // namespace dsz
