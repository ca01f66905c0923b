// SPDX-License-Identifier: MIT
#include "dsz/zmodem_frames.h"

#include <cstring>

#include "dsz/frame_crc.h"

namespace dsz {

namespace {

constexpr unsigned char kZpad = '*';   // a header's first byte
constexpr unsigned char kZdle = 0x18;  // the escape (CAN)
constexpr unsigned char kCan = 0x18;
// What follows a ZDLE: the four ends of a data subpacket (header next; more data; more data,
// acknowledge; header next, acknowledge), and the escapes of DEL and 0xFF.
constexpr unsigned char kZcrce = 'h', kZcrcg = 'i', kZcrcq = 'j', kZcrcw = 'k';
constexpr unsigned char kZrub0 = 'l', kZrub1 = 'm';
// A ZFILE's data is kept up to this much (lrzsz sends at most 1 KiB of it).
constexpr std::size_t kKeptMax = 2048;

// XON and XOFF (and their high-bit forms), which the protocol's readers skip.
bool isFlowControl(unsigned char c) { return (c & 0x7f) == 0x11 || (c & 0x7f) == 0x13; }

// True for a byte after ZDLE that stands for a data byte and can be nothing else: not a
// frame end, not the escapes of DEL and 0xFF (rare), and not the form of a header ('A', 'B',
// 'C'), which may begin inside data. None of them is a CAN.
bool escapesDataByte(unsigned char c) { return (c & 0x60) == 0x40 && (c < 'A' || c > 'C'); }

// True for the frame types whose header data subpackets follow.
bool carriesData(int type) {
  return type == zmodem::kZsinit || type == zmodem::kZfile || type == zmodem::kZdata ||
         type == zmodem::kZcommand;
}

// Four bytes as a number, the lowest first (a position, a 32-bit check).
std::uint32_t lowFirst32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// The value of a hex digit as Zmodem writes them (lower case), -1 for any other byte.
int hexValue(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

void ZmodemReader::feed(std::string_view bytes) {
  const char* p = bytes.data();
  std::size_t n = bytes.size();
  interrupted_ = !inStream();
  while (n > 0) {
    if (state_ == State::data && !keep_ && !escaped_) {
      const std::size_t used = skipData(p, n);
      p += used;
      n -= used;
      if (n == 0) break;
    }
    step(static_cast<unsigned char>(*p));
    ++p;
    --n;
    // Only a ZDLE and what follows it comes here from data: a subpacket's end and check,
    // an escape the data skip leaves (one in thousands of bytes), a header.
    if (!interrupted_ && !inStream()) interrupted_ = true;
  }
  streaming_ = !interrupted_ && inStream();
}

bool ZmodemReader::inStream() const {
  return (state_ == State::data || state_ == State::dataCheck) && dataType_ == zmodem::kZdata &&
         frameEnd_ == kZcrcg;
}

void ZmodemReader::tell(const ZmodemEvent& e) {
  interrupted_ = true;
  sink_(e);
}

std::size_t ZmodemReader::skipData(const char* p, std::size_t n) {
  std::size_t used = 0;
  for (;;) {
    const void* at = std::memchr(p + used, kZdle, n - used);
    const std::size_t zdle =
        at != nullptr ? static_cast<std::size_t>(static_cast<const char*>(at) - p) : n;
    // A ZDLE and the data byte it escapes (one in 32 of random data) are passed here too;
    // a frame end, a header's start or a ZDLE last in the piece is left to step().
    if (zdle + 1 >= n || !escapesDataByte(static_cast<unsigned char>(p[zdle + 1]))) {
      if (zdle > used) {
        last_ = static_cast<unsigned char>(p[zdle - 1]);
        cans_ = 0;
      }
      return zdle;
    }
    used = zdle + 2;
    last_ = static_cast<unsigned char>(p[zdle + 1]);
    cans_ = 0;
  }
}

void ZmodemReader::step(unsigned char c) {
  const unsigned char before = last_;
  last_ = c;
  if (c != kCan) {
    cans_ = 0;
  } else if (++cans_ >= 5) {
    cans_ = 0;
    state_ = State::idle;
    escaped_ = inData_ = keep_ = false;
    ZmodemEvent e;
    e.kind = ZmodemEvent::Kind::cancel;
    tell(e);
    return;
  }
  switch (state_) {
    case State::idle:
      idleByte(c);
      return;
    case State::pad:
      if (c == kZpad) return;
      if (c == kZdle) {
        state_ = State::format;
        return;
      }
      state_ = State::idle;
      idleByte(c);
      return;
    case State::format:
      startHeader(c);
      return;
    case State::hex:
      hexDigit(c);
      return;
    case State::binary:
      binaryByte(c);
      return;
    case State::data:
      // A header that begins inside the data: ZPAD, ZDLE, then its form.
      if (escaped_ && before == kZdle && padBeforeEscape_ && (c == 'A' || c == 'B' || c == 'C')) {
        escaped_ = false;
        inData_ = true;
        startHeader(c);
        return;
      }
      if (!escaped_ && c == kZdle) padBeforeEscape_ = before == kZpad;
      dataByte(c);
      return;
    case State::dataCheck:
      checkByte(c);
      return;
  }
}

void ZmodemReader::idleByte(unsigned char c) {
  if (trailer_ > 0) {
    --trailer_;
    if (c == '\r' || c == '\n' || c == 0x8a) return;
    trailer_ = 0;
  }
  if (c == kZpad) {
    state_ = State::pad;
  } else if (c != kZdle && !isFlowControl(c)) {
    ZmodemEvent e;
    e.kind = ZmodemEvent::Kind::stray;
    e.byte = c;
    tell(e);
  }
}

void ZmodemReader::startHeader(unsigned char form) {
  form_ = form;
  headLen_ = 0;
  escaped_ = false;
  if (form == 'B') {
    state_ = State::hex;
  } else if (form == 'A' || form == 'C') {
    state_ = State::binary;
  } else {
    state_ = State::idle;
    idleByte(form);
  }
}

void ZmodemReader::hexDigit(unsigned char c) {
  const int v = hexValue(c);
  if (v < 0) {
    notAHeader();
    if (state_ == State::data) {
      dataByte(c);
    } else {
      idleByte(c);
    }
    return;
  }
  auto& byte = head_[headLen_ / 2];
  byte = static_cast<unsigned char>(headLen_ % 2 == 0 ? v << 4 : byte | v);
  if (++headLen_ == 14) headerRead(crc16(head_, 5) == (head_[5] << 8 | head_[6]));
}

int ZmodemReader::escapedByte(unsigned char c) {
  if (escaped_) {
    escaped_ = false;
    return unescape(c);
  }
  if (c == kZdle) {
    escaped_ = true;
    return kNothingYet;
  }
  return isFlowControl(c) ? kNothingYet : c;
}

void ZmodemReader::binaryByte(unsigned char c) {
  const int v = escapedByte(c);
  if (v == kNothingYet) return;
  if (v < 0) {
    const bool frameEnd = v == kFrameEnd && inData_;
    notAHeader();
    if (frameEnd) dataFrameEnded();  // it was the data's own end after all
    return;
  }
  head_[headLen_++] = static_cast<unsigned char>(v);
  if (form_ == 'A' && headLen_ == 7) {
    headerRead(crc16(head_, 5) == (head_[5] << 8 | head_[6]));
  } else if (form_ == 'C' && headLen_ == 9) {
    headerRead(~crc32Register(head_, 5) == lowFirst32(head_ + 5));
  }
}

void ZmodemReader::headerRead(bool checked) {
  if (!checked) {
    notAHeader();
    return;
  }
  inData_ = false;
  ZmodemEvent e;
  e.kind = ZmodemEvent::Kind::header;
  e.type = head_[0];
  e.position = lowFirst32(head_ + 1);
  if (carriesData(e.type)) {
    state_ = State::data;
    check32_ = form_ == 'C';
    dataType_ = e.type;
    frameEnd_ = kZcrcg;  // no subpacket has ended yet, none asked for an answer
    keep_ = e.type == zmodem::kZfile;
    kept_.clear();
    escaped_ = false;
  } else {
    // A hex header ends in CR and LF, which are part of it.
    state_ = State::idle;
    trailer_ = form_ == 'B' ? 2 : 0;
  }
  tell(e);
}

void ZmodemReader::notAHeader() {
  state_ = inData_ ? State::data : State::idle;
  inData_ = false;
  escaped_ = false;
}

void ZmodemReader::dataByte(unsigned char c) {
  const int v = escapedByte(c);
  if (v == kNothingYet) return;
  if (v == kFrameEnd) {
    dataFrameEnded();
  } else if (v == kMeaningless) {
    state_ = State::idle;  // broken data: the next header is looked for
    keep_ = false;
  } else {
    keepByte(static_cast<unsigned char>(v));
  }
}

void ZmodemReader::keepByte(unsigned char c) {
  if (!keep_) return;
  if (kept_.size() >= kKeptMax) {
    keep_ = false;  // longer than any file header: not one dsz reads
    kept_.clear();
    return;
  }
  kept_.push_back(static_cast<char>(c));
}

void ZmodemReader::dataFrameEnded() {
  state_ = State::dataCheck;
  checkLen_ = 0;
  escaped_ = false;
}

void ZmodemReader::checkByte(unsigned char c) {
  const int v = escapedByte(c);
  if (v == kNothingYet) return;
  if (v < 0) {
    state_ = State::idle;
    keep_ = false;
    return;
  }
  check_[checkLen_++] = static_cast<unsigned char>(v);
  if (checkLen_ == (check32_ ? 4 : 2)) subpacketEnded();
}

bool ZmodemReader::keptIsChecked() const {
  // The check covers the data and the frame end.
  const auto* p = reinterpret_cast<const unsigned char*>(kept_.data());
  if (!check32_) {
    const std::uint16_t crc = crc16(&frameEnd_, 1, crc16(p, kept_.size()));
    return crc == (check_[0] << 8 | check_[1]);
  }
  const std::uint32_t reg = crc32Register(&frameEnd_, 1, crc32Register(p, kept_.size()));
  return ~reg == lowFirst32(check_);
}

void ZmodemReader::subpacketEnded() {
  state_ = frameEnd_ == kZcrce || frameEnd_ == kZcrcw ? State::idle : State::data;
  if (!keep_) return;
  keep_ = false;  // only the first subpacket holds the file header
  if (dataType_ == zmodem::kZfile && keptIsChecked()) {
    if (auto header = readFileHeader(kept_)) {
      ZmodemEvent e;
      e.kind = ZmodemEvent::Kind::fileHeader;
      e.file = std::move(*header);
      tell(e);
    }
  }
  kept_.clear();
}

int ZmodemReader::unescape(unsigned char c) {
  switch (c) {
    case kZcrce:
    case kZcrcg:
    case kZcrcq:
    case kZcrcw:
      frameEnd_ = c;
      return kFrameEnd;
    case kZrub0:
      return 0x7f;
    case kZrub1:
      return 0xff;
    default:
      break;
  }
  if ((c & 0x60) == 0x40) return c ^ 0x40;
  return kMeaningless;
}

}  // namespace dsz
