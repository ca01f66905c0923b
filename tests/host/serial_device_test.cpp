// SPDX-License-Identifier: MIT
// Port speeds: the divisor for each line speed, read from a real terminal device.

#include "host/serial_device.h"

#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>

namespace rm {
namespace {

TEST(SerialDeviceTest, DivisorForEachSpeed) {
  const struct {
    long baud;
    std::uint16_t divisor;
  } rows[] = {{300, 384}, {1200, 96}, {2400, 48},  {9600, 12}, {19200, 6},
              {38400, 3}, {57600, 2}, {115200, 1}, {0, 0},     {230400, 0}};
  for (const auto& r : rows) EXPECT_EQ(divisorForBaud(r.baud), r.divisor) << r.baud;
}

TEST(SerialDeviceTest, ReadsTheSpeedOfATerminalAndNothingElse) {
  int master = -1;
  int slave = -1;
  ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  termios t{};
  ASSERT_EQ(::tcgetattr(slave, &t), 0);
  ::cfsetospeed(&t, B2400);
  ::cfsetispeed(&t, B2400);
  ASSERT_EQ(::tcsetattr(slave, TCSANOW, &t), 0);
  char name[64];
  ASSERT_EQ(::ttyname_r(slave, name, sizeof name), 0);
  EXPECT_EQ(readPortDivisor(name), 48);
  // Only read: the speed is as it was.
  ASSERT_EQ(::tcgetattr(slave, &t), 0);
  EXPECT_EQ(::cfgetospeed(&t), static_cast<speed_t>(B2400));
  ::close(slave);
  ::close(master);

  EXPECT_EQ(readPortDivisor("/dev/null"), 0);           // not a terminal
  EXPECT_EQ(readPortDivisor("/nonexistent/ttyS9"), 0);  // cannot be opened
}

TEST(SerialDeviceTest, DeviceOfAPort) {
  ::unsetenv("RELAYMATE_COM3");
  EXPECT_EQ(serialDeviceOf(3), "/dev/ttyS2");
  ::setenv("RELAYMATE_COM3", "/dev/ttyUSB0", 1);
  EXPECT_EQ(serialDeviceOf(3), "/dev/ttyUSB0");
  ::unsetenv("RELAYMATE_COM3");
}

}  // namespace
}  // namespace rm
