// SPDX-License-Identifier: MIT
#include "host/uart_ports.h"

namespace rm {

// Each port claims eight consecutive addresses from its base, so 0x2FB gives index 1 and offset 3.
int UartPorts::portOf(std::uint16_t address, int& offset) {
  for (std::size_t i = 0; i < kBase.size(); ++i) {
    if (address >= kBase[i] && address < kBase[i] + 8) {
      offset = address - kBase[i];
      return static_cast<int>(i);
    }
  }
  offset = -1;
  return -1;
}

// Stores straight into the latch bytes, without needing the latch bit or adding to the log; 0x0180
// becomes dlm 0x01 and dll 0x80. A port outside 1..4 is ignored.
void UartPorts::setDivisor(int port, std::uint16_t divisor) {
  if (port < 1 || port > 4) return;
  auto& r = regs_[static_cast<std::size_t>(port - 1)];
  r.dll = static_cast<std::uint8_t>(divisor & 0xFF);
  r.dlm = static_cast<std::uint8_t>(divisor >> 8);
}

void UartPorts::setLineControl(int port, std::uint8_t lcr) {
  if (port < 1 || port > 4) return;
  regs_[static_cast<std::size_t>(port - 1)].lcr = lcr;
}

std::uint8_t UartPorts::read(std::uint16_t address) {
  int offset = 0;
  const int port = portOf(address, offset);
  std::uint8_t value = 0xFF;  // no device answers on the bus
  if (port >= 0) {
    const auto& r = regs_[static_cast<std::size_t>(port)];
    // Bit 7 of the line control register switches offsets 0 and 1 from data and interrupt enable
    // to the divisor latch.
    const bool dlab = (r.lcr & 0x80) != 0;
    switch (offset) {
      case 0:
        value = dlab ? r.dll : 0;
        break;  // receive buffer is empty
      case 1:
        value = dlab ? r.dlm : r.ier;
        break;
      case 2:
        value = 0xC1;
        break;  // no interrupt pending, FIFOs on
      case 3:
        value = r.lcr;
        break;
      case 4:
        value = r.mcr;
        break;
      case 5:
        value = 0x60;
        break;  // transmitter empty
      case 6:
        value = 0x00;
        break;
      case 7:
        value = r.scr;
        break;
      default:
        break;
    }
  }
  // Logged last because the value must be known first; an address no port claims is logged too,
  // with 0xFF.
  log_.push_back({false, address, value});
  return value;
}

void UartPorts::write(std::uint16_t address, std::uint8_t value) {
  // Logged ahead of the lookup, so writes that reach no port are recorded as well.
  log_.push_back({true, address, value});
  int offset = 0;
  const int port = portOf(address, offset);
  if (port < 0) return;
  auto& r = regs_[static_cast<std::size_t>(port)];
  const bool dlab = (r.lcr & 0x80) != 0;
  switch (offset) {
    case 0:
      if (dlab) r.dll = value;
      break;  // a transmitted byte goes nowhere
    case 1:
      // Only the low four bits of the interrupt enable register are kept: 0xFF written reads back
      // as 0x0F.
      if (dlab)
        r.dlm = value;
      else
        r.ier = value & 0x0F;
      break;
    case 2:
      // Reads at this offset return the fixed 0xC1, so this value shows only through registers().
      r.fcr = value;
      break;
    case 3:
      r.lcr = value;
      break;
    case 4:
      r.mcr = value;
      break;
    case 7:
      r.scr = value;
      break;
    default:
      break;
  }
}

}  // namespace rm
