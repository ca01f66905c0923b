// SPDX-License-Identifier: MIT
#pragma once
// The program's records and the mouse driver's registers hold 16-bit integers.

#include <cstdint>

namespace rm {

// Narrows a value to a 16-bit record field or register.
constexpr std::int16_t to16(int v) { return static_cast<std::int16_t>(v); }

}  // namespace rm
