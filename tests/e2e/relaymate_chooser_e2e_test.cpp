// SPDX-License-Identifier: MIT
// The real relaymate binary in an 80 x 25 pseudo-terminal: file names that hold control
// characters, escape sequences or bytes that are not text are shown in the file chooser as
// their DOS aliases, and nothing of a name reaches the terminal as a control sequence.

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <set>
#include <string>

#include "e2e/relaymate_home.h"
#include "e2e/vterm_session.h"

namespace rm::e2e {
namespace {

// Host names in the upload directory that a terminal would act on, written raw.
const char* const kHostileNames[] = {
    "\x1b[31mred",       // a colour change
    "\x1b]0;title\x07",  // a window title, ended by a bell
    "new\nline",         // a line feed
    "\x07"
    "bell",  // a bell
    "\x9b"
    "2J.txt",  // a lone C1 control introducer (not UTF-8)
    "\xc2\x9b"
    "31m",              // the same as a UTF-8 C1 character
    "\x01smile",        // a byte the PC draws as a face
    "del\x7f",          // delete
    "caf\xc3\xa9.txt",  // a UTF-8 letter
};

// The characters a DOS name may show: letters, digits, the allowed punctuation, the point.
const std::regex kDosName(R"([A-Z0-9!#$%&'()@^_`{}~.-]{1,12})");

TEST(RelaymateChooserE2eTest, ShowsHostileFileNamesAsGlyphsAndSendsNoneOfThem) {
  RelaymateHome home({.paramLines = standardParam()});
  for (const char* name : kHostileNames) home.writeFile(std::string("UP/") + name, "x");
  home.writeFile("UP/ok.txt", "x");
  const std::size_t files = std::size(kHostileNames) + 1;

  VtermSession s(home.session());
  ASSERT_TRUE(waitForMainMenu(s));
  s.send("B");
  ASSERT_TRUE(s.waitForText(6, "Batch Transfer"));
  s.send("A");                                         // the Lynx upload: the chooser on C:\UP
  const int bottom = 3 + static_cast<int>(files) + 1;  // the window's frame: rows 3 to bottom
  // The chooser's screen may reach the terminal in several writes: wait for all of it (the
  // window's rows and the rows below it cleared of the batch menu) before reading any row.
  ASSERT_TRUE(s.waitFor([&](const VtermSession& v) {
    if (v.rowText(2) != "Press [Esc] when done or [Q] to quit." || textAt(v, bottom, 1, 1) != "╚")
      return false;
    for (int row = 4; row < bottom; ++row) {
      if (textAt(v, row, 16, 1) != "│") return false;
    }
    for (int row = bottom + 1; row <= 25; ++row) {
      if (!v.rowText(row).empty()) return false;
    }
    return true;
  })) << s.screenText();

  EXPECT_EQ(s.rowText(1), "Choose up to 10 files.");
  EXPECT_EQ(s.rowText(2), "Press [Esc] when done or [Q] to quit.");
  EXPECT_EQ(textAt(s, 3, 1, 1), "╔");
  std::set<std::string> shown;
  for (int row = 4; row < bottom; ++row) {
    EXPECT_EQ(textAt(s, row, 1, 1), "║") << "row " << row;
    EXPECT_EQ(textAt(s, row, 16, 1), "│") << "row " << row;
    std::string name = textAt(s, row, 3, 13);
    name.erase(name.find_last_not_of(' ') + 1);
    EXPECT_TRUE(std::regex_match(name, kDosName)) << "row " << row << " shows " << name;
    EXPECT_TRUE(name == "OK.TXT" || name.find('~') != std::string::npos) << name << " is an alias";
    shown.insert(name);
  }
  EXPECT_EQ(shown.size(), files) << "every file once, each on its own row";
  EXPECT_EQ(shown.count("OK.TXT"), 1u);
  for (int row = bottom + 1; row <= 25; ++row) EXPECT_EQ(s.rowText(row), "") << "row " << row;

  // Nothing of a name acted on the terminal: no red, no bell, no title, no control bytes.
  for (int row = 1; row <= 25; ++row) {
    for (int col = 1; col <= 80; ++col) {
      const ScreenCell c = s.cell(row, col);
      for (int colour : {c.pcForeground(), c.pcBackground()}) {
        EXPECT_TRUE(colour != 4 && colour != 12) << "red at row " << row << " col " << col;
      }
    }
  }
  EXPECT_EQ(s.bells(), 0);
  ASSERT_NE(s.rawOutput().find("OK.TXT"), std::string::npos) << "names are sent as they are shown";
  for (const char* name : kHostileNames) EXPECT_EQ(s.rawOutput().find(name), std::string::npos);
  for (const char* bytes : {"\x07", "\x01", "\x7f", "\xc2\x9b", "\x1b]"}) {
    EXPECT_EQ(s.rawOutput().find(bytes), std::string::npos) << "a control byte was sent";
  }

  s.send("q");  // quits the program from the chooser
  EXPECT_TRUE(exitsWith(s, 0));
  EXPECT_EQ(s.bells(), 3);
  EXPECT_TRUE(home.records().empty());
}

}  // namespace
}  // namespace rm::e2e
