// SPDX-License-Identifier: MIT
#pragma once
// The one record of the scrolling list window: its place on the screen, the scroll position,
// the saved screen under it, and the mouse tracking that persists between polls.

#include <cstdint>
#include <string>
#include <vector>

namespace rm {

// What a call of scrollMenu is asked to do, and what it reports back.
enum class MenuAction : std::int16_t {
  Open = 1,      // open the window, then poll once
  Redraw = 2,    // rewrite the entry texts and the highlight, then poll once
  Poll = 3,      // poll once
  Finished = 4,  // (returned) the poll ended with Enter or Esc
  Close = 5,     // put back the screen under the window
};

// One call of scrollMenu: what it shows, and what it hands back to the next call.
struct ListMenuCall {
  // The entries from element 1 on (element 0 is never shown; trailing empty elements are
  // ignored).
  std::vector<std::string> items;
  std::int16_t selected = 1;   // the 1-based highlighted entry
  std::int16_t itemWidth = 0;  // the width of the text column
  // The lowest row the window's bottom line may use (0 = the second-last screen row; the
  // effective value is written back on Open).
  std::int16_t bottomLimit = 0;
  std::string key;  // the key the last poll read
  MenuAction action = MenuAction::Open;
};

struct ListMenuState {
  // Window fields, screen positions 1-based.
  bool windowOpen = false;
  std::int16_t screenRows = 0;
  std::int16_t mouseRowDivisor = 8;
  std::int16_t itemCount = 0;
  std::int16_t firstRow = 0;
  std::int16_t leftCol = 0;
  std::int16_t lastRow = 0;
  bool hasScrollBar = false;
  std::int16_t visibleRows = 0;
  std::int16_t rightCol = 0;
  std::int16_t topOffset = 0;
  std::int16_t highlightRow = 0;
  std::int16_t previousHighlightRow = 0;
  std::int16_t thumbRow = 0;
  std::int16_t barAttr = 0;
  // Character | attribute << 8 of each cell under the window and its shadow, row by row.
  std::vector<std::uint16_t> savedArea;

  // Mouse fields; they persist for the whole run and Open does not reset them.
  std::int16_t mouseRow = 0;
  std::int16_t mouseCol = 0;
  std::int16_t lastMouseRow = 0;
  std::int16_t lastMouseCol = 0;
  std::int16_t buttonState = 0;
  std::int16_t pressCount = 0;
  bool pressInside = false;
  bool clickPending = false;
  bool trackPress = false;
  bool thumbDrag = false;
  bool pressReturned = false;
  float repeatTime = 0.0f;
  float clickTime = 0.0f;
  std::int16_t selectedAtClick = 0;
  float rightIdleTime = 0.0f;
  float rightPressTime = 0.0f;
  // The mouse driver's state saved at the start of a poll; emptied when a poll ends.
  std::vector<std::uint8_t> driverState;
};

}  // namespace rm
