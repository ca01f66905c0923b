// SPDX-License-Identifier: MIT
#pragma once
// A model of the PC mouse driver: presence, a show/hide counter, the pointer position in
// driver units (8 per column, 8 per row), buttons, per-button press counts with the position
// of the last press (cleared by reading), a confinement rectangle, the text pointer's masks,
// and its whole state saved into and restored from a caller's buffer; and a wheel, as the
// wheel drivers of the PC count its notches.
// It is fed by reports (from the terminal's mouse reports, or by tests) and read by the
// program's mouse services. It never talks to a terminal itself.

#include <array>
#include <cstddef>
#include <cstdint>

namespace rm {

class MouseDriver {
 public:
  // Whether a driver is installed at all (a terminal with a mouse); set by the host.
  void setInstalled(bool installed) { installed_ = installed; }
  bool installed() const { return installed_; }

  // Function 0: resets the driver state; answers whether a driver is present.
  bool reset();
  // Functions 1 and 2: the pointer shows while the counter is 0; it starts hidden at -1.
  void show();
  void hide();
  bool pointerVisible() const { return state_.visibleCounter >= 0; }
  // True once the first report has arrived: no pointer is drawn before.
  bool hasReport() const { return state_.hasReport != 0; }

  struct Position {
    int x = 0;
    int y = 0;
    int buttons = 0;
  };
  // Function 3.
  Position state() const { return {state_.x, state_.y, state_.buttons}; }

  struct Press {
    int buttons = 0;  // buttons down now
    int count = 0;    // presses of the asked button since the last reading
    int x = 0;        // position of its last press
    int y = 0;
  };
  // Function 5, button 0 = left, 1 = right, 2 = middle; clears that button's count.
  Press buttonPress(int button);

  // Functions 7 and 8: the pointer is clamped into [min, max]; swapped limits are ordered.
  void setHorizontalLimits(int min, int max);
  void setVerticalLimits(int min, int max);
  // Function 10, software text pointer: cell word = (word AND screenMask) XOR cursorMask.
  void setTextPointer(std::uint16_t screenMask, std::uint16_t cursorMask);
  std::uint16_t screenMask() const { return state_.screenMask; }
  std::uint16_t cursorMask() const { return state_.cursorMask; }

  // Functions 21, 22 and 23: state size, save into a buffer, restore from it.
  static constexpr std::size_t stateSize() { return sizeof(State); }
  void saveState(std::uint8_t* buffer) const;
  void restoreState(const std::uint8_t* buffer);

  // A report: pointer at driver units (x, y) with these buttons down (bit 1 left, 2 right,
  // 4 middle). A button that goes down counts a press at the (clamped) position.
  void report(int x, int y, int buttons);
  // Wheel notches: negative turned away from the user, positive towards. They add up until
  // read. The count is no part of the state a program saves and restores, so that giving a
  // press back to the driver never gives a notch back as well.
  void turnWheel(int notches);
  // The notches since the last reading, which clears them (the wheel drivers' function 3
  // answers them beside the position).
  int takeWheel();

  // Text cell under the pointer, 1-based.
  int pointerRow() const { return state_.y / 8 + 1; }
  int pointerCol() const { return state_.x / 8 + 1; }

  // Limits, for tests.
  int minX() const { return state_.minX; }
  int maxX() const { return state_.maxX; }
  int minY() const { return state_.minY; }
  int maxY() const { return state_.maxY; }

 private:
  struct State {
    std::int32_t visibleCounter = -1;
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t buttons = 0;
    std::array<std::int32_t, 3> pressCount{};
    std::array<std::int32_t, 3> pressX{};
    std::array<std::int32_t, 3> pressY{};
    std::int32_t minX = 0;
    std::int32_t maxX = 639;
    std::int32_t minY = 0;
    std::int32_t maxY = 199;
    std::uint16_t screenMask = 0x77FF;
    std::uint16_t cursorMask = 0x7700;
    std::int32_t hasReport = 0;
  };
  void clamp();

  bool installed_ = false;
  State state_{};
  int wheel_ = 0;
};

}  // namespace rm
