// SPDX-License-Identifier: MIT
#include "startup/port_speed.h"

#include "host/host.h"

namespace rm {

namespace {

// Briefly switches a UART's registers over to its divisor latch, puts the port's settings back,
// then computes the speed; only three speeds have a text form.
constexpr std::uint16_t kBase[] = {0x3F8, 0x2F8, 0x3E8, 0x2E8};

// 1843200 / (16 x divisor), rounded to the nearest integer with an exact half to even.
std::int32_t speedFromDivisor(std::int32_t divisor) {
  constexpr std::int32_t kClock = 1843200 / 16;
  std::int32_t q = kClock / divisor;
  const std::int32_t r = kClock % divisor;
  // An exact half moves only an odd quotient up: divisor 3072 gives 37.5 and becomes 38, while
  // 1024 gives 112.5 and stays 112.
  if (2 * r > divisor || (2 * r == divisor && (q & 1))) ++q;
  return q;
}

}  // namespace

std::int16_t readPortSpeed(Host& host, std::int16_t portNumber) {
  if (portNumber < 1 || portNumber > 4) return 0;
  auto& ports = host.ports;
  const std::uint16_t base = kBase[portNumber - 1];
  const std::uint16_t lcr = static_cast<std::uint16_t>(base + 3);
  const std::uint16_t ier = static_cast<std::uint16_t>(base + 1);

  const std::uint8_t savedLcr = ports.read(lcr);
  // Bit 7 must be clear here, or the next read would fetch the divisor's high byte instead of the
  // interrupt enables.
  ports.write(lcr, savedLcr & 0x7F);
  const std::uint8_t savedIer = ports.read(ier);
  ports.write(ier, 0);
  ports.write(lcr, savedLcr | 0x80);
  const std::uint8_t dlm = ports.read(ier);
  const std::uint8_t dll = ports.read(base);
  // Unmaps the latch first; otherwise restoring the interrupt enables would overwrite the
  // divisor's high byte.
  ports.write(lcr, savedLcr & 0x7F);
  ports.write(ier, savedIer);
  ports.write(lcr, savedLcr);

  const std::int32_t divisor = dlm * 256 + dll;
  if (divisor == 0 || divisor >= 32768) return 0;
  const std::int32_t speed = speedFromDivisor(divisor);
  // Divisor 3 gives 38400 and is refused; 4 gives 28800 and fits.
  if (speed >= 32768) return 0;
  return static_cast<std::int16_t>(speed);
}

std::string baudTextFor(std::int16_t portSpeed) {
  switch (portSpeed) {
    case 1200:
      return "1200";
    case 2400:
      return "2400";
    case 9600:
      return "9600";
    default:
      return "";
  }
}

}  // namespace rm
