// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <regex>

#include "support/session.h"

namespace rm::test {
namespace {

// Rows and columns count from 1, as on the screen.
struct Placed {
  int row;
  int col;
  const char* text;
};

// "x" is no menu key, so the run stalls with the menu still drawn, and the checks read that
// screen.
TEST(MainMenu, LaysOutEveryTextInBrightWhiteOnGrey) {
  Session s;
  s.host.typeKeys({"x"});
  EXPECT_TRUE(s.run().stalled);
  const Placed placed[] = {
      {2, 32, "Relaymate v2.00"},
      {3, 20, "The ULTIMATE External Protocol Interface"},
      {8, 32, "\xBA Transfer Types \xBA"},
      {11, 36, "(S)ingle"},
      {13, 36, "(B)atch"},
      {15, 36, "(F)ile Recovery"},
      {17, 35, "(ESC)Exit"},
      {19, 5, "U/L path= C:\\UP"},
      {20, 5, "D/L path= C:\\DL"},
      {24, 13, "Press the indicated key for the desired transfer type."},
  };
  for (const auto& p : placed) {
    const int len = static_cast<int>(std::string(p.text).size());
    // The end column is inclusive: "(S)ingle" has 8 characters and is read from 36 to 36 + 8 - 1 =
    // 43.
    EXPECT_EQ(s.text(p.row, p.col, p.col + len - 1), p.text) << p.row;
    EXPECT_EQ(s.text(p.row, p.col - 1, p.col - 1), p.col - 1 == 1 ? "\xBA" : " ") << p.row;
    for (int c = p.col; c < p.col + len; ++c) EXPECT_EQ(s.attr(p.row, c), 0x7F) << p.row;
  }
  // The title box is a corner, 16 bars and a corner, 18 columns from 32 to 49, the same width as
  // the title row between its two sides.
  EXPECT_EQ(s.text(7, 32, 49), "\xC9" + std::string(16, '\xCD') + "\xBB");
  EXPECT_EQ(s.text(9, 32, 49), "\xC8" + std::string(16, '\xCD') + "\xBC");
  // Frame with dividers on rows 4 and 23, everything else grey.
  EXPECT_EQ(s.text(4, 1, 1), "\xCC");
  EXPECT_EQ(s.text(23, 80, 80), "\xB9");
  EXPECT_EQ(s.text(25, 80, 80), "\xBC");
  for (int r = 1; r <= 25; ++r) {
    // The mask drops the foreground colour, so frame and text may differ in it while each of the
    // 2000 cells must have the grey background.
    for (int c = 1; c <= 80; ++c) ASSERT_EQ(s.attr(r, c) & 0xF0, 0x70) << r << "," << c;
  }
  EXPECT_EQ(s.text(12, 2, 79), std::string(78, ' '));
}

TEST(MainMenu, FreeSpaceLineShowsTheWholeProduct) {
  Session s;
  // An empty entry brings no key, so the menu is drawn and then just waits.
  s.host.typeKeys({""});
  EXPECT_TRUE(s.run().stalled);
  FreeSpace space;
  // Drives count from 1 for A in this call, so 3 is C, the drive of the upload path C:\UP.
  ASSERT_TRUE(s.host.disk.freeSpace(3, space).ok());
  const std::string row = s.text(21, 5, 79);
  std::smatch m;
  ASSERT_TRUE(std::regex_search(row, m, std::regex("^Available Drive Space= (\\d+) bytes +$")))
      << row;
  // Widening the first factor makes the whole product 64 bits wide; 32-bit factors would overflow
  // at 4 GiB.
  const std::uint64_t expected =
      std::uint64_t{space.bytesPerSector} * space.sectorsPerCluster * space.freeClusters;
  // The free space may move a little between the two readings.
  const double shown = std::stod(m[1].str());
  EXPECT_NEAR(shown, static_cast<double>(expected), 64.0 * 1024 * 1024);
}

// The free-space line for file-system figures no test machine has: the whole product of the
// DOS figures, never capped.
TEST(MainMenu, FreeSpaceLineShowsLargeDrivesInFull) {
  // The free space is set as host blocks: 4096 x 40000 gives 163840000. The two largest drives
  // come out a little below that simple product (3 x 2^40 is 3298534883328), because the line is
  // worked out from the DOS figures.
  struct Case {
    std::uint64_t blockSize, freeBlocks;
    const char* shown;
  };
  const Case cases[] = {
      {512, 8 * 1000, "Available Drive Space= 4096000 bytes"},             // 512 x 8 x 1000
      {4096, 40000, "Available Drive Space= 163840000 bytes"},             // past 32767 clusters
      {4096, 3ull << 28, "Available Drive Space= 3298501304320 bytes"},    // 3 TiB, to the cluster
      {4096, 20ull << 28, "Available Drive Space= 21990165442560 bytes"},  // 20 TiB
  };
  for (const auto& c : cases) {
    Session s;
    s.host.disk.setVolumeFigures(VolumeFigures{c.blockSize, c.freeBlocks, c.freeBlocks * 2});
    s.host.typeKeys({""});
    EXPECT_TRUE(s.run().stalled);
    const std::string shown = c.shown;
    // One column more than the text is read, and it must be blank, so an extra digit at the end
    // would be noticed.
    EXPECT_EQ(s.text(21, 5, 4 + static_cast<int>(shown.size()) + 1), shown + " ") << c.freeBlocks;
  }
}

// The flag decides whether the upload path counts: with "NO" the row says "none" although a path
// is given.
struct PathCase {
  const char* fixedFlag;
  const char* uploadPath;
  const char* downloadPath;
  const char* uploadRow;
  const char* downloadRow;
  const char* freeSpacePrefix;
};

class MainMenuPaths : public testing::TestWithParam<PathCase> {};

// The third row depends on the drive of the upload path alone; the download path has no part in
// it.
TEST_P(MainMenuPaths, ShowsPathsAndTheDriveOfTheUploadPath) {
  const auto& p = GetParam();
  Session s({"2", "C:\\RM", p.downloadPath, p.fixedFlag, p.uploadPath, "", "", ""});
  s.host.typeKeys({""});
  EXPECT_TRUE(s.run().stalled);
  EXPECT_EQ(s.text(19, 5, 4 + static_cast<int>(std::string(p.uploadRow).size())), p.uploadRow);
  EXPECT_EQ(s.text(20, 5, 4 + static_cast<int>(std::string(p.downloadRow).size())), p.downloadRow);
  const std::string prefix = p.freeSpacePrefix;
  EXPECT_EQ(s.text(21, 5, 4 + static_cast<int>(prefix.size())), prefix);
}

// The first character of the upload path is taken as its drive and repeated as typed, so q:\files
// gives "q:" and \UP gives "\:". A lower-case c: is still found as a valid drive.
INSTANTIATE_TEST_SUITE_P(Paths, MainMenuPaths,
                         testing::Values(PathCase{"NO", "C:\\UP", "", "U/L path= none",
                                                  "D/L path= none", "Available Drive Space= "},
                                         PathCase{"YES", "Q:\\FILES", "C:\\DL",
                                                  "U/L path= Q:\\FILES", "D/L path= C:\\DL",
                                                  "Q: is an invalid drive   "},
                                         PathCase{"YES", "q:\\files", "", "U/L path= q:\\files",
                                                  "D/L path= none", "q: is an invalid drive"},
                                         PathCase{"YES", "c:\\up", "", "U/L path= c:\\up",
                                                  "D/L path= none", "Available Drive Space= "},
                                         PathCase{"YES", "\\UP", "", "U/L path= \\UP",
                                                  "D/L path= none", "\\: is an invalid drive"}));

TEST(MainMenu, IgnoresOtherKeysAndEndsOnEscWithThreeBellsAndCls) {
  Session s;
  // Enter, Up, F1, Ctrl-C and "q" must all be passed over here, although "q" quits in the file
  // chooser.
  s.host.typeKeys({"x", "\r", SimHost::extended(72), SimHost::extended(59), "\x03", "q"});
  s.host.typeKeys({"\x1b"});
  const auto end = s.run();
  ASSERT_EQ(end.exitCode, 0);
  // The order matters: the three bells ring before the screen is cleared, and no other event may
  // come between.
  const std::vector<std::string> events = {"bell", "bell", "bell", "cmd:cls"};
  EXPECT_EQ(s.host.events, events);
  // cls must leave normal grey on black, a blank screen and the cursor at the top left, so nothing
  // of the menu's colours is left behind.
  EXPECT_EQ(s.host.console.attr(), 0x07);
  for (int r = 1; r <= 25; ++r) EXPECT_EQ(s.row(r), std::string(80, ' '));
  EXPECT_EQ(s.host.grid.cursorRow(), 1);
  EXPECT_EQ(s.host.grid.cursorCol(), 1);
}

TEST(MainMenu, WaitingChangesNothingOnTheScreen) {
  Session s;
  s.host.typeKeys({"", "", "z"});
  std::uint64_t generation = 0;
  int seen = 0;
  s.host.onPoll = [&](SimHost& h) {
    // The first poll comes after the menu is drawn and sets the mark; any later write to the grid
    // would change its generation.
    if (seen++ == 0) {
      generation = h.grid.generation();
    } else {
      EXPECT_EQ(h.grid.generation(), generation);
    }
  };
  EXPECT_TRUE(s.run().stalled);
  // This makes sure that the comparison really ran, at least three times after the first poll.
  EXPECT_GT(seen, 3);
}

}  // namespace
}  // namespace rm::test
