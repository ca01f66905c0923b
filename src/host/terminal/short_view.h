// SPDX-License-Identifier: MIT
#pragma once
// How the 25 rows of the grid are shown on a terminal of 24: one row is left out, chosen
// from what the grid shows so that every line of text stays in view, and the rows below it
// move up by one.

#include "host/base/cell_grid.h"

namespace rm {

// The row left out on a terminal one row short: the lowest row that holds no text (only
// blanks and vertical lines, as the empty rows inside a frame do) and not the visible
// cursor; when every row holds text, the top row (the second when the cursor is on the top
// row), as a terminal scrolling its lines would.
int rowLeftOut(const CellGrid& grid);

// The grid row a terminal row shows, with row `leftOut` left out (0: none is).
inline int gridRowShownAt(int terminalRow, int leftOut) {
  return leftOut > 0 && terminalRow >= leftOut ? terminalRow + 1 : terminalRow;
}

// The terminal row that shows a grid row; the row left out goes to the row that took its
// place.
inline int terminalRowOf(int gridRow, int leftOut) {
  return leftOut > 0 && gridRow > leftOut ? gridRow - 1 : gridRow;
}

}  // namespace rm
