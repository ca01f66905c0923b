// SPDX-License-Identifier: MIT
// The real relaymate binary in an 80 x 25 pseudo-terminal: the main menu cell for cell and
// colour for colour, its two ends, the start-up failures, and the single transfers run
// through recording drivers found on Relaymate's own search path.

#include <sys/statvfs.h>
#include <sys/wait.h>
#include <termios.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <regex>
#include <string>

#include "e2e/relaymate_home.h"
#include "e2e/vterm_session.h"

namespace rm::e2e {
namespace {

namespace fs = std::filesystem;

constexpr int kWhite = 15;
constexpr int kGrey = 7;

// The test name of a case: its `name` field.
template <class Case>
std::string nameOf(const ::testing::TestParamInfo<Case>& param) {
  return param.param.name;
}

// Shows a case by its name in test output.
template <class Case>
void printCase(const Case& c, std::ostream* out) {
  *out << c.name;
}

// The real path of a folder, as a driver's getcwd reports it.
std::string realPath(const std::string& path) { return fs::canonical(path).string(); }

// Texts of the main menu and where they start.
const struct {
  int row;
  int col;
  const char* text;
} kMainMenuTexts[] = {
    {1, 1, "╔"},                                          // frame: top left corner
    {1, 80, "╗"},                                         // top right corner
    {25, 1, "╚"},                                         // bottom left corner
    {25, 80, "╝"},                                        // bottom right corner
    {4, 1, "╠══"},                                        // upper divider, left end
    {4, 79, "═╣"},                                        // upper divider, right end
    {23, 1, "╠══"},                                       // lower divider, left end
    {12, 1, "║"},                                         // left side bar
    {12, 80, "║"},                                        // right side bar
    {2, 32, "Relaymate v2.00"},                           // title, centred
    {3, 20, "The ULTIMATE External Protocol Interface"},  // subtitle, centred
    {7, 32, "╔════════════════╗"},                        // title box: top
    {8, 32, "║ Transfer Types ║"},                        // title box: title line
    {9, 32, "╚════════════════╝"},                        // title box: bottom
    {11, 36, "(S)ingle"},                                 // centred item
    {13, 36, "(B)atch"},                                  // centred item
    {15, 36, "(F)ile Recovery"},                          // aligned with the two above
    {17, 35, "(ESC)Exit"},                                // centred item
    {19, 5, "U/L path= C:\\UP"},                          // the fixed upload directory
    {20, 5, "D/L path= C:\\DL"},                          // the download directory
    {24, 13, "Press the indicated key for the desired transfer type."},  // bottom hint
};

TEST(RelaymateMainMenuE2eTest, DrawsTheMenuCellForCellAndEscEndsWithThreeBells) {
  RelaymateHome home({.paramLines = standardParam()});
  VtermSession s(home.session());
  ASSERT_TRUE(waitForMainMenu(s)) << s.screenText();
  for (const auto& t : kMainMenuTexts) {
    EXPECT_EQ(textAt(s, t.row, t.col, cellsOf(t.text)), t.text)
        << "row " << t.row << " col " << t.col;
  }
  EXPECT_EQ(s.rowText(5), "║" + std::string(78, ' ') + "║") << "nothing else on an empty row";
  const std::string freeSpace = s.rowText(21).substr(std::string("║").size() + 3);
  std::smatch figure;
  ASSERT_TRUE(
      std::regex_match(freeSpace, figure, std::regex(R"(Available Drive Space= (\d+) bytes *║)")))
      << freeSpace;
  // The whole figure, to within a cluster of what the host reports (other tests write too).
  struct statvfs fsInfo {};
  ASSERT_EQ(::statvfs(home.hostPath("UP").c_str(), &fsInfo), 0);
  const double hostFree =
      static_cast<double>(fsInfo.f_bavail) * static_cast<double>(fsInfo.f_frsize);
  EXPECT_NEAR(std::stod(figure[1].str()), hostFree, hostFree / 1000 + 1e6) << freeSpace;
  // Bright white on light grey everywhere; blank cells are grey on grey.
  for (int row = 1; row <= 25; ++row) {
    for (int col = 1; col <= 80; ++col) {
      const ScreenCell c = s.cell(row, col);
      ASSERT_EQ(c.pcBackground(), kGrey) << "row " << row << " col " << col;
      if (c.ch != U' ') {
        ASSERT_EQ(c.pcForeground(), kWhite) << "row " << row << " col " << col;
      }
    }
  }
  EXPECT_EQ(s.bells(), 0);

  s.send("\x1b");
  EXPECT_TRUE(exitsWith(s, 0));
  EXPECT_EQ(s.bells(), 3);
  for (int row = 1; row <= 25; ++row)
    EXPECT_EQ(s.rowText(row), "") << "row " << row << " is cleared";
  EXPECT_TRUE(home.records().empty()) << "no driver ran";
}

TEST(RelaymateMainMenuE2eTest, IgnoresKeysWithoutAMeaning) {
  RelaymateHome home({.paramLines = standardParam()});
  VtermSession s(home.session());
  ASSERT_TRUE(waitForMainMenu(s));
  const auto screenWithoutFreeSpace = [](const VtermSession& v) {
    std::string text;
    for (int row = 1; row <= 25; ++row) text += row == 21 ? "\n" : v.rowText(row) + "\n";
    return text;
  };
  const std::string before = screenWithoutFreeSpace(s);
  s.send("x1\r\x1b[A\x1b[15~");  // a letter, a digit, Enter, Up, F5
  s.send("S");                   // then a key that does something, to know the others were read
  ASSERT_TRUE(s.waitForText(8, "Single Transfer")) << s.screenText();
  s.send(" ");
  EXPECT_TRUE(s.waitFor([&](const VtermSession& v) { return screenWithoutFreeSpace(v) == before; }))
      << "the space bar draws the main menu afresh:\n"
      << s.screenText();
  s.send("\x1b");
  EXPECT_TRUE(exitsWith(s, 0));
}

// A start-up failure and the message that names it.
struct StartFailure {
  const char* name;
  std::vector<std::string> paramLines;  // none: no param.dat at all
  const char* message;
};

// Shows the case by its name in test output.
void PrintTo(const StartFailure& c, std::ostream* out) { printCase(c, out); }

class RelaymateStartFailureE2eTest : public ::testing::TestWithParam<StartFailure> {};

TEST_P(RelaymateStartFailureE2eTest, ShowsTheFailureLegiblyAndEndsAfterAKey) {
  RelaymateHome home({.paramLines = GetParam().paramLines});
  VtermSession s(home.session());
  ASSERT_TRUE(waitForScreen(s, "Hit any key to return to system")) << s.screenText();
  s.send("x");
  const auto status = s.waitExit();
  ASSERT_TRUE(status.has_value());
  ASSERT_TRUE(WIFEXITED(*status));
  EXPECT_NE(WEXITSTATUS(*status), 0);

  // Still on the terminal after the end, in colours that can be read.
  int messageRow = 0;
  int hintRow = 0;
  for (int row = 1; row <= 25; ++row) {
    if (s.rowText(row).find(GetParam().message) != std::string::npos) messageRow = row;
    if (s.rowText(row).find("Hit any key to return to system") != std::string::npos) hintRow = row;
  }
  ASSERT_NE(messageRow, 0) << s.screenText();
  // Right below the message, which a long folder name may carry onto a second row.
  ASSERT_TRUE(hintRow == messageRow + 1 || hintRow == messageRow + 2) << s.screenText();
  for (int row : {messageRow, hintRow}) {
    const auto col = static_cast<int>(s.rowText(row).find_first_not_of(' ')) + 1;
    const ScreenCell c = s.cell(row, col);
    EXPECT_NE(c.pcForeground() == -1 ? 7 : c.pcForeground(),
              c.pcBackground() == -1 ? 0 : c.pcBackground())
        << "row " << row << " is legible";
  }
  EXPECT_EQ(s.screenText().find("Relaymate v2.00"), std::string::npos) << "no menu was shown";
}

INSTANTIATE_TEST_SUITE_P(
    Failures, RelaymateStartFailureE2eTest,
    ::testing::Values(
        // No param.dat in the home directory.
        StartFailure{"NoParamDat", {}, "File not found: param.dat (looked in /"},
        // Seven items where eight are needed.
        StartFailure{"SevenItems",
                     {"2", "C:\\RM", "C:\\DL", "YES", "C:\\UP", "C:\\DZ", "YES"},
                     "Input past end of file: param.dat holds 7 of its 8 items"}),
    nameOf<StartFailure>);

// A single-menu key, the line speed of port 2's device, and the command line it runs.
struct SingleCase {
  const char* name;
  const char* key;
  speed_t speed;
  const char* cmdline;
  int bells;  // three after Super8k, none after Jmodem
};

// Shows the case by its name in test output.
void PrintTo(const SingleCase& c, std::ostream* out) { printCase(c, out); }

class RelaymateSingleMenuE2eTest : public ::testing::TestWithParam<SingleCase> {};

TEST_P(RelaymateSingleMenuE2eTest, RunsTheDriverWithTheCommandLineOfTheTable) {
  const SingleCase& c = GetParam();
  RelaymateHome home({.paramLines = standardParam(), .portSpeed = c.speed});
  VtermSession s(home.session());
  ASSERT_TRUE(waitForMainMenu(s));
  s.send("S");
  ASSERT_TRUE(s.waitForText(8, "Single Transfer")) << s.screenText();
  s.send(c.key);
  ASSERT_TRUE(s.waitForText(1, "Filename?")) << s.screenText();
  EXPECT_EQ(s.cell(1, 1).pcForeground(), kWhite);
  EXPECT_EQ(s.cell(1, 1).pcBackground(), 0);
  s.send("DATA.ZIP\r");
  ASSERT_TRUE(waitForRecords(s, home)) << s.screenText();
  EXPECT_TRUE(exitsWith(s, 0));
  EXPECT_EQ(s.bells(), c.bells);

  const auto records = home.records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].cmdline, c.cmdline);
  EXPECT_EQ(records[0].cwd, realPath(home.hostPath("RM")));
  EXPECT_TRUE(records[0].sigintDefault);
  EXPECT_TRUE(records[0].sigquitDefault);
  EXPECT_EQ(records[0].mask, "empty");
}

