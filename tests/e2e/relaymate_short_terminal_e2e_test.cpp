// SPDX-License-Identifier: MIT
// The real relaymate binary on terminals of 80 x 24 and 80 x 25: every menu, a prompt and
// the file chooser show all of their text at both heights (on 24 rows one row without text
// is left out), and a terminal too small for either still lets the user leave.

#include <signal.h>
#include <sys/wait.h>
#include <termios.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "e2e/relaymate_home.h"
#include "e2e/vterm_session.h"

namespace rm::e2e {
namespace {

// A text the user must see, where the 25-row screen has it.
struct Shown {
  int row;
  int col;
  const char* text;
};

// The frame and title every menu shares.
const std::vector<Shown> kHeader = {{1, 1, "╔"},
                                    {2, 32, "Relaymate v2.00"},
                                    {3, 20, "The ULTIMATE External Protocol Interface"},
                                    {4, 1, "╠"},
                                    {23, 1, "╠"},
                                    {25, 1, "╚"},
                                    {25, 80, "╝"}};

struct ScreenCase {
  const char* name;
  std::vector<std::string> param;  // param.dat
  std::string keys;                // from the main menu
  int leftOut;                     // the row a 24-row terminal does not show
  bool full;                       // every row holds text: the top one scrolls away
  std::vector<Shown> texts;        // some of its own texts (the menus' layouts are tested
                                   // in full elsewhere), besides the header for the menus
  bool menu;
};

std::vector<std::string> withoutDownloadPath() {
  auto p = standardParam();
  p[2] = "";
  return p;
}

const ScreenCase kScreens[] = {
    {"MainMenu",
     standardParam(),
     "",
     22,
     false,
     {{8, 32, "║ Transfer Types ║"},
      {17, 35, "(ESC)Exit"},
      {21, 5, "Available Drive"},
      {24, 13, "Press the indicated key for the desired transfer type."}},
     true},
    {"SingleMenu",
     standardParam(),
     "S",
     22,
     false,
     {{8, 31, "║ Single Transfer ║"},
      {15, 42, "(C)Super8k-G Upload"},
      {19, 29, "(SPACE) Previous Menu"},
      {24, 15, "Press the indicated key for the desired protocol."}},
     true},
    {"BatchMenu",
     standardParam(),
     "B",
     22,
     false,
     {{6, 32, "║ Batch Transfer ║"},
      {17, 44, "(I)Super8k-G Upload"},
      {20, 29, "(SPACE) Previous Menu"},
      {24, 15, "Press the indicated key for the desired protocol."}},
     true},
    {"RecoveryMenu",
     standardParam(),
     "F",
     22,
     false,
     {{8, 32, "║ File Recovery ║"},
      {16, 32, "(Z)modem Download"},
      {19, 29, "(SPACE) Previous Menu"},
      {24, 15, "Press the indicated key for the desired protocol."}},
     true},
    // The download directory asked for before a single transfer, a line being typed.
    {"Prompt", withoutDownloadPath(), "S1abc", 25, false, {{1, 1, "Pathname? abc"}}, false},
    // The Bimodem upload's own prompt, over the batch menu cleared.
    {"BimodemPrompt",
     standardParam(),
     "BbC:\\UP",
     25,
     false,
     {{1, 1, "What is your default upload path for Bimodem? C:\\UP"}},
     false},
    // A start-up failure: no param.dat.
    {"StartFailure",
     {},
     "",
     25,
     false,
     {{1, 1, "File not found: param.dat"}, {2, 1, "Hit any key to return to system"}},
     false},
    // The same prompt answered wrongly twelve times: the screen is full, the prompt on its
    // last row, and the 24 rows show the last 24 lines.
    {"PromptOnAFullScreen",
     withoutDownloadPath(),
     "S1" +
         [] {
           std::string wrong;
           for (int i = 0; i < 12; ++i) wrong += "a,b\r";
           return wrong;
         }() +
         "xyz",
     1,
     true,
     {{24, 1, "Redo from start"}, {25, 1, "Pathname? xyz"}},
     false},
};

void PrintTo(const ScreenCase& c, std::ostream* out) { *out << c.name; }

// The screen's rows, what differs from run to run taken out: the free-space figure (other
// tests write meanwhile) and the home's folder.
std::vector<std::string> rowsOf(const VtermSession& s, int rows) {
  std::vector<std::string> out;
  for (int row = 1; row <= rows; ++row) {
    std::string text = s.rowText(row);
    for (const char* varies : {"Space= ", "(looked in "}) {
      const auto at = text.find(varies);
      if (at != std::string::npos) text.erase(at);
    }
    out.push_back(text);
  }
  return out;
}

// The case's texts and, for a menu, the header, each where the 25-row screen has it: on 24
// rows, one row higher below the row left out.
bool showsItsTexts(const ScreenCase& c, const VtermSession& v, int rows) {
  auto at = [&](const Shown& t) {
    const int row = rows < 25 && t.row > c.leftOut ? t.row - 1 : t.row;
    return textAt(v, row, t.col, cellsOf(t.text)) == t.text;
  };
  if (c.menu && !std::all_of(kHeader.begin(), kHeader.end(), at)) return false;
  return std::all_of(c.texts.begin(), c.texts.end(), at);
}

// Starts Relaymate on a terminal of `rows` rows, brings it to the case's screen and waits
// until the screen shows the case's texts and, when given, exactly the rows `expected`; the
// rows as the screen shows them then.
std::vector<std::string> screenAt(const ScreenCase& c, int rows,
                                  const std::vector<std::string>& expected = {}) {
  RelaymateHome home({.paramLines = c.param});
  auto options = home.session();
  options.rows = rows;
  VtermSession s(options);
  if (!c.param.empty()) {
    EXPECT_TRUE(waitForScreen(s, "Press the indicated key for the desired transfer type."))
        << s.screenText();
  }
  s.send(c.keys);
  EXPECT_TRUE(s.waitFor([&](const VtermSession& v) {
    return showsItsTexts(c, v, rows) && (expected.empty() || rowsOf(v, rows) == expected);
  })) << rows
      << " rows:\n"
      << s.screenText();
  return rowsOf(s, rows);
}

class RelaymateScreenHeightE2eTest : public ::testing::TestWithParam<ScreenCase> {};

// At 25 rows the case's texts stand where they belong; at 24 rows the screen is the 25-row
// screen without the one row the README names, which holds no text.
TEST_P(RelaymateScreenHeightE2eTest, ShowsEveryTextAtBothHeights) {
  const ScreenCase& c = GetParam();
  const auto full = screenAt(c, 25);
  ASSERT_EQ(full.size(), 25u);
  if (!c.full) {
    const std::string left = full[static_cast<std::size_t>(c.leftOut - 1)];
    EXPECT_EQ(left.find_first_not_of(" ║│"), std::string::npos)
        << "the row left out holds text: " << left;
  }
  std::vector<std::string> expected = full;
  expected.erase(expected.begin() + (c.leftOut - 1));
  EXPECT_EQ(screenAt(c, 24, expected), expected);
}

INSTANTIATE_TEST_SUITE_P(Screens, RelaymateScreenHeightE2eTest, ::testing::ValuesIn(kScreens),
                         [](const ::testing::TestParamInfo<ScreenCase>& p) {
                           return std::string(p.param.name);
                         });

// The file chooser with 40 files: the instructions and the whole window, its frame and both
// arrows of its scroll bar, at both heights; on 24 rows the window ends a row higher.
TEST(RelaymateChooserHeightE2eTest, ShowsTheInstructionsAndTheWholeWindowAtBothHeights) {
  for (const int rows : {25, 24}) {
    RelaymateHome home({.paramLines = standardParam()});
    for (int i = 0; i < 40; ++i) {
      home.writeFile("UP/f" + std::string(i < 10 ? "0" : "") + std::to_string(i) + ".txt", "x");
    }
    auto options = home.session();
    options.rows = rows;
    VtermSession s(options);
    ASSERT_TRUE(waitForScreen(s, "(B)atch")) << s.screenText();
    s.send("B");
    ASSERT_TRUE(waitForScreen(s, "(A)Lynx Upload")) << s.screenText();
    s.send("A");
    const int bottom = rows - 1;  // the window's lower frame line
    ASSERT_TRUE(s.waitFor([&](const VtermSession& v) {
      return textAt(v, bottom, 1, 1) == "╚" && textAt(v, bottom - 1, 19, 1) == "↓";
    })) << rows
        << " rows:\n"
        << s.screenText();
    EXPECT_EQ(s.rowText(1), "Choose up to 10 files.") << rows;
    EXPECT_EQ(s.rowText(2), "Press [Esc] when done or [Q] to quit.") << rows;
    EXPECT_EQ(
        textAt(s, 3, 1, 19), "╔" +
                                 [] {
                                   std::string bar;
                                   for (int i = 0; i < 17; ++i) bar += "═";
                                   return bar;
                                 }() +
                                 "╗")
        << rows;
    EXPECT_EQ(textAt(s, 4, 19, 1), "↑") << rows;
    for (int row = 4; row < bottom; ++row) {
      const std::string name =
          "F" + std::string(row - 4 < 10 ? "0" : "") + std::to_string(row - 4) + ".TXT";
      EXPECT_EQ(textAt(s, row, 1, 2 + static_cast<int>(name.size())), "║ " + name)
          << rows << " rows, row " << row;
    }
    EXPECT_EQ(s.rowText(rows).find_first_not_of(' '), std::string::npos)
        << "below the window only its shadow: " << s.rowText(rows);

    // A click on the eighth row selects the file shown there, and Space marks it.
    const int highlight = s.cell(4, 10).bg;
    s.send("\x1b[<0;5;8M");
    EXPECT_TRUE(s.waitFor([&](const VtermSession& v) { return v.cell(8, 10).bg == highlight; }))
        << rows << " rows:\n"
        << s.screenText();
    s.send("\x1b[<0;5;8m ");
    EXPECT_TRUE(s.waitFor([](const VtermSession& v) { return textAt(v, 8, 17, 1) == "√"; }))
        << rows << " rows:\n"
        << s.screenText();
    // End shows the last file on the window's last row.
    s.send("\x1b[F");
    EXPECT_TRUE(s.waitFor([&](const VtermSession& v) {
      return textAt(v, bottom - 1, 3, 7) == "F39.TXT";
    })) << rows
        << " rows:\n"
        << s.screenText();
    s.send("q");
    EXPECT_TRUE(exitsWith(s, 0)) << rows;
  }
}

bool restored(const termios& t) {
  return (t.c_lflag & ICANON) && (t.c_lflag & ECHO) && (t.c_lflag & ISIG);
}

// A terminal too small even for 24 rows shows a notice that names the keys that still work:
// Esc at the main menu ends the run as at full size, Ctrl+C ends it anywhere; every other key
// rings the bell and does nothing.
TEST(RelaymateTooSmallE2eTest, EscAtTheMainMenuEndsTheRunAsAtFullSize) {
  RelaymateHome home({.paramLines = standardParam()});
  auto options = home.session();
  options.rows = 20;
  options.cols = 70;
  VtermSession s(options);
  ASSERT_TRUE(waitForScreen(s, "Esc or Ctrl+C")) << s.screenText();
  EXPECT_NE(s.screenText().find("Please enlarge the terminal to 80 x 24 (it is 70 x 20)."),
            std::string::npos)
      << s.screenText();
  s.send("B");  // the batch menu, unseen: refused
  ASSERT_TRUE(s.waitFor([](const VtermSession& v) { return v.bells() == 1; }));
  s.send("\x1b");
  EXPECT_TRUE(exitsWith(s, 0));
  EXPECT_EQ(s.bells(), 4) << "the refused key's bell and the closing three";
  EXPECT_EQ(s.screenText().find_first_not_of('\n'), std::string::npos)
      << "cleared, as at full size:\n"
      << s.screenText();
  EXPECT_TRUE(restored(s.ttyModes()));
  EXPECT_TRUE(home.records().empty());
}

TEST(RelaymateTooSmallE2eTest, CtrlCEndsTheRunAnywhereAndEscOnlyAtTheMainMenu) {
  RelaymateHome home({.paramLines = standardParam()});
  VtermSession s(home.session());
  ASSERT_TRUE(waitForMainMenu(s)) << s.screenText();
  s.send("B");
  ASSERT_TRUE(waitForScreen(s, "(A)Lynx Upload")) << s.screenText();
  s.resize(23, 80);
  ASSERT_TRUE(waitForScreen(s, "(it is 80 x 23). Ctrl+C ends the")) << s.screenText();
  EXPECT_EQ(s.screenText().find("Esc"), std::string::npos) << s.screenText();
  s.send("\x1b");  // ends the batch menu at full size, not here
  ASSERT_TRUE(s.waitFor([](const VtermSession& v) { return v.bells() == 1; }));

  // Back to 24 rows: the batch menu again, its keys working.
  s.resize(24, 80);
  ASSERT_TRUE(waitForScreen(s, "(A)Lynx Upload")) << s.screenText();
  s.send(" ");
  ASSERT_TRUE(s.waitForText(23, "Press the indicated key for the desired transfer type."))
      << s.screenText();

  s.resize(10, 40);
  ASSERT_TRUE(waitForScreen(s, "Esc or Ctrl+C ends")) << s.screenText();
  s.send("\x03");
  const auto status = s.waitExit();
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGINT) << *status;
  EXPECT_TRUE(restored(s.ttyModes()));
  EXPECT_EQ(s.bells(), 1);
}

}  // namespace
}  // namespace rm::e2e
