// SPDX-License-Identifier: MIT
#include "dsz/frame_crc.h"

#include <array>

namespace dsz {

namespace {

// The table of each byte's CRC-16, worked out once.
constexpr std::array<std::uint16_t, 256> kCrc16Table = [] {
  std::array<std::uint16_t, 256> table{};
  for (unsigned i = 0; i < 256; ++i) {
    // The byte starts in the register's top half, as bits leave from the high end. What is shifted
    // past bit 15 stays in the wider `crc` until the cast drops it: for i = 1, 0x0100 becomes
    // 0x8000 after seven shifts, then 0x11021, stored as 0x1021.
    unsigned crc = i << 8;
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1;
    table[i] = static_cast<std::uint16_t>(crc);
  }
  return table;
}();

// The table of each byte's reflected CRC-32 (polynomial 0xEDB88320).
constexpr std::array<std::uint32_t, 256> kCrc32Table = [] {
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t crc = i;
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    table[i] = crc;
  }
  return table;
}();

}  // namespace

std::uint16_t crc16(const unsigned char* p, std::size_t n, std::uint16_t crc) {
  for (std::size_t i = 0; i < n; ++i) {
    // The high byte leaves and picks the entry; with `n` 0, `crc` comes back unchanged.
    crc = static_cast<std::uint16_t>((crc << 8) ^ kCrc16Table[((crc >> 8) ^ p[i]) & 0xff]);
  }
  return crc;
}

std::uint32_t crc32Register(const unsigned char* p, std::size_t n, std::uint32_t reg) {
  // Reflected, so the low byte leaves first.
  for (std::size_t i = 0; i < n; ++i) reg = (reg >> 8) ^ kCrc32Table[(reg ^ p[i]) & 0xff];
  return reg;
}

}  // namespace dsz
