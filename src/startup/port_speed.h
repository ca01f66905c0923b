// SPDX-License-Identifier: MIT
#pragma once
#include <cstdint>
#include <string>

namespace rm {

class Host;

// Line speed of serial port 1..4 read from its UART's divisor latch; 0 when the divisor or the
// speed does not fit a 16-bit signed value (a latch of 0, or 38400 bits per second and up).
std::int16_t readPortSpeed(Host& host, std::int16_t portNumber);
// "1200", "2400" or "9600" for exactly those speeds, else "".
std::string baudTextFor(std::int16_t portSpeed);

}  // namespace rm