INSTANTIATE_TEST_SUITE_P(
    Keys, RelaymateSingleMenuE2eTest,
    ::testing::Values(
        // Jmodem download and upload: no speed, no bells.
        SingleCase{"Key1", "1", B2400, "jmodem r2 C:\\DL\\DATA.ZIP", 0},
        SingleCase{"KeyLowerA", "a", B2400, "jmodem s2 C:\\DL\\DATA.ZIP", 0},
        SingleCase{"KeyUpperA", "A", B2400, "jmodem s2 C:\\DL\\DATA.ZIP", 0},
        // Super8k download and upload.
        SingleCase{"Key2", "2", B2400, "superk p2 s2400 m rs f C:\\DL\\DATA.ZIP", 3},
        SingleCase{"KeyLowerB", "b", B2400, "superk p2 s2400 m ss f C:\\DL\\DATA.ZIP", 3},
        SingleCase{"KeyUpperB", "B", B2400, "superk p2 s2400 m ss f C:\\DL\\DATA.ZIP", 3},
        // Super8k-G download and upload.
        SingleCase{"Key3", "3", B2400, "superk p2 s2400 m rm f C:\\DL\\DATA.ZIP", 3},
        SingleCase{"KeyLowerC", "c", B2400, "superk p2 s2400 m sm f C:\\DL\\DATA.ZIP", 3},
        SingleCase{"KeyUpperC", "C", B2400, "superk p2 s2400 m sm f C:\\DL\\DATA.ZIP", 3},
        // The speed comes from the device: 9600 is known, 19200 is not.
        SingleCase{"Key2At9600", "2", B9600, "superk p2 s9600 m rs f C:\\DL\\DATA.ZIP", 3},
        SingleCase{"Key2At19200", "2", B19200, "superk p2 s m rs f C:\\DL\\DATA.ZIP", 3}),
    nameOf<SingleCase>);

