// SPDX-License-Identifier: MIT
#include "host/mouse_driver.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace rm {

// Without an installed driver nothing is touched; otherwise the state goes back to its defaults,
// except for what the last report set.
bool MouseDriver::reset() {
  if (!installed_) return false;
  const std::int32_t seen = state_.hasReport;
  const std::int32_t x = state_.x;
  const std::int32_t y = state_.y;
  const std::int32_t buttons = state_.buttons;
  state_ = State{};
  // The physical pointer stays where the terminal last reported it.
  state_.hasReport = seen;
  state_.x = x;
  state_.y = y;
  state_.buttons = buttons;
  // The default limits are back in force, so a kept x of 700 from a wider rectangle becomes 639.
  clamp();
  wheel_ = 0;
  return true;
}

void MouseDriver::show() {
  // Stops at 0, so surplus calls are not banked, while hides add up: from -2 it takes two calls to
  // show the pointer.
  if (state_.visibleCounter < 0) ++state_.visibleCounter;
}

void MouseDriver::hide() { --state_.visibleCounter; }

MouseDriver::Press MouseDriver::buttonPress(int button) {
  Press p;
  p.buttons = state_.buttons;
  if (button < 0 || button > 2) return p;
  const auto b = static_cast<std::size_t>(button);
  p.count = state_.pressCount[b];
  p.x = state_.pressX[b];
  p.y = state_.pressY[b];
  // Only the count is cleared; a second reading gives 0 presses at the same position.
  state_.pressCount[b] = 0;
  return p;
}

void MouseDriver::setHorizontalLimits(int min, int max) {
  // Ordered because std::clamp requires its lower bound not to exceed the upper.
  state_.minX = std::min(min, max);
  state_.maxX = std::max(min, max);
  clamp();
}

void MouseDriver::setVerticalLimits(int min, int max) {
  state_.minY = std::min(min, max);
  state_.maxY = std::max(min, max);
  clamp();
}

void MouseDriver::setTextPointer(std::uint16_t screenMask, std::uint16_t cursorMask) {
  state_.screenMask = screenMask;
  state_.cursorMask = cursorMask;
}

void MouseDriver::saveState(std::uint8_t* buffer) const {
  // The buffer must have room for stateSize() bytes.
  std::memcpy(buffer, &state_, sizeof(State));
}

void MouseDriver::restoreState(const std::uint8_t* buffer) {
  std::memcpy(&state_, buffer, sizeof(State));
}

void MouseDriver::clamp() {
  state_.x = std::clamp(state_.x, state_.minX, state_.maxX);
  state_.y = std::clamp(state_.y, state_.minY, state_.maxY);
}

void MouseDriver::report(int x, int y, int buttons) {
  state_.hasReport = 1;
  state_.x = x;
  state_.y = y;
  clamp();
  // Newly pressed buttons only: with 1 held, a report of 3 leaves 2, so just the right button
  // counts.
  const int pressed = buttons & ~state_.buttons;
  for (std::size_t b = 0; b < 3; ++b) {
    if (pressed & (1 << b)) {
      ++state_.pressCount[b];
      state_.pressX[b] = state_.x;
      state_.pressY[b] = state_.y;
    }
  }
  state_.buttons = buttons & 7;
}

// The total saturates: 120 plus 10 gives 127.
void MouseDriver::turnWheel(int notches) {
  // Held within what the drivers' signed byte of notches holds.
  wheel_ = std::clamp(wheel_ + notches, -128, 127);
}

int MouseDriver::takeWheel() { return std::exchange(wheel_, 0); }

}  // namespace rm
