// SPDX-License-Identifier: MIT
#pragma once
// Console output over the cell grid, as the PC's console gives it: clear in the current
// colours, set colours, move the cursor, write text at the cursor, line end, bell.
// Bell, backspace, tab, carriage return and line feed act as on a console; every other byte
// is stored as a glyph.

#include <cstdint>
#include <functional>
#include <string_view>

#include "host/base/cell_grid.h"

namespace rm {

class Console {
 public:
  Console(CellGrid& grid, std::function<void()> bell) : grid_(grid), bell_(std::move(bell)) {}

  // Clears the whole screen in the current colours and homes the cursor.
  void cls();
  // Foreground 0..31 (16 and up blink) and background 0..15 (only 0..7 are shown).
  void color(int foreground, int background);
  // Moves the cursor; row 1..25, column 1..80.
  void locate(int row, int col);
  void showCursor(bool visible) { grid_.setCursorVisible(visible); }
  // Writes text at the cursor and moves the cursor past it.
  void print(std::string_view text);
  // Carriage return and line feed: the cursor goes to column 1 of the next row; on the last
  // row the screen scrolls up.
  void newline();
  void bell() { bell_(); }

  std::uint8_t attr() const { return attr_; }
  int row() const { return grid_.cursorRow(); }
  int col() const { return pendingWrap_ ? CellGrid::kCols + 1 : grid_.cursorCol(); }

 private:
  void putGlyph(std::uint8_t ch);
  void lineFeed();

  CellGrid& grid_;
  std::function<void()> bell_;
  std::uint8_t attr_ = 0x07;
  // A write into column 80 leaves the cursor there; the next glyph wraps (and scrolls on the
  // last row). So writing the last cell of the screen does not scroll.
  bool pendingWrap_ = false;
};

}  // namespace rm
