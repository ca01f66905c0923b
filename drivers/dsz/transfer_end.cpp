// SPDX-License-Identifier: MIT
#include "dsz/transfer_end.h"

namespace dsz {

namespace {

constexpr unsigned char kSoh = 0x01, kStx = 0x02, kEot = 0x04, kAck = 0x06, kNak = 0x15,
                        kCan = 0x18;
constexpr unsigned char kZdle = 0x18;
constexpr int kZfin = 8;  // the Zmodem header type that ends a session

// The CRC-16 (polynomial 0x1021, start 0) Zmodem's hex headers and Ymodem's blocks carry.
unsigned crc16(const unsigned char* p, std::size_t n) {
  unsigned crc = 0;
  for (std::size_t i = 0; i < n; ++i) {
    crc ^= static_cast<unsigned>(p[i]) << 8;
    for (int bit = 0; bit < 8; ++bit)
      crc = (crc & 0x8000) ? ((crc << 1) ^ 0x1021) & 0xffff : (crc << 1) & 0xffff;
  }
  return crc;
}

// The value of a lower-case hex digit, -1 for any other byte.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The type of the Zmodem hex header that `text` ends with (ZDLE 'B', 14 hex digits), when
// its CRC is right; -1 otherwise.
int hexHeaderTypeAtEnd(const std::string& text) {
  constexpr std::size_t kLen = 2 + 14;
  if (text.size() < kLen) return -1;
  const std::size_t start = text.size() - kLen;
  if (static_cast<unsigned char>(text[start]) != kZdle || text[start + 1] != 'B') return -1;
  unsigned char bytes[7];
  for (int i = 0; i < 7; ++i) {
    const int hi = hexValue(text[start + 2 + 2 * i]), lo = hexValue(text[start + 3 + 2 * i]);
    if (hi < 0 || lo < 0) return -1;
    bytes[i] = static_cast<unsigned char>(hi * 16 + lo);
  }
  if (crc16(bytes, 5) != (static_cast<unsigned>(bytes[5]) << 8 | bytes[6])) return -1;
  return bytes[0];
}

}  // namespace

TransferEnd::TransferEnd(EndWatch watch, double graceSeconds)
    : watch_(watch), grace_(graceSeconds) {}

void TransferEnd::fromProgram(std::string_view bytes, double now) {
  for (char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    if (watch_ == EndWatch::zmodemReceiver) zmodemProgramByte(c, now);
    if (watch_ == EndWatch::ymodemSender) ymodemProgramByte(c, now);
  }
}

void TransferEnd::fromLine(std::string_view bytes, double now) {
  (void)now;
  for (char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    if (watch_ == EndWatch::zmodemReceiver) {
      // One 'O' is enough: rz takes it as the end and reads the second only briefly.
      if (c == 'O') armed_ = false;
    } else if (watch_ == EndWatch::ymodemSender) {
      if (c == 'C' || c == 'G') crc_ = true;
      // The receiver answered the end-of-batch block itself (with an ACK, or a NAK that sb
      // answers by sending the block again, which arms the wait anew).
      if (c == kAck || c == kNak || c == 'C' || c == 'G') armed_ = false;
      if (c == kCan) {
        armed_ = false;
        lost_ = true;
      }
    }
  }
}

std::string TransferEnd::due(double now) {
  if (!armed_ || now < armedAt_ + grace_) return "";
  armed_ = false;
  if (watch_ == EndWatch::zmodemReceiver) return "OO";
  if (watch_ == EndWatch::ymodemSender) return std::string(1, static_cast<char>(kAck));
  return "";
}

// Looks for the receiver's ZFIN: it sends one only in answer to the sender's, after the last
// file has been closed.
void TransferEnd::zmodemProgramByte(unsigned char c, double now) {
  tail_.push_back(static_cast<char>(c));
  if (tail_.size() > 32) tail_.erase(0, tail_.size() - 32);
  if (hexHeaderTypeAtEnd(tail_) == kZfin) {
    armed_ = true;
    armedAt_ = now;
  }
}

// Follows the sender's frames: SOH and STX blocks of a known length, EOT alone.
void TransferEnd::ymodemProgramByte(unsigned char c, double now) {
  if (lost_) return;
  if (frame_.empty()) {
    if (c == kEot) {
      afterEot_ = true;
      return;
    }
    if (c == kSoh || c == kStx) {
      frameLen_ = 3 + (c == kSoh ? 128 : 1024) + (crc_ ? 2 : 1);
      frame_.push_back(static_cast<char>(c));
      return;
    }
    // A cancel, or bytes that are no frame: the end is left to lrzsz's own timing.
    lost_ = true;
    armed_ = false;
    return;
  }
  frame_.push_back(static_cast<char>(c));
  if (frame_.size() == frameLen_) ymodemFrameDone(now);
}

// A whole block went out: the end-of-batch block when it is block 0 with an empty name,
// right after a file's EOT. (Only the name counts: lrzsz's sb leaves stray bytes at the end
// of that block.)
void TransferEnd::ymodemFrameDone(double now) {
  const auto* p = reinterpret_cast<const unsigned char*>(frame_.data());
  const bool endOfBatch = p[0] == kSoh && p[1] == 0x00 && p[2] == 0xff && p[3] == 0x00;
  if (endOfBatch && afterEot_) {
    armed_ = true;
    armedAt_ = now;
  } else {
    afterEot_ = false;
  }
  frame_.clear();
}

}  // namespace dsz
