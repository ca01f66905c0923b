// SPDX-License-Identifier: MIT
// The demo (scripts/demo) as a newcomer meets it, in an 80 x 25 pseudo-terminal: every key of
// every menu ends visibly, with a real transfer over the demo's line (the dsz keys) or the
// screen of the demo's stand-in for a driver the project does not ship; and the line carries
// bytes at the speed it names, so that dsz's window is seen working.

#include <sys/wait.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "e2e/relaymate_home.h"
#include "e2e/temp_folder.h"
#include "e2e/vterm_session.h"

namespace rm::e2e {
namespace {

namespace fs = std::filesystem;

// A fresh demo home, removed at the end.
class DemoHome {
 public:
  const fs::path& path() const { return folder_.path(); }
  // The names in a folder of the demo home, sorted; none when it is missing.
  std::vector<std::string> names(const std::string& folder) const {
    return namesIn(path() / folder);
  }

  // scripts/demo on this home, with `args`.
  VtermSession::Options session(std::vector<std::string> args = {}) const {
    VtermSession::Options o;
    o.binary = std::string(RELAYMATE_SOURCE_DIR) + "/scripts/demo";
    o.args = std::move(args);
    o.env = {{"RELAYMATE_BUILD_DIR", RELAYMATE_BUILD_DIR},
             {"RELAYMATE_DEMO_DIR", path().string()},
             {"RELAYMATE_DRIVES", ""}};
    return o;
  }

