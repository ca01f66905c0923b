// SPDX-License-Identifier: MIT
#pragma once
// The UART register files of serial ports 1 to 4 (16550 at the standard base addresses),
// read and written one byte at a time by I/O address. The divisor latch of each port is
// seeded by the host from the line speed of the port's serial device.

#include <array>
#include <cstdint>
#include <vector>

namespace rm {

class UartPorts {
 public:
  static constexpr std::array<std::uint16_t, 4> kBase = {0x3F8, 0x2F8, 0x3E8, 0x2E8};

  // Seeds port 1..4 with a divisor latch value (0 = the device could not be opened).
  void setDivisor(int port, std::uint16_t divisor);
  // Seeds the line control register (default 0x03: 8 data bits, no parity, 1 stop bit).
  void setLineControl(int port, std::uint8_t lcr);

  std::uint8_t read(std::uint16_t address);
  void write(std::uint16_t address, std::uint8_t value);

  struct Access {
    bool write;
    std::uint16_t address;
    std::uint8_t value;
    bool operator==(const Access&) const = default;
  };
  // Every access in order, for tests of the exact register sequence.
  const std::vector<Access>& log() const { return log_; }
  void clearLog() { log_.clear(); }

  struct Registers {
    std::uint8_t dll = 0, dlm = 0, ier = 0, lcr = 0x03, mcr = 0, scr = 0, fcr = 0;
  };
  const Registers& registers(int port) const { return regs_[static_cast<std::size_t>(port - 1)]; }

 private:
  // Port index 0..3 for an address, and the register offset, or -1.
  static int portOf(std::uint16_t address, int& offset);

  std::array<Registers, 4> regs_{};
  std::vector<Access> log_;
};

}  // namespace rm
