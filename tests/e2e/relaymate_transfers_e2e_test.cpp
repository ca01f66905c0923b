// SPDX-License-Identifier: MIT
// The real relaymate binary in an 80 x 25 pseudo-terminal: every key of the batch and
// recovery menus runs its command line through a recording driver, with the list file
// complete and closed when the driver starts; DSZ runs from its work directory leave nothing
// behind.

#include <sys/wait.h>
#include <termios.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/relaymate_home.h"
#include "e2e/vterm_session.h"

namespace rm::e2e {
namespace {

namespace fs = std::filesystem;

// The list file of the files A.ZIP and B.TXT chosen from C:\UP.
constexpr const char* kChosenList = "C:\\UP\\A.ZIP \r\nC:\\UP\\B.TXT \r\n";

// What a key needs before its driver runs.
enum class Before {
  nothing,  // runs at once (directories are all set)
  chooser,  // the file chooser on C:\UP: A.ZIP and B.TXT are marked
  bimodem,  // the Bimodem upload path prompt, answered C:\UP, then the chooser
};

// One row of a menu's command table: its keys (both cases of a letter), and the command line
// for port 2 at 2400 bits per second, home C:\RM, downloads to C:\DL and C:\DZ.
struct TableRow {
  char menu;  // the main-menu key: 'B' batch, 'F' file recovery
  const char* keys;
  Before before;
  const char* cmdline;
  const char* driverDir;    // where the driver runs, under the home folder
  bool backToMenu = false;  // the menu waits for a key again after the driver
};

// The batch menu (dszDirectFlag "YES") and the recovery menu.
const TableRow kDirectTable[] = {
    {'B', "0", Before::nothing, "lynx r /2 /s C:\\DL\\", "RM"},               // Lynx download
    {'B', "aA", Before::chooser, "lynx s /2 /s @relmat.lst", "RM"},           // Lynx upload
    {'B', "1", Before::nothing, "bimodem /b2400 /l2 /d", "RM"},               // Bimodem download
    {'B', "bB", Before::bimodem, "bimodem /b2400 /l2 /uA.ZIP B.TXT ", "RM"},  // Bimodem upload
    {'B', "2", Before::nothing, "superk p2 s2400 m rsb f C:\\DL\\", "RM"},    // Super8k download
    {'B', "cC", Before::chooser, "superk p2 s2400 m ssb f @C:\\RM\\relmat.lst",
     "RM"},                                                                 // Super8k upload
    {'B', "3", Before::nothing, "superk p2 s2400 m rjb f C:\\DL\\", "RM"},  // Jmodem download
    {'B', "dD", Before::chooser, "superk p2 s2400 m sjb f @C:\\RM\\relmat.lst",
     "RM"},                                                                   // Jmodem upload
    {'B', "4", Before::nothing, "dsz port 2 rz C:\\DZ", "RM"},                // Zmodem download
    {'B', "eE", Before::chooser, "dsz port 2 sz @C:\\RM\\relmat.lst", "RM"},  // Zmodem upload
    {'B', "5", Before::nothing, "dsz port 2 rz -m C:\\DZ", "RM"},             // MobyTurbo download
    {'B', "fF", Before::chooser, "dsz port 2 sz -m @C:\\RM\\relmat.lst", "RM"},  // MobyTurbo upload
    {'B', "6", Before::nothing, "puma p2 r C:\\DL\\", "RM"},                     // Puma download
    {'B', "gG", Before::chooser, "puma p2 s @relmat.lst", "RM"},                 // Puma upload
    {'B', "7", Before::nothing, "dsz port 2 rb -g C:\\DZ", "RM"},             // Ymodem-G download
    {'B', "hH", Before::chooser, "dsz port 2 sb @C:\\RM\\relmat.lst", "RM"},  // Ymodem-G upload
    {'B', "8", Before::nothing, "superk p2 s2400 m rmb f C:\\DL\\", "RM"},    // Super8k-G download
    {'B', "iI", Before::chooser, "superk p2 s2400 m smb f @C:\\RM\\relmat.lst",
     "RM"},                                                           // Super8k-G upload
    {'F', "lL", Before::nothing, "lynx r /2 /r /s C:\\DL", "RM"},     // Lynx recovery
    {'F', "zZ", Before::nothing, "dsz port 2 rz -r C:\\DZ", "RM"},    // Zmodem recovery
    {'F', "pP", Before::nothing, "puma p2 r+ r C:\\DL", "RM", true},  // Puma recovery
};

// The DSZ keys with dszDirectFlag "NO": dsz runs from C:\WORK (downloads) or C:\UP (uploads).
const TableRow kWorkDirTable[] = {
    {'B', "4", Before::nothing, "dsz port 2 rz", "WORK"},                 // Zmodem download
    {'B', "5", Before::nothing, "dsz port 2 rz -m", "WORK"},              // MobyTurbo download
    {'B', "7", Before::nothing, "dsz port 2 rb -g", "WORK"},              // Ymodem-G download
    {'B', "eE", Before::chooser, "dsz port 2 sz A.ZIP B.TXT ", "UP"},     // Zmodem upload
    {'B', "fF", Before::chooser, "dsz port 2 sz -m A.ZIP B.TXT ", "UP"},  // MobyTurbo upload
    {'B', "hH", Before::chooser, "dsz port 2 sb A.ZIP B.TXT ", "UP"},     // Ymodem-G upload
    {'F', "zZ", Before::nothing, "dsz port 2 rz -r", "WORK"},             // Zmodem recovery
};

// One key of a table row.
struct KeyCase {
  TableRow row;
  char key;
};

// Shows a case by its menu and key in test output (test discovery reads this text, so it
// holds no backslash).
void PrintTo(const KeyCase& c, std::ostream* out) {
  *out << "menu " << c.row.menu << " key " << c.key;
}

// Every key of every row, each letter in both cases.
std::vector<KeyCase> keyCases(const TableRow* begin, const TableRow* end) {
  std::vector<KeyCase> cases;
  for (const TableRow* row = begin; row != end; ++row) {
    for (const char* k = row->keys; *k; ++k) cases.push_back({*row, *k});
  }
  return cases;
}

// A test name such as "Batch_a" or "Recovery_Z".
std::string caseName(const ::testing::TestParamInfo<KeyCase>& info) {
  return std::string(info.param.row.menu == 'B' ? "Batch_" : "Recovery_") + info.param.key;
}

// The real path of a folder, as a driver's getcwd reports it.
std::string realPath(const std::string& path) { return fs::canonical(path).string(); }

// The bytes of the recording driver program.
std::string recordDriverBytes() {
  std::ifstream in(std::string(RELAYMATE_TEST_SUPPORT_DIR) + "/record_driver", std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Runs one key from the main menu through to the end of the program.
void runKey(RelaymateHome& home, const KeyCase& c) {
  VtermSession s(home.session());
  ASSERT_TRUE(waitForMainMenu(s)) << s.screenText();
  s.send(std::string(1, c.row.menu));
  ASSERT_TRUE(s.waitForText(c.row.menu == 'B' ? 6 : 8,
                            c.row.menu == 'B' ? "Batch Transfer" : "File Recovery"))
      << s.screenText();
  s.send(std::string(1, c.key));
  if (c.row.before == Before::bimodem) {
    ASSERT_TRUE(s.waitForText(1, "What is your default upload path for Bimodem?"))
        << s.screenText();
    s.send("C:\\UP\r");
  }
  if (c.row.before != Before::nothing) {
    ASSERT_TRUE(chooseFirstTwo(s)) << s.screenText();
  }
  ASSERT_TRUE(waitForRecords(s, home)) << s.screenText();
  if (c.row.backToMenu) {
    // The menu's keys act as before: the same key runs the driver again, Esc ends.
    EXPECT_EQ(s.bells(), 0);
    s.send(std::string(1, c.key));
    ASSERT_TRUE(waitForRecords(s, home, 2)) << s.screenText();
    s.send("\x1b");
  }
  EXPECT_TRUE(exitsWith(s, 0)) << s.screenText();
  EXPECT_EQ(s.bells(), 3);
}

class RelaymateTransferTableE2eTest : public ::testing::TestWithParam<KeyCase> {};

TEST_P(RelaymateTransferTableE2eTest, RunsTheCommandLineOfTheTableWithTheListComplete) {
  const KeyCase& c = GetParam();
  RelaymateHome home({.paramLines = standardParam("YES")});
  home.writeFile("UP/a.zip", "zip bytes");
  home.writeFile("UP/b.txt", "text bytes");
  runKey(home, c);
  if (HasFatalFailure()) return;

  const auto records = home.records();
  ASSERT_EQ(records.size(), c.row.backToMenu ? 2u : 1u);
  for (const auto& record : records) {
    EXPECT_EQ(record.cmdline, c.row.cmdline);
    EXPECT_EQ(record.cwd, realPath(home.hostPath(c.row.driverDir)));
  }
  if (c.row.before == Before::nothing) {
    EXPECT_EQ(home.listSnapshot(), "") << "no list file for a download";
  } else {
    EXPECT_EQ(home.listSnapshot(), kChosenList)
        << "the list file is complete when the driver starts";
    EXPECT_EQ(home.listHeldOpen(), "") << "and Relaymate has closed it";
  }
  if (std::string(c.row.cmdline).find("@relmat.lst") != std::string::npos) {
    ASSERT_EQ(records[0].lists.count("relmat.lst"), 1u);
    EXPECT_EQ(records[0].lists.at("relmat.lst"), kChosenList)
        << "read by its bare name where the driver runs";
  }
}

INSTANTIATE_TEST_SUITE_P(Keys, RelaymateTransferTableE2eTest,
                         ::testing::ValuesIn(keyCases(std::begin(kDirectTable),
                                                      std::end(kDirectTable))),
                         caseName);

class RelaymateDszWorkDirE2eTest : public ::testing::TestWithParam<KeyCase> {};

TEST_P(RelaymateDszWorkDirE2eTest, RunsDszFromTheWorkDirectoryAndCleansUp) {
  const KeyCase& c = GetParam();
  // dsz is found only as the copy of the home directory's dsz.com.
  RelaymateHome home({.paramLines = standardParam("NO"),
                      .drivers = {"jmodem", "superk", "lynx", "bimodem", "puma"}});
  const std::string dsz = recordDriverBytes();
  home.writeFile("RM/dsz.com", dsz, 0755);
  home.writeFile("UP/a.zip", "zip bytes");
  home.writeFile("UP/b.txt", "text bytes");
  runKey(home, c);
  if (HasFatalFailure()) return;

  const auto records = home.records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].cmdline, c.row.cmdline);
  EXPECT_EQ(records[0].cwd, realPath(home.hostPath(c.row.driverDir)));
  EXPECT_EQ(home.listFolder("WORK"), std::vector<std::string>{})
      << "no DSZ.COM left in the work directory";
  EXPECT_EQ(home.listFolder("UP"), (std::vector<std::string>{"a.zip", "b.txt"}))
      << "no DSZ.COM or RELMAT.LST left in the send directory";
  EXPECT_EQ(home.readFile("RM/dsz.com"), dsz) << "the home directory's dsz.com is untouched";
  EXPECT_EQ(home.readFile("UP/a.zip"), "zip bytes");
}

INSTANTIATE_TEST_SUITE_P(Keys, RelaymateDszWorkDirE2eTest,
                         ::testing::ValuesIn(keyCases(std::begin(kWorkDirTable),
                                                      std::end(kWorkDirTable))),
                         caseName);

TEST(RelaymateBimodemTypedE2eTest, TypedNamesReachTheCommandLineAndTheList) {
  RelaymateHome home({.paramLines = standardParam("YES")});
  VtermSession s(home.session());
  ASSERT_TRUE(waitForMainMenu(s));
  s.send("B");
  ASSERT_TRUE(s.waitForText(6, "Batch Transfer"));
  s.send("b");
  ASSERT_TRUE(s.waitForText(1, "What is your default upload path for Bimodem?")) << s.screenText();
  s.send("\r");  // no upload path: the names are typed
  const char* const answers[] = {"C:\\UP\\A.ZIP", "C:\\UP\\B.TXT", ""};
  for (int k = 1; k <= 3; ++k) {
    const std::string prompt = "Pathname\\Filename" + std::to_string(k) + "?";
    ASSERT_TRUE(waitForScreen(s, prompt)) << s.screenText();
    s.send(std::string(answers[k - 1]) + "\r");
  }
  ASSERT_TRUE(waitForRecords(s, home)) << s.screenText();
  EXPECT_TRUE(exitsWith(s, 0));

  const auto records = home.records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].cmdline, "bimodem /b2400 /l2 /uC:\\UP\\A.ZIP C:\\UP\\B.TXT ");
  EXPECT_EQ(home.listSnapshot(), "C:\\UP\\A.ZIP\r\nC:\\UP\\B.TXT\r\n");
  EXPECT_EQ(home.listHeldOpen(), "");
}

