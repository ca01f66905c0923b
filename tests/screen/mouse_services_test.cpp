// SPDX-License-Identifier: MIT
#include "screen/mouse_services.h"

#include <gtest/gtest.h>

#include "host/sim/sim_host.h"
#include "state/system.h"

namespace rm {
namespace {

// Tests the mouse routines against a simulated driver fed with position and button reports. Two
// things have to agree: the driver in the host, and the mousePresent flag in System that lets the
// routines reach it. SetUp turns both on, and tests clear the flag to see the calls cut off.
// Limits, press counts and pointer masks live in the driver, so a test can change them through one
// routine and check them through another.
class Mouse : public testing::Test {
 protected:
  void SetUp() override {
    host.mouse.setInstalled(true);
    host.mouse.reset();
    sys.mousePresent = 0xFF;
  }
  SimHost host;
  System sys{host};
};

TEST_F(Mouse, WithoutADriverEveryRoutineReturnsZerosAndAsksNothing) {
  // The driver stays installed and even receives a press; only the flag is cleared. Unchanged
  // driver values below therefore show that no call got through.
  sys.mousePresent = 0;
  host.mouse.report(80, 40, 1);
  const std::uint16_t screen = host.mouse.screenMask();
  showMouse(sys);
  EXPECT_FALSE(host.mouse.pointerVisible());
  hideMouse(sys);
  showMouse(sys);
  EXPECT_FALSE(host.mouse.pointerVisible());
  const MouseState s = getMouseState(sys);
  EXPECT_EQ(s.x + s.y + s.buttons, 0);
  const ButtonPress p = getButtonPress(sys, 1);
  EXPECT_EQ(p.state + p.pressCount + p.x + p.y, 0);
  setMouseArea(sys, 2, 2, 3, 3);
  EXPECT_EQ(host.mouse.maxX(), 639);
  setMouseCursorColours(sys, 1, 1);
  EXPECT_EQ(host.mouse.screenMask(), screen);
  MouseRegisters regs{mousefn::kStateSize, 5, 6, 7};
  mouseCall(sys, regs);
  EXPECT_EQ(regs.ax + regs.bx + regs.cx + regs.dx, 0);
  sys.mousePresent = 0xFF;
  EXPECT_EQ(getButtonPress(sys, 1).pressCount, 1);  // the press was never read
}

TEST_F(Mouse, ShowAndHideCountInPairs) {
  showMouse(sys);
  EXPECT_TRUE(host.mouse.pointerVisible());
  hideMouse(sys);
  // Hides add up. Counting from -1 while hidden, the calls give 0, -1, -2, -1, 0, and the pointer
  // shows only at 0.
  hideMouse(sys);
  showMouse(sys);
  EXPECT_FALSE(host.mouse.pointerVisible());
  showMouse(sys);
  EXPECT_TRUE(host.mouse.pointerVisible());
}

TEST_F(Mouse, PositionButtonsAndPressCounts) {
  host.mouse.report(100, 50, 1);
  host.mouse.report(104, 52, 0);
  host.mouse.report(160, 64, 1);
  // The left button is still held here, so this report adds a press for the right button only.
  // That leaves two left presses and one right, and reading a button's count sets it back to zero.
  host.mouse.report(160, 64, 3);
  const MouseState s = getMouseState(sys);
  EXPECT_EQ(s.x, 160);
  EXPECT_EQ(s.y, 64);
  EXPECT_EQ(s.buttons, 3);
  const ButtonPress first = getButtonPress(sys, 1);
  EXPECT_EQ(first.pressCount, 2);
  EXPECT_EQ(first.state, 3);
  EXPECT_EQ(first.x, 160);
  EXPECT_EQ(first.y, 64);
  EXPECT_EQ(getButtonPress(sys, 1).pressCount, 0);
  EXPECT_EQ(getButtonPress(sys, 2).pressCount, 1);
}

TEST_F(Mouse, AreaLimitsInDriverUnits) {
  setMouseArea(sys, 1, 1, 25, 80);
  EXPECT_EQ(host.mouse.minX(), 0);
  EXPECT_EQ(host.mouse.maxX(), 632);
  EXPECT_EQ(host.mouse.minY(), 0);
  EXPECT_EQ(host.mouse.maxY(), 192);
  // The arguments are top, left, bottom, right in cells from 1, and the driver gets (cell - 1) *
  // 8: column 10 becomes 72 and row 12 becomes 88. A report outside the area is moved to its
  // nearest edge.
  setMouseArea(sys, 4, 10, 12, 30);
  EXPECT_EQ(host.mouse.minX(), 72);
  EXPECT_EQ(host.mouse.maxX(), 232);
  EXPECT_EQ(host.mouse.minY(), 24);
  EXPECT_EQ(host.mouse.maxY(), 88);
  host.mouse.report(0, 0, 0);
  EXPECT_EQ(getMouseState(sys).x, 72);
  EXPECT_EQ(getMouseState(sys).y, 24);
}

TEST(MouseUnits, SevenUnitRowsOnlyOnTallColourScreensUnderVersionTenOrMore) {
  struct Case {
    bool mono;
    bool ega;
    int rows;
    int major;
    int unit;
  };
  // Each row expecting 8 changes just one condition of the first row, so a dropped check fails on
  // its own line. 44 rows is the smallest height that gives 7.
  const Case cases[] = {
      {false, true, 50, 10, 7},  // OS/2-style version on a 50-row colour screen
      {false, true, 50, 20, 7},  {false, true, 50, 6, 8},   // an ordinary DOS version
      {false, true, 44, 10, 7},  {false, true, 43, 10, 8},  // 43 rows is not more than 43
      {true, true, 50, 10, 8},                              // monochrome CRT controller
      {false, false, 50, 10, 8},                            // no EGA-class BIOS
      {false, true, 25, 10, 8},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(verticalMouseUnit(c.mono, c.ega, c.rows, c.major), c.unit)
        << c.rows << " " << c.major;
  }
  // setMouseArea(1, 1, 50, 80) there: (50 - 1) rows of 7 or of 8 units.
  EXPECT_EQ(49 * verticalMouseUnit(false, true, 50, 10), 343);
  EXPECT_EQ(49 * verticalMouseUnit(false, true, 50, 6), 392);
}

TEST_F(Mouse, PointerMasksAsTabled) {
  struct Case {
    int fg;
    int bg;
    std::uint16_t screen;
    std::uint16_t pointer;
  };
  // The driver shows (cell AND screen mask) XOR pointer mask, with the attribute in the high byte.
  // Under -2, -2 an attribute of 0x1E becomes 0x16 after the AND and 0x61 after the XOR, which
  // swaps in opposite colours.
  const Case cases[] = {
      {-2, -2, 0x77FF, 0x7700},  // invert both colours
      {-1, -1, 0xFFFF, 0x0000},  // keep the cell: an invisible pointer
      {-1, -2, 0x7FFF, 0x7000}, {-2, -1, 0xF7FF, 0x0700}, {15, 1, 0x00FF, 0x1F00},  // set both
      {4, 9, 0x00FF, 0x1400},  // background loses its blink bit
      {0, 0, 0x00FF, 0x0000},   {-1, 3, 0x0FFF, 0x3000},
  };
  for (const auto& c : cases) {
    const PointerMasks m = pointerMasksFor(c.fg, c.bg);
    EXPECT_EQ(m.screenMask, c.screen) << c.fg << "," << c.bg;
    EXPECT_EQ(m.cursorMask, c.pointer) << c.fg << "," << c.bg;
  }
  // Setting the keep-the-cell masks first makes sure the values checked below come from the second
  // call and were not already in place.
  setMouseCursorColours(sys, -1, -1);
  setMouseCursorColours(sys, -2, -2);
  EXPECT_EQ(host.mouse.screenMask(), 0x77FF);
  EXPECT_EQ(host.mouse.cursorMask(), 0x7700);
}

TEST_F(Mouse, StateSizeSaveAndRestoreThroughTheCallersBuffer) {
  MouseRegisters size{mousefn::kStateSize, 0, 0, 0};
  mouseCall(sys, size);
  ASSERT_GT(size.bx, 0);
  EXPECT_EQ(size.bx, static_cast<std::int16_t>(MouseDriver::stateSize()));
  std::vector<std::uint8_t> buffer(static_cast<std::size_t>(size.bx));

  host.mouse.report(40, 40, 1);
  host.mouse.report(40, 40, 0);
  MouseRegisters save{mousefn::kSaveState, 0, 0, 0};
  mouseCall(sys, save, buffer);
  // The press was pending when the state was saved. Reading it twice proves the count is now zero,
  // so the 1 after the restore can only come from the buffer.
  EXPECT_EQ(getButtonPress(sys, 1).pressCount, 1);
  EXPECT_EQ(getButtonPress(sys, 1).pressCount, 0);
  MouseRegisters restore{mousefn::kRestoreState, 0, 0, 0};
  mouseCall(sys, restore, buffer);
  EXPECT_EQ(getButtonPress(sys, 1).pressCount, 1);  // the press is counted again

  // A buffer too small for the state and unknown functions leave the driver alone.
  host.mouse.report(8, 8, 1);
  std::vector<std::uint8_t> small(2, 0);
  MouseRegisters bad{mousefn::kRestoreState, 0, 0, 0};
  mouseCall(sys, bad, small);
  MouseRegisters other{40, 1, 2, 3};
  mouseCall(sys, other, buffer);
  // An unknown function leaves the caller's registers as they were, unlike a call without a
  // driver, which zeroes them.
  EXPECT_EQ(other.bx, 1);
  EXPECT_EQ(getButtonPress(sys, 1).pressCount, 1);
}

}  // namespace
}  // namespace rm
