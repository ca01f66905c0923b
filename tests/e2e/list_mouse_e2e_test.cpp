// SPDX-License-Identifier: MIT
// The real relaymate binary in an 80 x 25 pseudo-terminal, given SGR mouse reports as a
// terminal sends them: in the upload file chooser a press selects an entry, a double click
// marks the entry of its first click, the wheel scrolls a list of 60 files and dragging the
// thumb scrolls it.
// And the terminal host's driver model after a driver program had the terminal.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "e2e/relaymate_home.h"
#include "e2e/vterm_session.h"

namespace rm::e2e {
namespace {

// The chooser's window: top line on row 3 from column 1, entries on rows 4 .. 23, text from
// column 3, the mark in column 17, the scroll bar in column 19.
constexpr int kFirstRow = 4;
constexpr int kLastRow = 23;
constexpr int kBarCol = 19;
constexpr int kProbeCol = 10;  // a cell of the highlight bar that the pointer never covers

// SGR mouse reports: a press or release of the left button, motion with it held, motion
// with no button, and a wheel notch.
std::string report(int code, int col, int row, char final = 'M') {
  return "\x1b[<" + std::to_string(code) + ";" + std::to_string(col) + ";" + std::to_string(row) +
         final;
}
std::string press(int col, int row) { return report(0, col, row); }
std::string release(int col, int row) { return report(0, col, row, 'm'); }
std::string drag(int col, int row) { return report(32, col, row); }
std::string hover(int col, int row) { return report(35, col, row); }
std::string wheel(int col, int row) { return report(64, col, row); }
std::string wheelDown(int col, int row) { return report(65, col, row); }

// "F01.TXT" .. "F60.TXT".
std::string fileName(int i) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "F%02d.TXT", i);
  return buf;
}

class ListMouseE2e : public testing::Test {
 protected:
  RelaymateHome home{{.paramLines = standardParam()}};

  void SetUp() override {
    for (int i = 1; i <= 60; ++i) home.writeFile("UP/" + fileName(i), "x");
  }

  // The entry row whose highlight bar is on, 0 when none is.
  int highlightedRow(const VtermSession& s) const {
    for (int row = kFirstRow; row <= kLastRow; ++row) {
      if (s.cell(row, kProbeCol).bg == highlightBg_) return row;
    }
    return 0;
  }
  bool waitForHighlight(VtermSession& s, int row) {
    return s.waitFor([&](const VtermSession& v) { return highlightedRow(v) == row; });
  }
  // True when the pointer is drawn on (row, col): its colours are inverted against the next cell.
  static bool pointerAt(const VtermSession& s, int row, int col) {
    return s.cell(row, col).bg != s.cell(row, col + 1).bg;
  }
  // Moves the pointer with no button held and waits until it is drawn there, which shows that
  // the program has taken in every report sent before.
  bool settle(VtermSession& s, int col, int row) {
    s.send(hover(col, row));
    return s.waitFor([&](const VtermSession& v) { return pointerAt(v, row, col); });
  }
  // The row of the thumb (CP437 8), 0 when none is shown.
  static int thumbRow(const VtermSession& s) {
    for (int row = kFirstRow + 1; row < kLastRow; ++row) {
      if (s.cell(row, kBarCol).ch == U'\u25D8') return row;
    }
    return 0;
  }
  bool waitForFirstShown(VtermSession& s, int entry) {
    return s.waitFor(
        [&](const VtermSession& v) { return textAt(v, kFirstRow, 3, 7) == fileName(entry); });
  }

  int highlightBg_ = -1;
};

