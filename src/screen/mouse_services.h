// SPDX-License-Identifier: MIT
#pragma once
// Thin wrappers over the mouse driver for a text-mode program: pointer show and hide, button
// presses and position, confinement to a rectangle of text cells, the text pointer's look,
// and the general request the list menu uses to save and restore the driver's state.
// Every routine does nothing and returns zeros when no driver answered at start-up.

#include <cstdint>
#include <span>

namespace rm {

struct System;

struct MouseState {
  std::int16_t x = 0;
  std::int16_t y = 0;
  std::int16_t buttons = 0;  // 1 left, 2 right, 4 middle
};

struct ButtonPress {
  std::int16_t state = 0;       // buttons down now
  std::int16_t pressCount = 0;  // presses since the last reading; reading clears it
  std::int16_t x = 0;           // position of the last press
  std::int16_t y = 0;
};

// The four registers of a general mouse request.
struct MouseRegisters {
  std::int16_t ax = 0;
  std::int16_t bx = 0;
  std::int16_t cx = 0;
  std::int16_t dx = 0;
};

// Driver functions the list menu issues through mouseCall.
namespace mousefn {
inline constexpr std::int16_t kStateSize = 21;     // size of the driver state, in BX
inline constexpr std::int16_t kSaveState = 22;     // save the state into the buffer
inline constexpr std::int16_t kRestoreState = 23;  // restore the state from the buffer
}  // namespace mousefn

// Function 1: one step towards showing the pointer.
void showMouse(System& sys);
// Function 2: one step towards hiding it.
void hideMouse(System& sys);
// Function 3: position in driver units and the buttons down.
MouseState getMouseState(System& sys);
// Function 5 for a 1-based button (1 = left).
ButtonPress getButtonPress(System& sys, int button);
// The wheel's notches since the last reading (the wheel drivers' part of function 3),
// negative turned up, away from the user; reading clears them.
int getWheelMovement(System& sys);

// Vertical driver units per text row: 7 on screens of more than 43 rows with a colour CRT
// controller and an EGA-class BIOS under a system reporting major version 10 or more, else 8.
int verticalMouseUnit(bool monochromeCrtc, bool egaBios, int screenRows, int dosMajor);
// Functions 7 and 8: confines the pointer to the text rectangle (1-based rows and columns).
void setMouseArea(System& sys, int top, int left, int bottom, int right);
// Function 10: the software text pointer; -1 keeps a colour, -2 inverts it, 0..15 sets it.
void setMouseCursorColours(System& sys, int foreground, int background);
// The masks setMouseCursorColours gives the driver.
struct PointerMasks {
  std::uint16_t screenMask = 0;
  std::uint16_t cursorMask = 0;
};
PointerMasks pointerMasksFor(int foreground, int background);

// A general request: 21 answers the state size in BX, 22 saves the state into `buffer`,
// 23 restores it from `buffer` (a buffer smaller than the state size is left alone); other
// functions do nothing. Registers come back as the driver leaves them; all four 0 when no
// driver is present.
void mouseCall(System& sys, MouseRegisters& regs, std::span<std::uint8_t> buffer = {});

}  // namespace rm