TEST(RelaymateDszWorkDirPromptE2eTest, AnEmptyWorkDirectoryAnswerRunsDszAtHomeAndKeepsItsDsz) {
  std::vector<std::string> param = standardParam("NO");
  param[7] = "";  // no work directory: it is asked for
  RelaymateHome home(
      {.paramLines = param, .drivers = {"jmodem", "superk", "lynx", "bimodem", "puma"}});
  const std::string dsz = recordDriverBytes();
  home.writeFile("RM/dsz.com", dsz, 0755);
  VtermSession s(home.session());
  ASSERT_TRUE(waitForMainMenu(s));
  s.send("B");
  ASSERT_TRUE(s.waitForText(6, "Batch Transfer"));
  s.send("4");
  ASSERT_TRUE(s.waitForText(1, "Pathname?")) << s.screenText();
  s.send("\r");
  ASSERT_TRUE(waitForRecords(s, home)) << s.screenText();
  EXPECT_TRUE(exitsWith(s, 0));

  const auto records = home.records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].cmdline, "dsz port 2 rz");
  EXPECT_EQ(records[0].cwd, realPath(home.hostPath("RM")));
  EXPECT_EQ(home.readFile("RM/dsz.com"), dsz) << "never copied onto itself, never deleted";
}

// A work-directory run that goes wrong, and how it ends.
struct WorkDirFailure {
  const char* name;
  const char* key;      // in the batch menu
  const char* homeDsz;  // the home directory's dsz.com: "" = none, "record" = the recorder
  bool quitInChooser;   // Q in the file chooser of an upload
  const char* shown;    // lines the screen shows before the end ("" = none looked for)
  int exitCode;
};

