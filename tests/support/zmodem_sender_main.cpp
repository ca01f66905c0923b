// SPDX-License-Identifier: MIT
// A small Zmodem sender for the tests, on its standard input and output: it offers files under
// any name it is given, names no real sender would send (".", "..", "", "dir/", "a/.."), so
// that a receiver can be tried with them.
//
//   zmodem_sender NAME PATH [NAME PATH ...]
//
// Each file is offered as NAME with the bytes of PATH. A file the receiver skips is passed
// over; the batch ends with ZFIN and "OO". Exit status 0 once the receiver took the end of the
// batch, 1 when it cancelled or stopped answering, 2 for a wrong command line. Headers go out
// with 16-bit CRCs, data in 1 KiB subpackets; nothing but the frames this needs is spoken.

#include <poll.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace {

// Header types and frame ends, as the protocol numbers them.
enum FrameType : std::uint8_t {
  kRqInit = 0,   // ZRQINIT: the sender asks the receiver to start
  kRInit = 1,    // ZRINIT: the receiver is ready for a file
  kFile = 4,     // ZFILE: a file's name and size follow
  kSkip = 5,     // ZSKIP: the receiver does not want the file
  kAbort = 7,    // ZABORT
  kFin = 8,      // ZFIN: the end of the batch
  kRPos = 9,     // ZRPOS: send from this offset
  kData = 10,    // ZDATA: data from this offset follows
  kEof = 11,     // ZEOF: the file ends at this offset
  kFErr = 12,    // ZFERR: the receiver cannot write the file
  kCancel = 16,  // ZCAN
};
constexpr char kPad = '*';
constexpr char kDle = 0x18;
constexpr char kEndGo = 'i';    // ZCRCG: more data follows, no answer wanted
constexpr char kEndLast = 'h';  // ZCRCE: the frame ends here, no answer wanted
constexpr char kEndWait = 'k';  // ZCRCW: the receiver answers

constexpr int kAnswerMs = 10000;  // how long the receiver may take to answer

// The CRC-16 (XMODEM's) of the bytes, continued from `crc`.
std::uint16_t crc16(std::uint16_t crc, const std::string& bytes) {
  for (const char ch : bytes) {
    crc ^= static_cast<std::uint16_t>(static_cast<std::uint8_t>(ch) << 8);
    for (int i = 0; i < 8; ++i) {
      crc = (crc & 0x8000) != 0 ? static_cast<std::uint16_t>((crc << 1) ^ 0x1021)
                                : static_cast<std::uint16_t>(crc << 1);
    }
  }
  return crc;
}

// The bytes with the ones a line may eat (ZDLE, DLE, XON, XOFF, with or without parity)
// escaped.
std::string escaped(const std::string& bytes) {
  std::string out;
  for (const char ch : bytes) {
    const auto c = static_cast<std::uint8_t>(ch);
    if (c == 0x18 || (c & 0x7f) == 0x10 || (c & 0x7f) == 0x11 || (c & 0x7f) == 0x13) {
      out += kDle;
      out += static_cast<char>(c ^ 0x40);
    } else {
      out += ch;
    }
  }
  return out;
}

// A header's five bytes: the type, then the offset (or flags) lowest byte first.
std::string headerBytes(FrameType type, std::uint32_t value) {
  std::string h(1, static_cast<char>(type));
  for (int i = 0; i < 4; ++i) h += static_cast<char>((value >> (8 * i)) & 0xff);
  return h;
}

void writeAll(const std::string& bytes) {
  for (std::size_t at = 0; at < bytes.size();) {
    const ssize_t n = ::write(STDOUT_FILENO, bytes.data() + at, bytes.size() - at);
    if (n <= 0) std::_Exit(1);
    at += static_cast<std::size_t>(n);
  }
}

// Sends a header in hex, as the receiver sends its own.
void sendHexHeader(FrameType type, std::uint32_t value) {
  const std::string h = headerBytes(type, value);
  const std::uint16_t crc = crc16(0, h);
  std::string text = {kPad, kPad, kDle, 'B'};
  char hex[3];
  for (const char ch : h + std::string{static_cast<char>(crc >> 8), static_cast<char>(crc)}) {
    std::snprintf(hex, sizeof hex, "%02x", static_cast<std::uint8_t>(ch));
    text += hex;
  }
  text += "\r\x8a";
  if (type != kFin) text += '\x11';
  writeAll(text);
}

// Sends a binary header (16-bit CRC).
void sendBinaryHeader(FrameType type, std::uint32_t value) {
  const std::string h = headerBytes(type, value);
  const std::uint16_t crc = crc16(0, h);
  writeAll(std::string{kPad, kDle, 'A'} +
           escaped(h + std::string{static_cast<char>(crc >> 8), static_cast<char>(crc)}));
}