TEST_F(ListMouseE2e, PressSelectsDoubleClickMarksAndTheThumbDrags) {
  VtermSession s(home.session());
  ASSERT_TRUE(waitForMainMenu(s));
  s.send("b");
  ASSERT_TRUE(s.waitForText(6, "Batch Transfer"));
  s.send("a");  // the Lynx upload: the chooser on C:\UP
  ASSERT_TRUE(s.waitForText(kLastRow + 1, "╚")) << s.screenText();
  ASSERT_TRUE(s.waitFor([](const VtermSession& v) { return v.mouseMode() != 0; }))
      << "mouse reporting is on once the pointer is shown";
  ASSERT_EQ(textAt(s, kFirstRow, 3, 7), "F01.TXT");
  highlightBg_ = s.cell(kFirstRow, kProbeCol).bg;
  ASSERT_NE(s.cell(kFirstRow + 1, kProbeCol).bg, highlightBg_);
  ASSERT_EQ(thumbRow(s), 5);

  // A press selects the entry under the pointer: F05 on row 8.
  s.send(hover(5, 8));
  s.send(press(5, 8));
  ASSERT_TRUE(waitForHighlight(s, 8)) << s.screenText();
  s.send(release(5, 8));
  ASSERT_TRUE(settle(s, 6, 8));
  EXPECT_EQ(checkMarks(s), 0) << "a single click marks nothing";

  // The second click of a double click lands on F03: F05 is marked, the highlight goes back.
  s.send(press(6, 6));
  ASSERT_TRUE(waitForHighlight(s, 6));
  s.send(release(6, 6));
  ASSERT_TRUE(s.waitFor([](const VtermSession& v) { return textAt(v, 8, 17, 1) == "√"; }))
      << s.screenText();
  EXPECT_EQ(checkMarks(s), 1);
  EXPECT_TRUE(waitForHighlight(s, 8));

  // Two wheel notches down scroll the list by two rows, the highlight staying on F05; two up
  // scroll it back. A notch is no click.
  s.send(wheelDown(6, 10) + wheelDown(6, 10));
  ASSERT_TRUE(waitForFirstShown(s, 3)) << s.screenText();
  EXPECT_TRUE(waitForHighlight(s, 6));
  s.send(wheel(6, 10) + wheel(6, 10));
  ASSERT_TRUE(waitForFirstShown(s, 1)) << s.screenText();
  ASSERT_TRUE(settle(s, 7, 10));
  EXPECT_EQ(checkMarks(s), 1);
  EXPECT_EQ(highlightedRow(s), 8);

  // The thumb, dragged to the last track row, shows the last page; to the first, the first.
  const int thumb = thumbRow(s);
  ASSERT_NE(thumb, 0);
  s.send(hover(kBarCol, thumb));
  s.send(press(kBarCol, thumb));
  s.send(drag(kBarCol, kLastRow - 1));
  ASSERT_TRUE(s.waitFor([](const VtermSession& v) {
    return textAt(v, kLastRow, 3, 7) == "F60.TXT";
  })) << s.screenText();
  EXPECT_TRUE(waitForFirstShown(s, 41));
  EXPECT_TRUE(waitForHighlight(s, kLastRow));
  EXPECT_EQ(thumbRow(s), kLastRow - 1);
  s.send(drag(kBarCol, kFirstRow + 1));
  ASSERT_TRUE(waitForFirstShown(s, 1)) << s.screenText();
  EXPECT_TRUE(waitForHighlight(s, kFirstRow));
  // Halfway: the entry at that point of the list comes to the first row (59 x 3 / 17 -> 11).
  s.send(drag(kBarCol, 8));
  ASSERT_TRUE(waitForFirstShown(s, 11)) << s.screenText();
  EXPECT_EQ(thumbRow(s), 8);
  // Let go one row further down, the move coming with the release: the release below the
  // thumb pages down a window's height, the highlight keeping its row (entry 31, whose thumb
  // row is 17 x 31 / 59 + 5 -> 13).
  s.send(release(kBarCol, 9));
  ASSERT_TRUE(waitForFirstShown(s, 31)) << s.screenText();
  EXPECT_TRUE(waitForHighlight(s, kFirstRow));
  EXPECT_EQ(thumbRow(s), 13);
  ASSERT_TRUE(settle(s, 30, 12)) << "the pointer is free again";
  EXPECT_EQ(textAt(s, kFirstRow, 3, 7), fileName(31));

  // Esc ends the choice: the driver gets the entry the double click marked.
  s.send("\x1b");
  ASSERT_TRUE(waitForRecords(s, home)) << s.screenText();
  const std::string list = home.listSnapshot();
  EXPECT_NE(list.find("F05.TXT"), std::string::npos) << list;
  EXPECT_EQ(list.find("F03.TXT"), std::string::npos) << list;
}

// A button held when a driver program takes the terminal is let go where no report can
// tell (reporting is off meanwhile): afterwards the driver model holds no button, so no press
// timing runs on and the next press counts. Shown by the host's probe program.
TEST(ListMouseHostE2e, AButtonHeldWhileADriverRunsIsUpAfterwards) {
  VtermSession::Options o;
  o.binary = std::string(RELAYMATE_TEST_SUPPORT_DIR) + "/term_probe";
  o.args = {"mouse"};
  o.env = {{"RELAYMATE_PATH", "/bin:/usr/bin"}, {"RELAYMATE_DRIVES", ""}};
  o.cwd = std::filesystem::temp_directory_path().string();
  VtermSession s(o);
  ASSERT_TRUE(s.waitForText(1, "Probe ready"));
  ASSERT_TRUE(s.waitFor([](const VtermSession& v) { return v.mouseMode() != 0; }));
  s.send(report(2, 10, 3));  // the right button goes down and stays
  ASSERT_TRUE(s.waitForText(4, "Mouse 72 16 2")) << s.rowText(4);
  s.send("r");
  ASSERT_TRUE(s.waitForText(7, "Back from the driver")) << s.screenText();
  s.send("x");  // the probe shows the driver's state after each poll that returns
  ASSERT_TRUE(s.waitForText(2, "Key 78")) << s.rowText(2);
  EXPECT_TRUE(s.waitForText(4, "Mouse 72 16 0")) << s.rowText(4);
  s.send("q");
  EXPECT_TRUE(s.waitExit().has_value());
}

}  // namespace
}  // namespace rm::e2e
