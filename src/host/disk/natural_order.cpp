// SPDX-License-Identifier: MIT
#include "host/disk/natural_order.h"

#include <algorithm>
#include <cstddef>

namespace rm {

namespace {

constexpr int kEnd = -1;
// The mark a number begins with: a number stands where a digit would.
constexpr int kNumberMark = '0';
// UTF-8 of the Latin-1 capitals U+00C0 .. U+00DE: a lead byte and a second byte in this range
// (but for the multiplication sign); the small letters are 0x20 further on.
constexpr unsigned char kLatin1Lead = 0xC3;
constexpr unsigned char kFirstCapital = 0x80;
constexpr unsigned char kLastCapital = 0x9E;
constexpr unsigned char kTimesSign = 0x97;

bool isDigit(unsigned char c) { return c >= '0' && c <= '9'; }

// The bytes of a name's key, one at a time.
class KeyBytes {
 public:
  explicit KeyBytes(std::string_view name) : name_(name) {}

  // The next byte of the key, kEnd after its last.
  int next() {
    if (pending_ >= 0) return take(pending_);
    if (digitsLeft_ > 0) {
      --digitsLeft_;
      return byteAt(pos_++);
    }
    if (pos_ >= name_.size()) return kEnd;
    const unsigned char c = byteAt(pos_);
    if (isDigit(c)) return startNumber();
    ++pos_;
    if (c >= 'A' && c <= 'Z') return c + ('a' - 'A');
    if (c == kLatin1Lead && pos_ < name_.size()) {
      const unsigned char second = byteAt(pos_);
      if (second >= kFirstCapital && second <= kLastCapital && second != kTimesSign) {
        ++pos_;
        pending_ = second + 0x20;
      }
    }
    return c;
  }

 private:
  unsigned char byteAt(std::size_t i) const { return static_cast<unsigned char>(name_[i]); }

  int take(int& slot) {
    const int b = slot;
    slot = kEnd;
    return b;
  }

  // The mark of a number; its digit count comes next, then its digits. A name holds at most
  // 255 bytes on Linux, so the count fits its byte (a longer run counts as 255).
  int startNumber() {
    while (pos_ < name_.size() && byteAt(pos_) == '0') ++pos_;
    std::size_t end = pos_;
    while (end < name_.size() && isDigit(byteAt(end))) ++end;
    digitsLeft_ = end - pos_;
    pending_ = static_cast<int>(digitsLeft_ < 255 ? digitsLeft_ : 255);
    return kNumberMark;
  }

  std::string_view name_;
  std::size_t pos_ = 0;
  std::size_t digitsLeft_ = 0;  // digits of the current number still to come
  int pending_ = kEnd;          // a byte due before the name is read on
};

}  // namespace

int compareNaturally(std::string_view a, std::string_view b) {
  // Bytes the names share make the same key: the keys are read from where the names part,
  // moved back to the start of a number the names share the first digits of, and before a
  // lead byte whose capital may follow.
  std::size_t from = 0;
  const std::size_t shorter = std::min(a.size(), b.size());
  while (from < shorter && a[from] == b[from]) ++from;
  while (from > 0 && isDigit(static_cast<unsigned char>(a[from - 1]))) --from;
  if (from > 0 && static_cast<unsigned char>(a[from - 1]) == kLatin1Lead) --from;
  KeyBytes ka(a.substr(from));
  KeyBytes kb(b.substr(from));
  for (;;) {
    const int x = ka.next();
    const int y = kb.next();
    if (x != y) return x < y ? -1 : 1;
    if (x == kEnd) break;
  }
  return a.compare(b);
}

std::uint64_t naturalPrefix(std::string_view name) {
  KeyBytes key(name);
  std::uint64_t prefix = 0;
  for (int i = 0; i < 8; ++i) {
    const int b = key.next();
    prefix = prefix << 8 | static_cast<std::uint64_t>(b == kEnd ? 0 : b);
  }
  return prefix;
}

}  // namespace rm