TEST(RelaymateDriverRunE2eTest, ShellSyntaxInAFileNameReachesTheDriverAsPlainWords) {
  RelaymateHome home({.paramLines = standardParam()});
  home.writeFile("RM/x", "must survive");
  VtermSession s(home.session());
  ASSERT_TRUE(waitForMainMenu(s));
  s.send("S");
  ASSERT_TRUE(s.waitForText(8, "Single Transfer"));
  s.send("2");
  ASSERT_TRUE(s.waitForText(1, "Filename?"));
  s.send("a; rm -rf x $(touch y) `touch z` | tee w > v\r");
  ASSERT_TRUE(waitForRecords(s, home)) << s.screenText();
  EXPECT_TRUE(exitsWith(s, 0));

  const auto records = home.records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].cmdline,
            "superk p2 s2400 m rs f C:\\DL\\a; rm -rf x $(touch y) `touch z` | tee w > v");
  const std::vector<std::string> words = {"p2", "s2400", "m",   "rs",      "f",  "C:\\DL\\a;",
                                          "rm", "-rf",   "x",   "$(touch", "y)", "`touch",
                                          "z`", "|",     "tee", "w",       ">",  "v"};
  ASSERT_EQ(records[0].argv.size(), words.size() + 1);
  EXPECT_EQ(std::vector<std::string>(records[0].argv.begin() + 1, records[0].argv.end()), words);
  EXPECT_EQ(home.readFile("RM/x"), "must survive");
  for (const char* made : {"y", "z", "w", "v"}) EXPECT_FALSE(home.existsAnywhere(made)) << made;
}