// Sends a data subpacket ended by `end`.
void sendSubpacket(const std::string& data, char end) {
  const std::uint16_t crc = crc16(crc16(0, data), std::string(1, end));
  writeAll(escaped(data) + std::string{kDle, end} +
           escaped(std::string{static_cast<char>(crc >> 8), static_cast<char>(crc)}) +
           (end == kEndWait ? "\x11" : ""));
}

// A header the receiver sent.
struct Header {
  std::uint8_t type = 0;
  std::uint32_t value = 0;
};

// Reads the receiver's next hex header; none when it cancels or says nothing in time.
std::optional<Header> readHeader() {
  std::string seen;
  int cancels = 0;
  for (;;) {
    pollfd p{STDIN_FILENO, POLLIN, 0};
    if (::poll(&p, 1, kAnswerMs) != 1) return std::nullopt;
    char c = 0;
    if (::read(STDIN_FILENO, &c, 1) != 1) return std::nullopt;
    cancels = c == kDle ? cancels + 1 : 0;
    if (cancels >= 5) return std::nullopt;
    seen += c;
    const std::size_t at = seen.rfind(std::string{kPad, kDle, 'B'});
    if (at == std::string::npos || seen.size() < at + 3 + 14) continue;
    const std::string hex = seen.substr(at + 3, 14);
    seen.clear();
    std::uint8_t bytes[7];
    bool valid = true;
    for (int i = 0; i < 7 && valid; ++i) {
      unsigned value = 0;
      valid = std::sscanf(hex.substr(2 * i, 2).c_str(), "%2x", &value) == 1;
      bytes[i] = static_cast<std::uint8_t>(value);
    }
    if (!valid) continue;
    Header h;
    h.type = bytes[0] & 0x7f;
    for (int i = 0; i < 4; ++i) h.value |= static_cast<std::uint32_t>(bytes[1 + i]) << (8 * i);
    return h;
  }
}

// Sends the file's bytes from `from`, then its end.
void sendData(const std::string& bytes, std::uint32_t from) {
  sendBinaryHeader(kData, from);
  std::size_t at = from;
  do {
    const std::string chunk = bytes.substr(at, 1024);
    at += chunk.size();
    sendSubpacket(chunk, at < bytes.size() ? kEndGo : kEndLast);
  } while (at < bytes.size());
  sendBinaryHeader(kEof, static_cast<std::uint32_t>(bytes.size()));
}

// Offers one file and sends it as the receiver asks; false when the receiver gave up.
bool sendFile(const std::string& name, const std::string& bytes) {
  const std::string info =
      std::to_string(bytes.size()) + " 0 100644 0 1 " + std::to_string(bytes.size());
  bool offered = false;
  bool sent = false;
  int readies = 0;  // ZRINITs in a row since the offer
  for (int tries = 0; tries < 10; ++tries) {
    if (!offered) {
      sendBinaryHeader(kFile, 0);
      sendSubpacket(name + std::string(1, '\0') + info + std::string(1, '\0'), kEndWait);
      offered = true;
    }
    const std::optional<Header> h = readHeader();
    if (!h) return false;
    switch (h->type) {
      case kRPos:
        sendData(bytes, h->value);
        sent = true;
        break;
      case kRInit:
        if (sent) return true;  // the file is taken; the next one is asked for
        // The receiver repeats ZRINIT while it waits; an early one may still be on the line,
        // so only a third in a row means that the offer was lost.
        offered = ++readies < 3;
        break;
      case kSkip:
        return true;
      case kFErr:
      case kAbort:
      case kCancel:
        return false;
      default:
        break;
    }
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || argc % 2 == 0) {
    std::fprintf(stderr, "usage: zmodem_sender NAME PATH [NAME PATH ...]\n");
    return 2;
  }
  writeAll("rz\r");
  std::optional<Header> h;
  for (int tries = 0; tries < 5 && (!h || h->type != kRInit); ++tries) {
    sendHexHeader(kRqInit, 0);
    h = readHeader();
  }
  if (!h || h->type != kRInit) return 1;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::ifstream in(argv[i + 1], std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!sendFile(argv[i], bytes)) return 1;
  }
  for (int tries = 0; tries < 5; ++tries) {
    sendHexHeader(kFin, 0);
    const std::optional<Header> end = readHeader();
    if (end && end->type == kFin) {
      writeAll("OO");
      return 0;
    }
  }
  return 1;
}
