// SPDX-License-Identifier: MIT
#include "screen/mouse_services.h"

#include "dos/drive_services.h"
#include "host/base/int16.h"
#include "screen/video_services.h"
#include "state/system.h"

namespace rm {

namespace {

// True when a mouse driver answered at start-up.
bool present(const System& sys) { return sys.mousePresent != 0; }

// Driver units of (n - 1) text cells: the cell number and the unit multiply as 8-bit values.
int unitsOf(int n, int unit) { return static_cast<std::uint8_t>(n - 1) * unit; }

}  // namespace

void showMouse(System& sys) {
  if (present(sys)) sys.host.mouse.show();
}

void hideMouse(System& sys) {
  if (present(sys)) sys.host.mouse.hide();
}

// Without a mouse a default state is returned and the driver is not called. Otherwise only the low
// three button bits are passed on.
MouseState getMouseState(System& sys) {
  if (!present(sys)) return {};
  const auto p = sys.host.mouse.state();
  return {to16(p.x), to16(p.y), to16(p.buttons & 7)};
}

ButtonPress getButtonPress(System& sys, int button) {
  if (!present(sys)) return {};
  // Callers count buttons from 1, the driver from 0.
  const auto p = sys.host.mouse.buttonPress(button - 1);
  return {to16(p.buttons), to16(p.count), to16(p.x), to16(p.y)};
}

int getWheelMovement(System& sys) { return present(sys) ? sys.host.mouse.takeWheel() : 0; }

int verticalMouseUnit(bool monochromeCrtc, bool egaBios, int screenRows, int dosMajor) {
  // All four conditions must hold for 7 units per row. The row test passes from 44 rows on: 43
  // rows give 42 > 42, which is false, so 8.
  return !monochromeCrtc && egaBios && screenRows - 1 > 42 && dosMajor >= 10 ? 7 : 8;
}

void setMouseArea(System& sys, int top, int left, int bottom, int right) {
  if (!present(sys)) return;
  const VideoInfo info = getVideoInfo(sys);
  const int across = info.columns == 80 ? 8 : 16;
  // Limits are zero-based driver units: columns 1 to 80 on an 80-column screen become 0 to 632,
  // that is 79 * 8.
  sys.host.mouse.setHorizontalLimits(unitsOf(left, across), unitsOf(right, across));
  // A terminal shows colours through a VGA-class adapter, which answers the EGA request;
  // one without colours is a monochrome adapter, which does not.
  const bool monochrome = sys.host.displayType() != 7;
  // Dividing by 100 leaves the major version, so 331 counts as 3.
  const int down = verticalMouseUnit(monochrome, !monochrome, info.rows, getDosVersion(sys) / 100);
  sys.host.mouse.setVerticalLimits(unitsOf(top, down), unitsOf(bottom, down));
}

// The driver ANDs the cell under the pointer with the screen mask, then XORs it with the pointer
// mask. The low byte 0xFF keeps the character. For each colour -1 keeps the cell's own, -2 inverts
// its three colour bits and clears the fourth bit, and other values replace it. For example (15,
// 4) gives 0x00FF and 0x4F00, and (-2, -1) gives 0xF7FF and 0x0700.
PointerMasks pointerMasksFor(int foreground, int background) {
  unsigned screen = 0x00FF;
  unsigned pointer = 0x0000;
  if (foreground == -1) {
    screen |= 0x0F00;
  } else if (foreground == -2) {
    screen |= 0x0700;
    pointer |= 0x0700;
  } else {
    // Not limited to four bits: a foreground above 15 reaches into the background bits, whereas
    // the background below is cut to 0 to 7.
    pointer |= static_cast<unsigned>(foreground * 256) & 0xFFFF;
  }
  if (background == -1) {
    screen |= 0xF000;
  } else if (background == -2) {
    screen |= 0x7000;
    pointer |= 0x7000;
  } else {
    pointer |= static_cast<unsigned>((background & 7) * 4096);
  }
  return {static_cast<std::uint16_t>(screen), static_cast<std::uint16_t>(pointer)};
}

void setMouseCursorColours(System& sys, int foreground, int background) {
  if (!present(sys)) return;
  const PointerMasks m = pointerMasksFor(foreground, background);
  sys.host.mouse.setTextPointer(m.screenMask, m.cursorMask);
}

void mouseCall(System& sys, MouseRegisters& regs, std::span<std::uint8_t> buffer) {
  if (!present(sys)) {
    // With no mouse every register is reset, so the caller does not read back its own input as an
    // answer.
    regs = {};
    return;
  }
  auto& driver = sys.host.mouse;
  // Save and restore copy stateSize() bytes through a bare pointer. A shorter buffer is skipped
  // silently, so callers should ask for the size with kStateSize first.
  const bool fits = buffer.size() >= MouseDriver::stateSize();
  switch (regs.ax) {
    case mousefn::kStateSize:
      regs.bx = to16(static_cast<int>(MouseDriver::stateSize()));
      break;
    case mousefn::kSaveState:
      if (fits) driver.saveState(buffer.data());
      break;
    case mousefn::kRestoreState:
      if (fits) driver.restoreState(buffer.data());
      break;
    // Other functions do nothing and leave the registers as they came.
    default:
      break;
  }
}

}  // namespace rm
