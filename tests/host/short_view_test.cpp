// SPDX-License-Identifier: MIT
// Which row of the grid a terminal of 24 rows leaves out, for the screens the program shows.

#include "host/terminal/short_view.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace rm {
namespace {

void putText(CellGrid& grid, int row, int col, const std::string& text, std::uint8_t attr) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    grid.put((row - 1) * CellGrid::kCols + col - 1 + static_cast<int>(i),
             Cell{static_cast<std::uint8_t>(text[i]), attr});
  }
}

// A menu: a double frame with dividers on rows 4 and 23, text on `textRows`.
void drawMenu(CellGrid& grid, std::initializer_list<int> textRows) {
  grid.fill(Cell{' ', 0x7F});
  for (int row = 1; row <= 25; ++row) {
    const bool line = row == 1 || row == 4 || row == 23 || row == 25;
    for (int col = 1; col <= 80; ++col) {
      const bool side = col == 1 || col == 80;
      if (line || side)
        grid.put((row - 1) * 80 + col - 1,
                 Cell{line ? std::uint8_t{205} : std::uint8_t{186}, 0x7F});
    }
  }
  for (int row : textRows) putText(grid, row, 20, "(S)ingle", 0x7F);
  grid.setCursorVisible(false);
}

// The black screen of the prompts, with `lines` lines of text from the top and the cursor
// at the start of the row after them (or on the last row).
void drawLines(CellGrid& grid, int lines) {
  grid.fill(Cell{' ', 0x0F});
  for (int row = 1; row <= lines; ++row) putText(grid, row, 1, "Redo from start", 0x0F);
  grid.setCursor(std::min(lines + 1, 25), 1);
  grid.setCursorVisible(true);
}

TEST(ShortViewTest, LeavesOutTheLowestRowWithoutTextNeverTheCursorsRow) {
  const struct {
    const char* what;
    std::function<void(CellGrid&)> draw;
    int leftOut;
  } cases[] = {
      // The main menu: its last empty row inside the frame, above the lower divider.
      {"menu",
       [](CellGrid& g) {
         drawMenu(g, {2, 3, 11, 13, 15, 17, 19, 20, 21, 24});
       },
       22},
      // Rows of frame lines are drawing, not empty.
      {"menu with no empty row below the top",
       [](CellGrid& g) {
         drawMenu(g, {2, 3, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 24});
       },
       1},
      // A box's sides (│) hold no text either.
      {"box row",
       [](CellGrid& g) {
         drawMenu(g, {2, 3, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 24});
         g.put(21 * 80 + 30, Cell{179, 0x7F});
       },
       22},
      // A prompt on a cleared screen: the last row.
      {"prompt", [](CellGrid& g) { drawLines(g, 1); }, 25},
      // The cursor on the only blank row, the last: it stays, and the top row goes.
      {"cursor on the only blank row", [](CellGrid& g) { drawLines(g, 24); }, 1},
      // The cursor on the last of three blank rows: the one above it goes.
      {"cursor on a blank row below another",
       [](CellGrid& g) {
         drawLines(g, 22);
         g.setCursor(25, 1);
       },
       24},
      // A full screen: the top row, as a terminal scrolling its lines would.
      {"full screen",
       [](CellGrid& g) {
         drawLines(g, 25);
         g.setCursor(25, 16);
       },
       1},
      {"full screen, cursor on the top row",
       [](CellGrid& g) {
         drawLines(g, 25);
         g.setCursor(1, 1);
       },
       2},
      // A hidden cursor does not hold its row.
      {"hidden cursor",
       [](CellGrid& g) {
         drawLines(g, 3);
         g.setCursor(25, 1);
         g.setCursorVisible(false);
       },
       25},
  };
  for (const auto& c : cases) {
    CellGrid grid;
    c.draw(grid);
    EXPECT_EQ(rowLeftOut(grid), c.leftOut) << c.what;
  }
}

TEST(ShortViewTest, RowsBelowTheOneLeftOutMoveUpByOne) {
  for (int row = 1; row <= 24; ++row) {
    EXPECT_EQ(gridRowShownAt(row, 22), row < 22 ? row : row + 1);
    EXPECT_EQ(gridRowShownAt(row, 0), row);
    EXPECT_EQ(terminalRowOf(gridRowShownAt(row, 22), 22), row);
  }
  EXPECT_EQ(terminalRowOf(22, 22), 22) << "the row left out goes to the row that took its place";
}

}  // namespace
}  // namespace rm