// Where a program called lynx is, besides the user's PATH and the home directory.
struct LynxCase {
  const char* name;
  bool onSearchPath;  // a recording lynx on RELAYMATE_PATH
};

// Shows the case by its name in test output.
void PrintTo(const LynxCase& c, std::ostream* out) { printCase(c, out); }

class RelaymateDriverSearchE2eTest : public ::testing::TestWithParam<LynxCase> {};

TEST_P(RelaymateDriverSearchE2eTest, NeverStartsALynxFromPathOrABareNameInTheHomeDirectory) {
  std::vector<std::string> drivers = {"jmodem", "superk", "bimodem", "dsz", "puma"};
  if (GetParam().onSearchPath) drivers.push_back("lynx");
  RelaymateHome home({.paramLines = standardParam(), .drivers = drivers});
  const auto marker = [&](const char* name) {
    return "#!/bin/sh\ntouch '" + home.hostPath(name) + "'\n";
  };
  home.writeFile("USERBIN/lynx", marker("STARTED-FROM-PATH"),
                 0755);  // a web browser on the user's PATH
  home.writeFile("RM/lynx", marker("STARTED-FROM-HOME"),
                 0755);  // a bare name a transfer left behind
  const char* path = std::getenv("PATH");
  VtermSession s(
      home.session({{"PATH", home.hostPath("USERBIN") + ":" + (path ? path : "/usr/bin:/bin")}}));
  ASSERT_TRUE(waitForMainMenu(s));
  s.send("B");
  ASSERT_TRUE(s.waitForText(6, "Batch Transfer")) << s.screenText();
  s.send("0");
  if (GetParam().onSearchPath) {
    ASSERT_TRUE(waitForRecords(s, home)) << s.screenText();
  } else {
    ASSERT_TRUE(hitAnyKey(s)) << s.screenText();
  }
  // A lynx found nowhere is said and ends the run with 127.
  EXPECT_TRUE(exitsWith(s, GetParam().onSearchPath ? 0 : 127));
  EXPECT_EQ(s.bells(), 3);

  const auto records = home.records();
  if (GetParam().onSearchPath) {
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].cmdline, "lynx r /2 /s C:\\DL\\");
  } else {
    EXPECT_TRUE(records.empty()) << "no driver ran";
    EXPECT_NE(
        s.screenText().find(
            "Bad command or file name: lynx (looked in the current folder and in RELAYMATE_PA"),
        std::string::npos)
        << s.screenText();
  }
  for (const auto& name : home.listFolder(""))
    EXPECT_EQ(name.rfind("STARTED", 0), std::string::npos) << name;
}

INSTANTIATE_TEST_SUITE_P(Cases, RelaymateDriverSearchE2eTest,
                         ::testing::Values(
                             // The search path's lynx is the one that runs.
                             LynxCase{"OnSearchPath", true},
                             // Without one, no lynx runs at all.
                             LynxCase{"NotOnSearchPath", false}),
                         nameOf<LynxCase>);

}  // namespace
}  // namespace rm::e2e
