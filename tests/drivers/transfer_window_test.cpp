// SPDX-License-Identifier: MIT
// dsz's status screen and result screen, drawn into the cell grid and read back cell by
// cell.

#include "dsz/transfer_window.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace dsz {
namespace {

// The CP437 text of a grid row, trailing blanks dropped.
std::string rowOf(const rm::CellGrid& grid, int row) {
  std::string s;
  for (int col = 1; col <= rm::CellGrid::kCols; ++col) s += static_cast<char>(grid.at(row, col).ch);
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// The number of cells of a row holding the character.
int countOf(const rm::CellGrid& grid, int row, std::uint8_t ch) {
  int n = 0;
  for (int col = 1; col <= rm::CellGrid::kCols; ++col) n += grid.at(row, col).ch == ch ? 1 : 0;
  return n;
}

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

FileResult toSend(const std::string& path, std::uint64_t size) {
  FileResult f;
  f.hostPath = path;
  f.size = size;
  return f;
}

// The last component as the DOS name, with a name that holds controls kept as it is.
std::vector<std::string> dosPathsOf(const std::vector<std::string>& hostPaths) {
  std::vector<std::string> dos;
  for (const std::string& p : hostPaths) dos.push_back("D:\\UP\\" + p.substr(p.rfind('/') + 1));
  return dos;
}

TEST(TransferWindowTest, ShowsTheFileUnderWayItsBytesAndTheBar) {
  TransferProgress p(
      Direction::send, Protocol::zmodem,
      {toSend("/up/A.ZIP", 14), toSend("/up/BIG.BIN", 4000), toSend("/up/t\x1b]0;x\x07", 1)}, "",
      dosPathsOf, 10);
  LrzszMessageReader reader([&](const LrzszMessage& m) { p.apply(m, 12); });
  reader.feed(
      "Sending: A.ZIP\n\rBytes Sent:     14   BPS:1\nSending: BIG.BIN\n"
      "\rBytes Sent:   2000/   4000   BPS:1000 ETA 00:02  \r");
  WindowFacts facts{
      "Zmodem upload", 2, 38400, {"dsz: MobyTurbo is not available; standard Zmodem is used."}};
  rm::CellGrid grid;
  drawTransferWindow(grid, facts, p, 14);

  EXPECT_EQ(grid.at(1, 1).ch, 201);    // ╔
  EXPECT_EQ(grid.at(25, 80).ch, 188);  // ╝
  EXPECT_EQ(grid.at(1, 1).attr, kTransferColours);
  EXPECT_FALSE(grid.cursorVisible());
  EXPECT_TRUE(contains(rowOf(grid, 2), "dsz  Zmodem upload  COM2 at 38400 bps"));
  EXPECT_TRUE(contains(rowOf(grid, 5), "BIG.BIN"));
  EXPECT_TRUE(contains(rowOf(grid, 5), "file 2 of 3"));
  EXPECT_TRUE(contains(rowOf(grid, 6), "4000 bytes"));
  EXPECT_TRUE(contains(rowOf(grid, 7), "2000 bytes"));
  EXPECT_EQ(countOf(grid, 9, 219), 30);  // half of the bar's 60 cells
  EXPECT_TRUE(contains(rowOf(grid, 9), " 50%"));
  EXPECT_TRUE(contains(rowOf(grid, 11), "1000 cps"));  // 2000 bytes in 2 seconds
  EXPECT_TRUE(contains(rowOf(grid, 11), "00:02"));
  EXPECT_TRUE(contains(rowOf(grid, 12), "00:02"));  // 2000 bytes left at 1000 cps
  EXPECT_TRUE(contains(rowOf(grid, 14), "Sending: BIG.BIN"));
  EXPECT_TRUE(contains(rowOf(grid, 15), "MobyTurbo is not available"));
  EXPECT_TRUE(contains(rowOf(grid, 18), "A.ZIP"));  // the files that have ended
  EXPECT_TRUE(contains(rowOf(grid, 18), "complete"));

  // The next file's name holds controls: the grid holds their glyphs' codes, which the
  // renderer shows as glyphs.
  reader.feed("Sending: t\x1b]0;x\x07\n");
  drawTransferWindow(grid, facts, p, 15);
  EXPECT_TRUE(contains(rowOf(grid, 5), "t\x1b]0;x\x07"));
  EXPECT_TRUE(contains(rowOf(grid, 5), "file 3 of 3"));
  EXPECT_TRUE(contains(rowOf(grid, 19), "BIG.BIN"));
}

TEST(TransferWindowTest, BeforeAnyFileItWaitsForTheFarEnd) {
  TransferProgress p(Direction::receive, Protocol::ymodem, {}, "/nowhere", dosPathsOf, 0);
  rm::CellGrid grid;
  drawTransferWindow(grid, WindowFacts{"Ymodem download", 1, 0, {}}, p, 0);
  EXPECT_TRUE(contains(rowOf(grid, 2), "dsz  Ymodem download  COM1"));
  EXPECT_FALSE(contains(rowOf(grid, 2), "bps"));
  EXPECT_TRUE(contains(rowOf(grid, 5), "waiting for the far end"));
  EXPECT_EQ(countOf(grid, 9, 176), 60);
}

TEST(TransferWindowTest, ASendWaitsForTheFarEndBeforeShowingAnyFile) {
  // The last file is empty: before the receiver answers, nothing of it (or of any file) shows.
  TransferProgress p(Direction::send, Protocol::zmodem,
                     {toSend("/up/A.ZIP", 14), toSend("/up/M10.BIN", 0)}, "", dosPathsOf, 10);
  const WindowFacts facts{"Zmodem upload", 2, 38400, {}};
  rm::CellGrid grid;
  drawTransferWindow(grid, facts, p, 40);
  EXPECT_TRUE(contains(rowOf(grid, 5), "waiting for the far end")) << rowOf(grid, 5);
  EXPECT_FALSE(contains(rowOf(grid, 5), "file"));
  EXPECT_FALSE(contains(rowOf(grid, 6), "not known"));
  EXPECT_EQ(countOf(grid, 9, 219), 0);
  EXPECT_TRUE(contains(rowOf(grid, 9), "  0%"));

  // Once the first file has gone, it stays in view until the next begins.
  LrzszMessageReader reader([&](const LrzszMessage& m) { p.apply(m, 41); });
  reader.feed("Sending: A.ZIP\n\rBytes Sent:     14   BPS:1\n");
  drawTransferWindow(grid, facts, p, 42);
  EXPECT_TRUE(contains(rowOf(grid, 5), "A.ZIP"));
  EXPECT_TRUE(contains(rowOf(grid, 5), "file 1 of 2"));
  EXPECT_TRUE(contains(rowOf(grid, 9), "100%"));
}

TEST(TransferWindowTest, OnTwentyFourRowsTheBlankRowUnderTheTitleIsLeftOut) {
  TransferProgress p(Direction::send, Protocol::zmodem,
                     {toSend("/up/A.ZIP", 14), toSend("/up/BIG.BIN", 4000)}, "", dosPathsOf, 10);
  LrzszMessageReader reader([&](const LrzszMessage& m) { p.apply(m, 12); });
  reader.feed("Sending: A.ZIP\n\rBytes Sent:     14   BPS:1\nSending: BIG.BIN\n");
  const WindowFacts facts{"Zmodem upload", 2, 38400, {"dsz: a notice"}};
  rm::CellGrid full, shorter;
  drawTransferWindow(full, facts, p, 14);
  drawTransferWindow(shorter, facts, p, 14, 24);
  EXPECT_EQ(rowOf(full, 4), std::string("\xBA") + std::string(78, ' ') + "\xBA");
  for (int row = 1; row <= 24; ++row) {
    EXPECT_EQ(rowOf(shorter, row), rowOf(full, row < 4 ? row : row + 1)) << "row " << row;
  }
  EXPECT_EQ(rowOf(shorter, 25), "") << "nothing below the window";
  EXPECT_EQ(shorter.at(24, 80).ch, 188);  // ╝
}

TEST(TransferWindowTest, TheResultScreenWrapsLongLinesAndScrollsWhenFull) {
  std::vector<std::string> lines;
  for (int i = 1; i <= 30; ++i) lines.push_back("line " + std::to_string(i));
  lines.push_back(std::string(80, 'a') + "tail");
  lines.push_back(
      "LARGE.BIN          1000 bytes    00:04      250 cps  incomplete, 1000 of 5000 bytes; a "
      "Zmodem recovery resumes it");
  rm::CellGrid grid;
  drawResultScreen(grid, lines);
  // 34 rows were written and the cursor wants one more: the first 10 scrolled away.
  EXPECT_EQ(rowOf(grid, 1), "line 11");
  EXPECT_EQ(rowOf(grid, 20), "line 30");
  EXPECT_EQ(rowOf(grid, 21), std::string(80, 'a'));  // no blank to break at
  EXPECT_EQ(rowOf(grid, 22), "    tail");
  EXPECT_EQ(rowOf(grid, 23),
            "LARGE.BIN          1000 bytes    00:04      250 cps  incomplete, 1000 of 5000");
  EXPECT_EQ(rowOf(grid, 24), "    bytes; a Zmodem recovery resumes it");
  EXPECT_EQ(grid.cursorRow(), 25);
  EXPECT_EQ(grid.cursorCol(), 1);
  EXPECT_TRUE(grid.cursorVisible());
  EXPECT_EQ(grid.at(25, 1).attr, kTransferColours);

  drawResultScreen(grid, {"only"});
  EXPECT_EQ(rowOf(grid, 1), "only");
  EXPECT_EQ(rowOf(grid, 2), "");
  EXPECT_EQ(grid.cursorRow(), 2);
}

}  // namespace
}  // namespace dsz
