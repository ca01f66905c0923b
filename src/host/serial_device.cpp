// SPDX-License-Identifier: MIT
#include "host/serial_device.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cstdlib>

namespace rm {

namespace {

struct SpeedRow {
  speed_t code;
  long baud;
};

// termios speed codes and the bits per second they stand for.
constexpr std::array kSpeeds = {
    SpeedRow{B0, 0},    // hang up
    SpeedRow{B50, 50},  // the slowest teletype speeds
    SpeedRow{B75, 75},
    SpeedRow{B110, 110},
    SpeedRow{B134, 134},
    SpeedRow{B150, 150},
    SpeedRow{B200, 200},
    SpeedRow{B300, 300},  // the modem speeds of the PC's day
    SpeedRow{B600, 600},
    SpeedRow{B1200, 1200},
    SpeedRow{B1800, 1800},
    SpeedRow{B2400, 2400},
    SpeedRow{B4800, 4800},
    SpeedRow{B9600, 9600},
    SpeedRow{B19200, 19200},
    SpeedRow{B38400, 38400},
    SpeedRow{B57600, 57600},  // the fastest a 16550 divisor reaches
    SpeedRow{B115200, 115200},
    SpeedRow{B230400, 230400},  // beyond the PC UART: divisor 0
    SpeedRow{B460800, 460800},
    SpeedRow{B500000, 500000},
    SpeedRow{B576000, 576000},
    SpeedRow{B921600, 921600},
    SpeedRow{B1000000, 1000000},
    SpeedRow{B1500000, 1500000},
    SpeedRow{B2000000, 2000000},
};

// The bits per second of a termios speed code; 0 for one not in the table.
long baudOf(speed_t code) {
  for (const auto& row : kSpeeds) {
    if (row.code == code) return row.baud;
  }
  return 0;
}

}  // namespace

std::string serialDeviceOf(int port) {
  const std::string name = "RELAYMATE_COM" + std::to_string(port);
  if (const char* dev = std::getenv(name.c_str()); dev != nullptr && *dev != '\0') return dev;
  return "/dev/ttyS" + std::to_string(port - 1);
}

std::uint16_t divisorForBaud(long baud) {
  if (baud <= 0 || baud > 115200) return 0;
  return static_cast<std::uint16_t>(115200 / baud);
}

std::uint16_t readPortDivisor(const std::string& device) {
  const int fd = ::open(device.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return 0;
  termios t{};
  const bool isTerminal = ::isatty(fd) == 1 && ::tcgetattr(fd, &t) == 0;
  ::close(fd);
  if (!isTerminal) return 0;
  return divisorForBaud(baudOf(::cfgetospeed(&t)));
}

long lineSpeedOf(int fd) {
  termios t{};
  if (::tcgetattr(fd, &t) != 0) return 0;
  return baudOf(::cfgetospeed(&t));
}

}  // namespace rm
