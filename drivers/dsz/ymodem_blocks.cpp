// SPDX-License-Identifier: MIT
#include "dsz/ymodem_blocks.h"

#include <algorithm>

#include "dsz/frame_crc.h"

namespace dsz {

namespace {

constexpr unsigned char kSoh = 0x01, kStx = 0x02, kEot = 0x04, kCan = 0x18;

}  // namespace

// Frame state lasts between calls, so a block may be split anywhere. While need_ is above 0 every
// byte goes to blockBytes(), so 0x04 or 0x18 inside a block is not taken for an EOT or a cancel.
void YmodemReader::feed(std::string_view bytes) {
  while (!bytes.empty()) {
    if (need_ > 0) {
      bytes.remove_prefix(blockBytes(bytes));
      continue;
    }
    const auto c = static_cast<unsigned char>(bytes.front());
    bytes.remove_prefix(1);
    YmodemEvent e;
    if (c == kSoh || c == kStx) {
      dataSize_ = c == kSoh ? 128 : 1024;
      at_ = 0;
      // Fixed here for the whole block, so a setCrc() call in mid-block cannot change its length.
      blockCrc_ = crc_;
      // Number, complement, data and check: 2 + 128 + 2 = 132 for a short block with a CRC.
      need_ = 2 + dataSize_ + (blockCrc_ ? 2 : 1);
      kept_.clear();
      continue;
    }
    e.kind = c == kEot   ? YmodemEvent::Kind::eot
             : c == kCan ? YmodemEvent::Kind::cancel
                         : YmodemEvent::Kind::noise;
    sink_(e);
  }
}

std::size_t YmodemReader::blockBytes(std::string_view bytes) {
  std::size_t taken = 0;
  // The number and its complement, one by one.
  while (at_ < 2 && taken < bytes.size()) {
    const auto c = static_cast<unsigned char>(bytes[taken++]);
    (at_ == 0 ? number_ : complement_) = c;
    ++at_;
    --need_;
  }
  const std::size_t n = std::min(need_, bytes.size() - taken);
  // Block 256 is numbered 0 again, so its data is kept and checked too.
  if (number_ == 0) kept_.append(bytes.substr(taken, n));
  taken += n;
  at_ += n;
  need_ -= n;
  if (need_ == 0 && at_ >= 2) blockRead();
  return taken;
}

void YmodemReader::blockRead() {
  YmodemEvent e;
  e.kind = YmodemEvent::Kind::block;
  e.number = number_;
  // Number 5 needs complement 250, as 5 ^ 250 is 0xff.
  e.numbered = (number_ ^ complement_) == 0xff;
  if (number_ == 0 && kept_.size() == dataSize_ + (blockCrc_ ? 2 : 1)) {
    const auto* p = reinterpret_cast<const unsigned char*>(kept_.data());
    if (blockCrc_) {
      e.checked = crc16(p, dataSize_) == (p[dataSize_] << 8 | p[dataSize_ + 1]);
    } else {
      unsigned sum = 0;
      for (std::size_t i = 0; i < dataSize_; ++i) sum += p[i];
      e.checked = (sum & 0xff) == p[dataSize_];
    }
    e.data = std::string_view(kept_).substr(0, dataSize_);
  }
  // The event's data points into kept_, so the sink runs before it is cleared.
  sink_(e);
  kept_.clear();
}

}  // namespace dsz
