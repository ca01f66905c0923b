// SPDX-License-Identifier: MIT
#pragma once
// Zmodem's and Ymodem's frames as a sender or receiver writes them, for the tests of what
// reads them: headers in hex and binary, data subpackets with their checks, Ymodem blocks.

#include <cstdint>
#include <string>

#include "dsz/frame_crc.h"

namespace dsz::test {

// The bytes of a string as lrzsz escapes them: ZDLE, DLE, XON and XOFF (and their high-bit
// forms) as ZDLE and the byte with bit 6 flipped.
inline std::string zdle(const std::string& raw) {
  std::string out;
  for (char ch : raw) {
    const auto c = static_cast<unsigned char>(ch);
    const unsigned low = c & 0x7f;
    if (c == 0x18 || low == 0x10 || low == 0x11 || low == 0x13) {
      out += '\x18';
      out += static_cast<char>(c ^ 0x40);
    } else {
      out += ch;
    }
  }
  return out;
}

// A header's five bytes: its type and four bytes of position, lowest first.
inline std::string headerBytes(int type, std::uint32_t position) {
  std::string b(1, static_cast<char>(type));
  for (int i = 0; i < 4; ++i) b += static_cast<char>((position >> (8 * i)) & 0xff);
  return b;
}

inline const unsigned char* bytesOf(const std::string& s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

// The CRC-16 of a string, high byte first.
inline std::string check16(const std::string& s) {
  const std::uint16_t crc = crc16(bytesOf(s), s.size());
  return {static_cast<char>(crc >> 8), static_cast<char>(crc & 0xff)};
}

// The CRC-32 of a string, lowest byte first.
inline std::string check32(const std::string& s) {
  const std::uint32_t crc = ~crc32Register(bytesOf(s), s.size());
  std::string b;
  for (int i = 0; i < 4; ++i) b += static_cast<char>((crc >> (8 * i)) & 0xff);
  return b;
}

// A hex header as lrzsz writes it: ZPAD ZPAD ZDLE 'B', 14 digits, CR LF, and XON but after
// ZACK and ZFIN.
inline std::string hexHeader(int type, std::uint32_t position) {
  const std::string bytes = headerBytes(type, position) + check16(headerBytes(type, position));
  static const char digits[] = "0123456789abcdef";
  std::string out =
      "**\x18"
      "B";
  for (char ch : bytes) {
    out += digits[(static_cast<unsigned char>(ch) >> 4) & 0xf];
    out += digits[static_cast<unsigned char>(ch) & 0xf];
  }
  out += "\r\x8a";
  if (type != 3 && type != 8) out += '\x11';
  return out;
}

// Binary headers with a 16- and a 32-bit check.
inline std::string binaryHeader16(int type, std::uint32_t position) {
  const std::string b = headerBytes(type, position);
  return "*\x18"
         "A" +
         zdle(b + check16(b));
}
inline std::string binaryHeader32(int type, std::uint32_t position) {
  const std::string b = headerBytes(type, position);
  return "*\x18"
         "C" +
         zdle(b + check32(b));
}

// A data subpacket ended by ZDLE `end` ('h', 'i', 'j' or 'k'), whose check covers the data
// and the end.
inline std::string subpacket16(const std::string& data, char end) {
  return zdle(data) + "\x18" + std::string(1, end) + zdle(check16(data + std::string(1, end)));
}
inline std::string subpacket32(const std::string& data, char end) {
  return zdle(data) + "\x18" + std::string(1, end) + zdle(check32(data + std::string(1, end)));
}

// A Ymodem block: SOH (up to 128 bytes of data) or STX (1024), its number and complement, the
// data padded with SUB (block 0 with zeros), then a CRC or a checksum.
inline std::string ymodemBlock(int number, const std::string& data, bool crc) {
  const std::size_t size = data.size() <= 128 ? 128 : 1024;
  std::string padded = data;
  padded.append(size - data.size(), number == 0 ? '\0' : '\x1a');
  std::string b(1, size == 128 ? '\x01' : '\x02');
  b += static_cast<char>(number & 0xff);
  b += static_cast<char>(~number & 0xff);
  b += padded;
  if (crc) {
    b += check16(padded);
  } else {
    unsigned sum = 0;
    for (char ch : padded) sum += static_cast<unsigned char>(ch);
    b += static_cast<char>(sum & 0xff);
  }
  return b;
}

}  // namespace dsz::test
