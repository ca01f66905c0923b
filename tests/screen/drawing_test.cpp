// SPDX-License-Identifier: MIT
#include "screen/drawing.h"

#include <gtest/gtest.h>

#include "host/sim/sim_host.h"

namespace rm {
namespace {

// Checks frames, title boxes and centred lines by drawing through the console and reading the
// cells back from the simulated grid. Rows and columns count from 1, and the tests also look at
// the colour each routine leaves set, since later printing would inherit it.
class Drawing : public testing::Test {
 protected:
  SimHost host;
  // These references bind to members of host, so host has to be declared before them.
  Console& con = host.console;
  CellGrid& grid = host.grid;
  std::string cols(int row, int from, int to) {
    return rowText(grid, row).substr(static_cast<std::size_t>(from - 1),
                                     static_cast<std::size_t>(to - from + 1));
  }
};

TEST_F(Drawing, FullScreenFrameWithDividersDoesNotScroll) {
  con.color(7, 7);
  con.cls();
  drawFrame(con, 1, 1, 25, 80, 1);
  EXPECT_EQ(grid.at(1, 1).ch, 201);
  EXPECT_EQ(grid.at(1, 80).ch, 187);
  EXPECT_EQ(grid.at(25, 1).ch, 200);
  EXPECT_EQ(grid.at(25, 80).ch, 188);
  // With dividers on, rows 4 and 23 of the 25-row frame are horizontal bars joined to the walls.
  // The top left corner still being in row 1 shows that writing cell (25, 80) did not scroll.
  for (int r = 2; r <= 24; ++r) {
    const bool divider = r == 4 || r == 23;
    EXPECT_EQ(grid.at(r, 1).ch, divider ? 204 : 186) << r;
    EXPECT_EQ(grid.at(r, 80).ch, divider ? 185 : 186) << r;
    EXPECT_EQ(grid.at(r, 2).ch, divider ? 205 : ' ') << r;
  }
  EXPECT_EQ(grid.at(1, 2).ch, 205);
  EXPECT_EQ(grid.at(25, 79).ch, 205);
  EXPECT_EQ(grid.at(1, 1).attr, 0x7F);
  EXPECT_EQ(grid.at(25, 80).attr, 0x7F);
  EXPECT_EQ(con.attr(), 0x7F);
}

TEST_F(Drawing, FrameWithoutDividersAndDegenerateFrames) {
  drawFrame(con, 1, 1, 5, 10, 0);
  EXPECT_EQ(grid.at(4, 1).ch, 186);
  // A two-by-two frame has no room for walls or bars and must come out as its four corners.
  drawFrame(con, 10, 10, 11, 11, -1);
  EXPECT_EQ(cols(10, 10, 11), "\xC9\xBB");
  EXPECT_EQ(cols(11, 10, 11), "\xC8\xBC");
}

TEST_F(Drawing, TitleBoxPositionAndColours) {
  drawTitleBox(con, "Transfer Types", 7, 32, 15, 7, 7, 0);
  EXPECT_EQ(grid.at(7, 32).ch, 201);
  // The 14-character title plus a blank and a wall on each side makes 18 columns, 32 to 49.
  EXPECT_EQ(grid.at(7, 49).ch, 187);
  EXPECT_EQ(grid.at(9, 49).ch, 188);
  EXPECT_EQ(cols(8, 32, 49), "\xBA Transfer Types \xBA");
  EXPECT_EQ(grid.at(8, 34).attr, 0x7F);
  EXPECT_EQ(con.attr(), 0x07);
}

TEST_F(Drawing, CentringColumns) {
  // The start column is 40 less half the length, with odd halves rounded up: 15 characters give 40
  // - 8 = 32. An empty text leaves the cursor at column 40.
  const std::pair<std::size_t, int> cases[] = {{40, 20}, {54, 13}, {15, 32}, {21, 29}, {9, 35}};
  for (const auto& [length, column] : cases) {
    con.color(0, 0);
    con.cls();
    printCentred(con, 5, std::string(length, 'x'));
    EXPECT_EQ(grid.at(5, column).ch, 'x') << length;
    EXPECT_EQ(grid.at(5, column - 1).ch, ' ') << length;
    EXPECT_EQ(grid.at(5, column + static_cast<int>(length) - 1).attr, 0x7F) << length;
    EXPECT_EQ(grid.at(5, column + static_cast<int>(length)).ch, ' ') << length;
  }
  printCentred(con, 6, "");
  EXPECT_EQ(con.row(), 6);
  EXPECT_EQ(con.col(), 40);
}

TEST_F(Drawing, ClearLineAndCentreKeepsColumnsOneAndSeventyNineAndEighty) {
  con.color(15, 7);
  drawFrame(con, 1, 1, 25, 80, 1);
  con.locate(24, 2);
  con.print(std::string(78, '#'));
  con.color(1, 2);
  clearLineAndCentre(con, 24, "         ");
  EXPECT_EQ(grid.at(24, 1).ch, 186);
  EXPECT_EQ(grid.at(24, 79).ch, '#');
  EXPECT_EQ(grid.at(24, 80).ch, 186);
  // Only columns 2 to 78 are blanked, in the caller's colour: foreground 1 on background 2 is
  // 0x21.
  EXPECT_EQ(cols(24, 2, 78), std::string(77, ' '));
  EXPECT_EQ(grid.at(24, 2).attr, 0x21);
  EXPECT_EQ(con.attr(), 0x21);
}

}  // namespace
}  // namespace rm
