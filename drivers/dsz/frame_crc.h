// SPDX-License-Identifier: MIT
#pragma once
// The checks Zmodem's and Ymodem's frames carry: CRC-16 (the XMODEM form: polynomial 0x1021,
// start 0, sent high byte first) and CRC-32 (the common reflected form, sent low byte first).

#include <cstddef>
#include <cstdint>

namespace dsz {

// The CRC-16 of `n` bytes, continuing from `crc`.
std::uint16_t crc16(const unsigned char* p, std::size_t n, std::uint16_t crc = 0);

// The running CRC-32 register over `n` bytes, continuing from `reg` (start 0xFFFFFFFF; the
// CRC is the register's complement).
std::uint32_t crc32Register(const unsigned char* p, std::size_t n, std::uint32_t reg = 0xFFFFFFFFu);

}  // namespace dsz