 private:
  TempFolder folder_{"relaymate-demo"};
};

// What a key needs before its driver runs.
enum class Before {
  nothing,   // runs at once (the demo's directories are all set)
  fileName,  // the single menus' "Filename" prompt, answered DEMO.ZIP
  chooser,   // the file chooser on D:\UP: its first two files are marked
  bimodem,   // the Bimodem upload path prompt, answered D:\UP, then the chooser
};

// How a key's run shows.
enum class Shows {
  standIn,   // the stand-in's screen with the command line
  transfer,  // dsz's window, a real transfer with the demo's peer
};

struct DemoKey {
  char menu;  // the main-menu key
  char key;
  Before before;
  Shows shows;
  const char* driver;       // the stand-in's name; the window's title for dsz
  const char* cmdline;      // what the stand-in shows (up to its end)
  bool backToMenu = false;  // the menu waits for its keys again after the driver
};

// Every protocol key of the three menus, with the demo's param.dat: port 2 at 9600 bit/s,
// home D:\RM, downloads to D:\DL and D:\DZ, the fixed upload folder D:\UP.
const DemoKey kDemoKeys[] = {
    {'S', '1', Before::fileName, Shows::standIn, "jmodem", "jmodem r2 D:\\DL\\DEMO.ZIP"},
    {'S', 'A', Before::fileName, Shows::standIn, "jmodem", "jmodem s2 D:\\DL\\DEMO.ZIP"},
    {'S', '2', Before::fileName, Shows::standIn, "superk",
     "superk p2 s9600 m rs f D:\\DL\\DEMO.ZIP"},
    {'S', 'B', Before::fileName, Shows::standIn, "superk",
     "superk p2 s9600 m ss f D:\\DL\\DEMO.ZIP"},
    {'S', '3', Before::fileName, Shows::standIn, "superk",
     "superk p2 s9600 m rm f D:\\DL\\DEMO.ZIP"},
    {'S', 'C', Before::fileName, Shows::standIn, "superk",
     "superk p2 s9600 m sm f D:\\DL\\DEMO.ZIP"},
    {'B', '0', Before::nothing, Shows::standIn, "lynx", "lynx r /2 /s D:\\DL\\"},
    {'B', 'A', Before::chooser, Shows::standIn, "lynx", "lynx s /2 /s @relmat.lst"},
    {'B', '1', Before::nothing, Shows::standIn, "bimodem", "bimodem /b9600 /l2 /d"},
    {'B', 'B', Before::bimodem, Shows::standIn, "bimodem", "bimodem /b9600 /l2 /u"},
    {'B', '2', Before::nothing, Shows::standIn, "superk", "superk p2 s9600 m rsb f D:\\DL\\"},
    {'B', 'C', Before::chooser, Shows::standIn, "superk",
     "superk p2 s9600 m ssb f @D:\\RM\\relmat.lst"},
    {'B', '3', Before::nothing, Shows::standIn, "superk", "superk p2 s9600 m rjb f D:\\DL\\"},
    {'B', 'D', Before::chooser, Shows::standIn, "superk",
     "superk p2 s9600 m sjb f @D:\\RM\\relmat.lst"},
    {'B', '4', Before::nothing, Shows::transfer, "Zmodem download", ""},
    {'B', 'E', Before::chooser, Shows::transfer, "Zmodem upload", ""},
    {'B', '5', Before::nothing, Shows::transfer, "Zmodem download", ""},
    {'B', 'F', Before::chooser, Shows::transfer, "Zmodem upload", ""},
    {'B', '6', Before::nothing, Shows::standIn, "puma", "puma p2 r D:\\DL\\"},
    {'B', 'G', Before::chooser, Shows::standIn, "puma", "puma p2 s @relmat.lst"},
    {'B', '7', Before::nothing, Shows::transfer, "Ymodem download", ""},
    {'B', 'H', Before::chooser, Shows::transfer, "Ymodem upload", ""},
    {'B', '8', Before::nothing, Shows::standIn, "superk", "superk p2 s9600 m rmb f D:\\DL\\"},
    {'B', 'I', Before::chooser, Shows::standIn, "superk",
     "superk p2 s9600 m smb f @D:\\RM\\relmat.lst"},
    {'F', 'L', Before::nothing, Shows::standIn, "lynx", "lynx r /2 /r /s D:\\DL"},
    {'F', 'P', Before::nothing, Shows::standIn, "puma", "puma p2 r+ r D:\\DL", true},
    {'F', 'Z', Before::nothing, Shows::transfer, "Zmodem recovery download", ""},
};

// Shows a case by its menu and key in test output (test discovery reads this text, so it
// holds no backslash).
void PrintTo(const DemoKey& c, std::ostream* out) { *out << "menu " << c.menu << " key " << c.key; }

// A test name such as "Batch_A" or "Recovery_Z".
std::string keyName(const ::testing::TestParamInfo<DemoKey>& info) {
  const char menu = info.param.menu;
  return std::string(menu == 'S'   ? "Single_"
                     : menu == 'B' ? "Batch_"
                                   : "Recovery_") +
         info.param.key;
}

// The title row of each menu and its text.
bool waitForMenu(VtermSession& s, char menu) {
  if (menu == 'S') return s.waitForText(8, "Single Transfer", 20000);
  if (menu == 'B') return s.waitForText(6, "Batch Transfer", 20000);
  return s.waitForText(8, "File Recovery", 20000);
}

// The demo's start, up to the main menu: a build tree that is up to date starts at once,
// with room for a busy machine.
bool waitForDemoMenu(VtermSession& s) {
  return s.waitForText(24, "Press the indicated key for the desired transfer type.", 60000);
}

// Answers what the key asks before its driver runs.
void answerBefore(VtermSession& s, Before before) {
  if (before == Before::fileName) {
    ASSERT_TRUE(s.waitForText(1, "Filename?")) << s.screenText();
    s.send("DEMO.ZIP\r");
  }
  if (before == Before::bimodem) {
    ASSERT_TRUE(s.waitForText(1, "What is your default upload path for Bimodem?"))
        << s.screenText();
    s.send("D:\\UP\r");
  }
  if (before == Before::chooser || before == Before::bimodem) {
    ASSERT_TRUE(chooseFirstTwo(s)) << s.screenText();
  }
}

// The stand-in's screen: what it is, the command line, the list file's two lines; a key
// ends it.
void expectStandIn(VtermSession& s, const DemoKey& c) {
  ASSERT_TRUE(waitForScreen(s, "Press any key to end the stand-in", 20000)) << s.screenText();
  const std::string screen = s.screenText();
  EXPECT_NE(screen.find("the demo's stand-in for the " + std::string(c.driver) + " driver"),
            std::string::npos)
      << screen;
  EXPECT_NE(screen.find("    " + std::string(c.cmdline)), std::string::npos) << screen;
  if (std::string(c.cmdline).find('@') != std::string::npos) {
    EXPECT_NE(screen.find("relmat.lst, 2 lines:\n    D:\\UP\\"), std::string::npos) << screen;
  }
  s.send("x");
  if (c.backToMenu) {
    // Back at the recovery menu's key wait, on the stand-in's screen: Esc ends.
    ASSERT_TRUE(waitForScreen(s, "The stand-in has ended.")) << s.screenText();
    s.send("\x1b");
  }
}

// dsz's window over the demo's line, then the transfer's result lines.
void expectTransfer(VtermSession& s, const DemoKey& c) {
  ASSERT_TRUE(s.waitForText(2, "dsz  " + std::string(c.driver) + "  COM2 at 9600 bps", 20000))
      << s.screenText();
  ASSERT_TRUE(waitForScreen(s, "The demo has ended.", 90000)) << s.screenText();
}

class DemoKeyE2eTest : public ::testing::TestWithParam<DemoKey> {};

TEST_P(DemoKeyE2eTest, EndsVisiblyWithATransferOrTheStandInsScreen) {
  const DemoKey& c = GetParam();
  DemoHome home;
  VtermSession s(home.session());
  ASSERT_TRUE(waitForDemoMenu(s)) << s.screenText();
  s.send(std::string(1, c.menu));
  ASSERT_TRUE(waitForMenu(s, c.menu)) << s.screenText();
  s.send(std::string(1, c.key));
  answerBefore(s, c.before);
  if (HasFatalFailure()) return;
  if (c.shows == Shows::standIn) {
    expectStandIn(s, c);
  } else {
    expectTransfer(s, c);
  }
  if (HasFatalFailure()) return;
  EXPECT_TRUE(exitsWith(s, 0, 20000)) << s.screenText();
  EXPECT_NE(s.screenText().find("The demo has ended."), std::string::npos) << s.screenText();

  if (c.shows == Shows::transfer && c.before == Before::chooser) {
    EXPECT_EQ(home.names("received").size(), 2u) << "the two files chosen reached the peer";
  } else if (c.shows == Shows::transfer) {
    EXPECT_EQ(home.names("DZ"), (std::vector<std::string>{"random.bin", "welcome.txt"}));
  } else {
    EXPECT_TRUE(home.names("received").empty());
    EXPECT_TRUE(home.names("DL").empty()) << "a stand-in moves no file";
  }
}

INSTANTIATE_TEST_SUITE_P(Keys, DemoKeyE2eTest, ::testing::ValuesIn(kDemoKeys), keyName);

// The demo with param.dat line 7 NO: dsz is copied into D:\WORK and runs there, over the
// same line; a download lands in the work folder, an upload reaches the peer.
class DemoWorkDirE2eTest : public ::testing::TestWithParam<char> {};

TEST_P(DemoWorkDirE2eTest, DszRunsFromTheWorkFolderOverTheLine) {
  const bool upload = GetParam() == 'E';
  DemoHome home;
  VtermSession s(home.session({"--demo-work-dir"}));
  ASSERT_TRUE(waitForDemoMenu(s)) << s.screenText();
  s.send("B");
  ASSERT_TRUE(waitForMenu(s, 'B')) << s.screenText();
  s.send(std::string(1, GetParam()));
  if (upload) {
    // The list's first entry is DSZ.COM, copied into the send folder for the run: the next
    // two are marked instead.
    ASSERT_TRUE(waitForScreen(s, "Choose up to")) << s.screenText();
    for (int marks = 1; marks <= 2; ++marks) {
      s.send("\x1b[B ");
      ASSERT_TRUE(s.waitFor([&](const VtermSession& v) { return checkMarks(v) == marks; }))
          << s.screenText();
    }
    s.send("\x1b");
  }
  const std::string title =
      upload ? "dsz  Zmodem upload  COM2 at 9600 bps" : "dsz  Zmodem download  COM2 at 9600 bps";
  ASSERT_TRUE(s.waitForText(2, title, 20000)) << s.screenText();
  EXPECT_TRUE(exitsWith(s, 0, 90000)) << s.screenText();
  if (upload) {
    EXPECT_EQ(home.names("received").size(), 2u);
  } else {
    EXPECT_EQ(home.names("WORK"), (std::vector<std::string>{"random.bin", "welcome.txt"}));
  }
  EXPECT_TRUE(home.names("DZ").empty());
}

INSTANTIATE_TEST_SUITE_P(Keys, DemoWorkDirE2eTest, ::testing::Values('4', 'E'),
                         [](const ::testing::TestParamInfo<char>& key) {
                           return std::string(key.param == 'E' ? "Upload" : "Download");
                         });

// Space goes back to the main menu from each menu, and Esc ends the demo from every menu.
TEST(DemoMenusE2eTest, SpaceGoesBackAndEscEndsFromEveryMenu) {
  for (const char menu : {'S', 'B', 'F', 'M'}) {
    SCOPED_TRACE(std::string("menu ") + menu);
    DemoHome home;
    VtermSession s(home.session());
    ASSERT_TRUE(waitForDemoMenu(s)) << s.screenText();
    if (menu != 'M') {
      s.send(std::string(1, menu));
      ASSERT_TRUE(waitForMenu(s, menu)) << s.screenText();
      s.send(" ");
      ASSERT_TRUE(s.waitFor([](const VtermSession& v) {
        return v.rowText(24).find("Press the indicated key for the desired transfer type.") !=
               std::string::npos;
      })) << s.screenText();
      s.send(std::string(1, menu));
      ASSERT_TRUE(waitForMenu(s, menu)) << s.screenText();
    }
    s.send("\x1b");
    EXPECT_TRUE(exitsWith(s, 0, 20000)) << s.screenText();
    EXPECT_NE(s.screenText().find("The demo has ended."), std::string::npos) << s.screenText();
  }
}

// Seconds on the monotonic clock.
double now() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// A Zmodem download over the demo's line takes the time its speed gives: the window stays
// for seconds, and its bar, cps and time left are seen moving.
TEST(DemoLineE2eTest, ZmodemDownloadShowsTheWindowWorking) {
  DemoHome home;
  VtermSession s(home.session());
  ASSERT_TRUE(waitForDemoMenu(s)) << s.screenText();
  s.send("B");
  ASSERT_TRUE(waitForMenu(s, 'B')) << s.screenText();
  s.send("4");
  ASSERT_TRUE(s.waitForText(24, "Ctrl+C cancels the transfer", 20000)) << s.screenText();
  const double shown = now();

  // Watches the window until it is gone; what it saw of the bar, the cps and the time left.
  bool partBar = false, cps = false, left = false;
  const bool gone = s.waitFor(
      [&](const VtermSession& v) {
        if (v.rowText(24).find("Ctrl+C cancels the transfer") == std::string::npos) return true;
        const std::string bar = v.rowText(9);
        const auto percent = bar.rfind('%');
        if (percent != std::string::npos && percent >= 3) {
          const int p = std::atoi(bar.substr(percent - 3, 3).c_str());
          partBar = partBar || (p > 0 && p < 100);
        }
        const std::string speed = v.rowText(11);
        const auto at = speed.find(" cps");
        if (at != std::string::npos) {
          const long value = std::atol(speed.substr(speed.rfind(' ', at - 1) + 1).c_str());
          cps = cps || (value > 0 && value <= 960);
        }
        const std::string leftRow = v.rowText(12);
        left = left || (leftRow.find("Left") != std::string::npos &&
                        leftRow.find("--:--") == std::string::npos &&
                        leftRow.find("00:00") == std::string::npos);
        return false;
      },
      90000);
  const double seconds = now() - shown;
  ASSERT_TRUE(gone) << s.screenText();
  EXPECT_GE(seconds, 2.0) << "the window was shown for " << seconds << " s";
  EXPECT_TRUE(partBar) << "the bar was seen between 0 and 100%";
  EXPECT_TRUE(cps) << "a cps figure the line can carry was seen";
  EXPECT_TRUE(left) << "a time left was seen";
  EXPECT_TRUE(exitsWith(s, 0, 20000)) << s.screenText();
}

// The line's speed is the one asked for: dsz reads it from the line and names it.
TEST(DemoLineE2eTest, DemoSpeedSetsTheLine) {
  DemoHome home;
  VtermSession s(home.session({"--demo-speed", "19200"}));
  ASSERT_TRUE(waitForDemoMenu(s)) << s.screenText();
  s.send("B");
  ASSERT_TRUE(waitForMenu(s, 'B')) << s.screenText();
  s.send("4");
  ASSERT_TRUE(s.waitForText(2, "dsz  Zmodem download  COM2 at 19200 bps", 20000)) << s.screenText();
  EXPECT_TRUE(exitsWith(s, 0, 90000)) << s.screenText();
  EXPECT_EQ(home.names("DZ"), (std::vector<std::string>{"random.bin", "welcome.txt"}));
}

// A speed no serial line has is refused before anything starts.
TEST(DemoLineE2eTest, RefusesASpeedNoLineHas) {
  DemoHome home;
  VtermSession s(home.session({"--demo-speed", "12345"}));
  ASSERT_TRUE(waitForScreen(s, "--demo-speed 12345 is no serial line speed")) << s.screenText();
  EXPECT_TRUE(exitsWith(s, 2)) << s.screenText();
  EXPECT_TRUE(home.names("").empty()) << "nothing was made";
}

}  // namespace
}  // namespace rm::e2e
