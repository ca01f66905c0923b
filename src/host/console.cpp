// SPDX-License-Identifier: MIT
#include "host/console.h"

namespace rm {

void Console::cls() {
  grid_.fill(Cell{' ', attr_});
  // A clear is a change even when the cells already were blank: after a driver program the
  // terminal shows what that program left, and the clear must reach it.
  grid_.touch();
  pendingWrap_ = false;
  grid_.setCursor(1, 1);
}

void Console::color(int foreground, int background) {
  int attr = (foreground & 0x0F) | ((background & 0x07) << 4);
  if (foreground & 0x10) attr |= 0x80;
  attr_ = static_cast<std::uint8_t>(attr);
}

void Console::locate(int row, int col) {
  if (row < 1) row = 1;
  if (row > CellGrid::kRows) row = CellGrid::kRows;
  if (col < 1) col = 1;
  if (col > CellGrid::kCols) col = CellGrid::kCols;
  pendingWrap_ = false;
  grid_.setCursor(row, col);
}

void Console::lineFeed() {
  if (grid_.cursorRow() >= CellGrid::kRows) {
    grid_.scrollUp(attr_);
  } else {
    grid_.setCursor(grid_.cursorRow() + 1, grid_.cursorCol());
  }
}

void Console::newline() {
  pendingWrap_ = false;
  grid_.setCursor(grid_.cursorRow(), 1);
  lineFeed();
}

void Console::putGlyph(std::uint8_t ch) {
  if (pendingWrap_) {
    pendingWrap_ = false;
    grid_.setCursor(grid_.cursorRow(), 1);
    lineFeed();
  }
  const int row = grid_.cursorRow();
  const int col = grid_.cursorCol();
  grid_.put((row - 1) * CellGrid::kCols + (col - 1), Cell{ch, attr_});
  if (col >= CellGrid::kCols) {
    pendingWrap_ = true;
  } else {
    grid_.setCursor(row, col + 1);
  }
}

void Console::print(std::string_view text) {
  for (char c : text) {
    const auto ch = static_cast<std::uint8_t>(c);
    switch (ch) {
      case 7:
        bell_();
        break;
      case 8:  // backspace moves left without erasing
        pendingWrap_ = false;
        if (grid_.cursorCol() > 1) grid_.setCursor(grid_.cursorRow(), grid_.cursorCol() - 1);
        break;
      case 9: {  // tab to the next multiple of 8, written as blanks
        const int stop = ((col() - 1) / 8 + 1) * 8 + 1;
        while (col() < stop && col() <= CellGrid::kCols) putGlyph(' ');
        break;
      }
      case 10:
        pendingWrap_ = false;
        lineFeed();
        break;
      case 13:
        pendingWrap_ = false;
        grid_.setCursor(grid_.cursorRow(), 1);
        break;
      default:
        putGlyph(ch);
    }
  }
}

}  // namespace rm
