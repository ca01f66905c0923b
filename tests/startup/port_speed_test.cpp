// SPDX-License-Identifier: MIT
#include "startup/port_speed.h"

#include <gtest/gtest.h>

#include "host/sim/sim_host.h"

namespace rm {
namespace {

// Checks readPortSpeed against the simulated UART. The first test pins the order of register
// accesses and the state left behind, the table covers the conversion from divisor to speed and
// baud text, and the last test covers rounding. The speed is 115200 / divisor, with 0 where the
// table expects no usable result.
TEST(PortSpeed, RunsTheExactRegisterSequenceAndRestoresLcrAndIer) {
  SimHost host;
  host.ports.setDivisor(3, 48);
  host.ports.setLineControl(3, 0x1B);
  host.ports.write(0x3E8 + 1, 0x05);  // IER as the driver left it
  // Drops the setup write to IER from the log, which must hold only what readPortSpeed does.
  host.ports.clearLog();

  EXPECT_EQ(readPortSpeed(host, 3), 2400);

  using A = UartPorts::Access;
  // Each entry is write or read, address, value. Setting bit 0x80 turns LCR 0x1B into 0x9B and
  // makes 0x3E8 and 0x3E9 show the divisor (48 and 0). LCR has to go back to 0x1B before 0x05 is
  // written to 0x3E9, or that value would land in the divisor's high byte instead of IER.
  const std::vector<A> expected = {
      {false, 0x3EB, 0x1B}, {true, 0x3EB, 0x1B},  {false, 0x3E9, 0x05}, {true, 0x3E9, 0x00},
      {true, 0x3EB, 0x9B},  {false, 0x3E9, 0x00}, {false, 0x3E8, 48},   {true, 0x3EB, 0x1B},
      {true, 0x3E9, 0x05},  {true, 0x3EB, 0x1B},
  };
  EXPECT_EQ(host.ports.log(), expected);
  EXPECT_EQ(host.ports.registers(3).lcr, 0x1B);
  EXPECT_EQ(host.ports.registers(3).ier, 0x05);
}

struct DivisorCase {
  std::uint16_t divisor;
  std::int16_t speed;
  const char* baudText;
};

class PortSpeedDivisor : public testing::TestWithParam<DivisorCase> {};

TEST_P(PortSpeedDivisor, GivesSpeedAndBaudText) {
  const auto& c = GetParam();
  SimHost host;
  host.ports.setDivisor(4, c.divisor);
  const auto speed = readPortSpeed(host, 4);
  EXPECT_EQ(speed, c.speed);
  EXPECT_EQ(baudTextFor(speed), c.baudText);
}

// The limits are those of a signed 16-bit number: 115200 / 3 = 38400 is above 32767 and gives 0.
// Divisor 0x7FFF still counts and gives 3.52, rounded to 4, while 0x8000 is refused although its
// quotient would fit.
INSTANTIATE_TEST_SUITE_P(
    Divisors, PortSpeedDivisor,
    testing::Values(DivisorCase{96, 1200, "1200"}, DivisorCase{48, 2400, "2400"},
                    DivisorCase{12, 9600, "9600"}, DivisorCase{6, 19200, ""},
                    DivisorCase{384, 300, ""}, DivisorCase{0, 0, ""},  // latch of 0: no device
                    DivisorCase{3, 0, ""},                             // 38400 does not fit 16 bits
                    DivisorCase{1, 0, ""},                             // 115200
                    DivisorCase{0x8000, 0, ""},  // divisor does not fit 16 bits signed
                    DivisorCase{47, 2451, ""},   // 2451.06 rounds down
                    DivisorCase{256, 450, ""},   // exact 450
                    DivisorCase{0x7FFF, 4, ""}));

// Rounding halves up would fail here for 4.5 and 12.5, which must go down to 4 and 12. Divisor
// 8862 gives about 12.9993, which is no tie and goes to the nearest whole number, 13.
TEST(PortSpeed, RoundsAnExactHalfToEven) {
  // 115200 / divisor = 4.5, 7.5, 12.5 and 37.5.
  const std::pair<std::uint16_t, std::int16_t> cases[] = {
      {25600, 4}, {15360, 8}, {9216, 12}, {3072, 38}, {8862, 13}};
  for (const auto& [divisor, speed] : cases) {
    SimHost host;
    host.ports.setDivisor(1, divisor);
    EXPECT_EQ(readPortSpeed(host, 1), speed) << divisor;
  }
}

}  // namespace
}  // namespace rm
