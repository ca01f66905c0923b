// SPDX-License-Identifier: MIT
#include "screen/video_services.h"

#include <gtest/gtest.h>

#include "host/sim/sim_host.h"
#include "state/system.h"

namespace rm {
namespace {

// Tests the routines that write text, attributes and saved areas straight into screen cells. They
// are given a System, which reaches the grid through its host, and the tests read that same grid
// back. Unlike console printing, these writes leave the cursor where it was, take their colour as
// an argument and drop what runs past the last cell. Saved areas travel in a buffer owned by the
// caller, which must be passed again to restore them.
class Video : public testing::Test {
 protected:
  SimHost host;
  System sys{host};
  CellGrid& grid = host.grid;
  std::string cols(int row, int from, int to) {
    return rowText(grid, row).substr(static_cast<std::size_t>(from - 1),
                                     static_cast<std::size_t>(to - from + 1));
  }
};

TEST_F(Video, TextScreenIsModeThreeEightyByTwentyFive) {
  const VideoInfo info = getVideoInfo(sys);
  EXPECT_EQ(info.mode, 3);
  EXPECT_EQ(info.activePage, 0);
  // The cells take 80 * 25 * 2 = 4000 bytes, but the reported page size is the BIOS value of 4096.
  EXPECT_EQ(info.pageSize, 4096);
  EXPECT_EQ(info.rows, 25);
  EXPECT_EQ(info.columns, 80);
}

struct SelectorCase {
  int selector;
  bool writes;
};

// Every selector that maps to a method reaches the grid; unmapped ones write nothing.
TEST_F(Video, WriteTextAtSelectorsAndWrapIntoTheNextRow) {
  const SelectorCase cases[] = {
      {1, true},  {2, true},   {3, true},    {-1, true}, {-2, true}, {-3, true},  {-5, true},
      {-7, true}, {-11, true}, {-12, false}, {0, false}, {4, false}, {12, false}, {-13, false},
  };
  for (const auto& c : cases) {
    // Refilling before each selector stops an earlier write from passing for one by a selector
    // that should do nothing.
    grid.fill(Cell{'.', 0x07});
    // Starting in column 80 puts "B" in column 1 of the next row, so each writing selector is also
    // tested for wrapping.
    writeTextAt(sys, "AB", 0x1E, c.selector, 2, 80);
    EXPECT_EQ(grid.at(2, 80), (c.writes ? Cell{'A', 0x1E} : Cell{'.', 0x07})) << c.selector;
    EXPECT_EQ(grid.at(3, 1), (c.writes ? Cell{'B', 0x1E} : Cell{'.', 0x07})) << c.selector;
    EXPECT_EQ(grid.at(3, 2).ch, '.') << c.selector;
  }
  EXPECT_EQ(grid.cursorRow(), 1);
  EXPECT_EQ(grid.cursorCol(), 1);
}

TEST_F(Video, CharactersOnlyKeepsAttributesAndTheLastCellDropsTheRest) {
  grid.fill(Cell{' ', 0x4E});
  writeTextAt(sys, "xyz", kCharactersOnly, -7, 5, 10);
  EXPECT_EQ(cols(5, 10, 12), "xyz");
  EXPECT_EQ(grid.at(5, 11).attr, 0x4E);
  // Only two cells remain from (25, 79), so "ST" is dropped. It neither scrolls the screen nor
  // wraps round to the top left.
  writeTextAt(sys, "LAST", 0x70, 3, 25, 79);
  EXPECT_EQ(cols(25, 79, 80), "LA");
  EXPECT_EQ(grid.at(1, 1).ch, ' ');
  writeTextAt(sys, "", 0x70, 3, 1, 1);
  EXPECT_EQ(grid.at(1, 1), (Cell{' ', 0x4E}));
}

// Control characters and escape sequences are cells like any other byte.
TEST_F(Video, EveryByteIsStoredAsAGlyph) {
  const std::string bytes = "\x1b[2J\x07\x08\x0a\x0d\x00\x9b\xff";
  const std::string text(bytes.data(), 11);
  writeTextAt(sys, text, 0x07, -7, 4, 1);
  EXPECT_EQ(cols(4, 1, 11), text);
  // Taken as control codes, byte 7 would ring the bell and 8, 10 and 13 would move the cursor.
  EXPECT_EQ(grid.cursorRow(), 1);
  EXPECT_EQ(host.bells, 0);
}

TEST_F(Video, WriteAtCursorLeavesTheCursorAndBalancesThePointer) {
  host.mouse.setInstalled(true);
  host.mouse.reset();
  sys.mousePresent = 0xFF;
  host.mouse.show();
  host.console.locate(7, 79);
  writeTextAtCursor(sys, "abc", 0x2F);
  EXPECT_EQ(cols(7, 79, 80), "ab");
  EXPECT_EQ(grid.at(8, 1), (Cell{'c', 0x2F}));
  EXPECT_EQ(grid.cursorRow(), 7);
  EXPECT_EQ(grid.cursorCol(), 79);
  EXPECT_TRUE(host.mouse.pointerVisible());
  // The pointer was shown once, so a hide without its matching show would leave it invisible. An
  // empty text must keep that balance too.
  writeTextAtCursor(sys, "", 0x2F);
  EXPECT_TRUE(host.mouse.pointerVisible());
  EXPECT_NE(sys.video.videoSegment, 0);
}

TEST_F(Video, PaintThenRestoreGivesBackCharactersAndAttributes) {
  for (int r = 1; r <= 25; ++r) {
    host.console.color(r % 16, r % 8);
    host.console.locate(r, 1);
    host.console.print(std::string(79, static_cast<char>('A' + r)));
  }
  // This is a copy, although grid itself is a reference, so later writes do not change it.
  const CellGrid before = grid;
  std::vector<std::uint16_t> buffer(4 * 6);
  saveScreenArea(sys, 3, 10, 6, 15, buffer);
  EXPECT_EQ(buffer[0], grid.at(3, 10).ch | (grid.at(3, 10).attr << 8));
  // Each word holds the character in its low byte and the attribute in its high byte, row by row.
  // The area is 4 rows of 6 columns, so index 23 is its last cell, (6, 15).
  EXPECT_EQ(buffer[23], grid.at(6, 15).ch | (grid.at(6, 15).attr << 8));
  paintAttributes(sys, 3, 10, 6, 15, 0x08);
  EXPECT_EQ(grid.at(4, 12).attr, 0x08);
  EXPECT_EQ(grid.at(4, 12).ch, before.at(4, 12).ch);
  EXPECT_EQ(grid.at(4, 16).attr, before.at(4, 16).attr);
  writeTextAt(sys, "zz", 0x1F, -7, 5, 14);
  restoreScreenArea(sys, 3, 10, 6, 15, buffer);
  // Comparing the whole grid also catches a paint or restore that strays outside the area.
  for (int i = 0; i < CellGrid::kCells; ++i) EXPECT_EQ(grid.cell(i), before.cell(i)) << i;
}

TEST_F(Video, SaveBeyondTheScreenIsSafe) {
  std::vector<std::uint16_t> buffer(3 * 2, 0xFFFF);
  // Of this 3 by 2 area only (24, 80) and (25, 80) are on the screen; the save and the restore
  // must both cope with the rest.
  saveScreenArea(sys, 24, 80, 26, 81, buffer);
  EXPECT_EQ(buffer[0], grid.at(24, 80).ch | (grid.at(24, 80).attr << 8));
  restoreScreenArea(sys, 24, 80, 26, 81, buffer);
  std::vector<std::uint16_t> tooSmall(1);
  // The area has 25 cells and the buffer one word, so the save has to stop after the first cell.
  saveScreenArea(sys, 1, 1, 5, 5, tooSmall);
  EXPECT_EQ(tooSmall[0], grid.at(1, 1).ch | (grid.at(1, 1).attr << 8));
}

TEST_F(Video, PrintListRowsCutsPadsAndKeepsAttributes) {
  grid.fill(Cell{'#', 0x5A});
  const std::vector<std::string> items = {"spec", "ab", "ABCDEFGHIJKLMNOPQRST", "xyz"};
  host.console.locate(10, 5);
  // Starts at item 1, skipping "spec" at index 0, and prints 4 rows from character 1, each 15
  // wide. Longer items are cut and shorter ones padded, so old text in the field is covered.
  printListRows(sys, items, 1, 4, 1, 15, kCharactersOnly, -1);
  EXPECT_EQ(cols(10, 5, 20), "ab             #");
  EXPECT_EQ(cols(11, 5, 20), "ABCDEFGHIJKLMNO#");
  EXPECT_EQ(cols(12, 5, 20), "xyz            #");
  EXPECT_EQ(cols(13, 5, 20), "               #");  // past the array: blanks
  EXPECT_EQ(grid.at(10, 6).attr, 0x5A);
  EXPECT_EQ(grid.cursorRow(), 10);
  EXPECT_EQ(grid.cursorCol(), 5);
  host.console.locate(15, 1);
  // One row of item 2, from its third character and 4 wide: "CDEF".
  printListRows(sys, items, 2, 1, 3, 4, 0x17, -1);
  EXPECT_EQ(cols(15, 1, 5), "CDEF#");
  EXPECT_EQ(grid.at(15, 1).attr, 0x17);
}

TEST(VideoHelpers, LastNonEmptyIndexAndMinOf) {
  struct Case {
    std::vector<std::string> items;
    int n;
    int expected;
  };
  // Index 0 never counts, so 0 means nothing was found. The search covers items 1 to n, steps over
  // gaps, and is limited to the list's size: n = 9 with two items gives 1.
  const Case cases[] = {
      {{"0", "a", "b", "", ""}, 4, 2},
      {{"0", "", "", "", ""}, 4, 0},
      {{"0", "a"}, 0, 0},
      {{"0", "a", "", "c"}, 3, 3},
      {{"0", "a", "", "c"}, 2, 1},
      {{"0", "a"}, 9, 1},
      {{}, 3, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(lastNonEmptyIndex(c.items, c.n), c.expected) << c.n;
  EXPECT_EQ(minOf(10, 3), 3);
  EXPECT_EQ(minOf(3, 10), 3);
  EXPECT_EQ(minOf(-1, -1), -1);
}

}  // namespace
}  // namespace rm