// Shows the case by its name in test output.
void PrintTo(const WorkDirFailure& c, std::ostream* out) { *out << c.name; }

// The test name of a failure case.
std::string failureName(const ::testing::TestParamInfo<WorkDirFailure>& param) {
  return param.param.name;
}

class RelaymateDszWorkDirFailureE2eTest : public ::testing::TestWithParam<WorkDirFailure> {};

TEST_P(RelaymateDszWorkDirFailureE2eTest, LeavesNoCopyOrListBehind) {
  const WorkDirFailure& c = GetParam();
  RelaymateHome home({.paramLines = standardParam("NO"),
                      .drivers = {"jmodem", "superk", "lynx", "bimodem", "puma"}});
  const std::string dsz = std::string(c.homeDsz) == "record" ? recordDriverBytes() : c.homeDsz;
  if (!dsz.empty()) home.writeFile("RM/dsz.com", dsz, 0755);
  home.writeFile("UP/a.zip", "zip bytes");
  home.writeFile("UP/b.txt", "text bytes");

  VtermSession s(home.session());
  ASSERT_TRUE(waitForMainMenu(s));
  s.send("B");
  ASSERT_TRUE(s.waitForText(6, "Batch Transfer"));
  s.send(c.key);
  if (c.quitInChooser) {
    ASSERT_TRUE(waitForScreen(s, "Choose up to")) << s.screenText();
    s.send("q");
  }
  if (*c.shown) {
    ASSERT_TRUE(waitForScreen(s, c.shown)) << s.screenText();
  }
  if (c.exitCode != 0) {
    ASSERT_TRUE(hitAnyKey(s)) << s.screenText();
  }
  const auto status = s.waitExit();
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == c.exitCode) << *status;
  EXPECT_TRUE(s.ttyModes().c_lflag & ICANON) << "the terminal is given back";

  EXPECT_TRUE(home.records().empty());
  EXPECT_EQ(home.listFolder("WORK"), std::vector<std::string>{});
  EXPECT_EQ(home.listFolder("UP"), (std::vector<std::string>{"a.zip", "b.txt"}));
  EXPECT_EQ(home.readFile("RM/dsz.com"), dsz) << "the home directory's dsz.com is untouched";
}

INSTANTIATE_TEST_SUITE_P(
    Failures, RelaymateDszWorkDirFailureE2eTest,
    ::testing::Values(
        // The driver dies of a signal: the clean-up follows all the same, then the end by
        // the driver's signal.
        WorkDirFailure{"DriverCrashes", "4", "#!/bin/sh\nkill -SEGV $$\n", false,
                       "dsz ended by signal 11 (SIGSEGV)", 139},
        // Q in the chooser of a send from C:\UP: the copy and the list file are deleted.
        WorkDirFailure{"QuitInChooser", "E", "record", true, "", 0},
        // No dsz.com at home: the copy fails, dsz is missing, and the delete of the copy that
        // is not there ends the run through the fatal path.
        WorkDirFailure{"NoDszAtHome", "4", "", false,
                       "\nError 53 occurred on the source drive or path.\nBad command or file "
                       "name: dsz (looked in",
                       1}),
    failureName);

}  // namespace
}  // namespace rm::e2e
