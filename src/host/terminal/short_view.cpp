// SPDX-License-Identifier: MIT
#include "host/terminal/short_view.h"

namespace rm {

namespace {

// Cells that carry no text: blanks, and the vertical lines of frames and boxes.
bool carriesNoText(std::uint8_t ch) {
  return ch == ' ' || ch == 0 || ch == 179 /* │ */ || ch == 186 /* ║ */ || ch == 255;
}

bool holdsNoText(const CellGrid& grid, int row) {
  for (int col = 1; col <= CellGrid::kCols; ++col) {
    if (!carriesNoText(grid.at(row, col).ch)) return false;
  }
  return true;
}

}  // namespace

int rowLeftOut(const CellGrid& grid) {
  const int cursorRow = grid.cursorVisible() ? grid.cursorRow() : 0;
  for (int row = CellGrid::kRows; row >= 1; --row) {
    if (row != cursorRow && holdsNoText(grid, row)) return row;
  }
  return cursorRow == 1 ? 2 : 1;
}

}  // namespace rm
