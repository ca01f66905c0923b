// SPDX-License-Identifier: MIT
#pragma once
// The line speed of the serial devices behind ports 1 to 4, as the divisor latch value a PC
// UART would hold for it (115200 / speed).

#include <cstdint>
#include <string>

namespace rm {

// The host device of port 1..4: RELAYMATE_COMn when set, otherwise /dev/ttyS(n-1).
std::string serialDeviceOf(int port);

// Divisor latch value for a line speed in bits per second; 0 for 0 or speeds above 115200.
std::uint16_t divisorForBaud(long baud);

// The output speed the terminal `fd` is set to, in bits per second; 0 when it cannot be read
// or is not a known speed.
long lineSpeedOf(int fd);

// Opens the device without becoming its controlling terminal and without waiting for
// carrier, reads its output speed and closes it; nothing is set on it. 0 when the device
// cannot be opened or is not a terminal.
std::uint16_t readPortDivisor(const std::string& device);

}  // namespace rm
