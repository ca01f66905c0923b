// SPDX-License-Identifier: MIT
// scripts/run started in a folder of the user's: it runs Relaymate on that folder's param.dat,
// whatever the letter case of its name, and leaves the folder exactly as it was.

#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "e2e/temp_folder.h"
#include "e2e/vterm_session.h"

namespace rm::tools {
namespace {

namespace fs = std::filesystem;

using e2e::namesIn;
using e2e::TempFolder;

std::string readAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class RunScript : public testing::TestWithParam<const char*> {};

TEST_P(RunScript, StartsOnTheFoldersParamDatAndLeavesItAsItWas) {
  TempFolder folder("relaymate-run");
  // Trailing blanks and a comma in quotes: bytes a rewrite would not keep.
  const std::string bytes =
      "2\r\nC:\\RM\r\nC:\\DLX\\ONE  \r\nYES\r\n\"C:\\ULX\\TWO\"\r\nC:\\DZ\r\nYES\r\nC:\\WORK\r\n";
  std::ofstream(folder.path() / GetParam(), std::ios::binary) << bytes;

  e2e::VtermSession::Options options;
  options.binary = std::string(RELAYMATE_SOURCE_DIR) + "/scripts/run";
  options.cwd = folder.path().string();
  options.env = {{"RELAYMATE_BUILD_DIR", RELAYMATE_BUILD_DIR}, {"RELAYMATE_DRIVES", ""}};
  e2e::VtermSession s(options);
  // The build is up to date, so this is the time of a start, with room for a busy machine.
  ASSERT_TRUE(s.waitForText(24, "Press the indicated key for the desired transfer type.", 60000))
      << s.screenText();
  EXPECT_NE(s.rowText(19).find("U/L path= C:\\ULX\\TWO "), std::string::npos) << s.screenText();
  EXPECT_NE(s.rowText(20).find("D/L path= C:\\DLX\\ONE "), std::string::npos) << s.screenText();
  s.send("\x1b");
  const auto status = s.waitExit(10000);
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;

  EXPECT_EQ(namesIn(folder.path()), std::vector<std::string>{GetParam()});
  EXPECT_EQ(readAll(folder.path() / GetParam()), bytes);
}

INSTANTIATE_TEST_SUITE_P(Spellings, RunScript,
                         testing::Values("param.dat", "PARAM.DAT", "Param.Dat"),
                         [](const testing::TestParamInfo<const char*>& spelling) {
                           std::string name = spelling.param;
                           name.erase(name.find('.'), 1);
                           return name;
                         });

// Runs scripts/run with `args` in `cwd` on the demo home `demoDir` up to the main menu, ends
// it with Esc and returns the screen it left.
std::string runDemo(const fs::path& cwd, const fs::path& demoDir, std::vector<std::string> args) {
  e2e::VtermSession::Options options;
  options.binary = std::string(RELAYMATE_SOURCE_DIR) + "/scripts/run";
  options.args = std::move(args);
  options.cwd = cwd.string();
  options.env = {{"RELAYMATE_BUILD_DIR", RELAYMATE_BUILD_DIR},
                 {"RELAYMATE_DEMO_DIR", demoDir.string()},
                 {"RELAYMATE_DRIVES", ""}};
  e2e::VtermSession s(options);
  if (!s.waitForText(24, "Press the indicated key for the desired transfer type.", 60000)) {
    ADD_FAILURE() << "no main menu:\n" << s.screenText();
    return "";
  }
  EXPECT_NE(s.rowText(19).find("U/L path= D:\\UP "), std::string::npos) << s.screenText();
  s.send("\x1b");
  const auto status = s.waitExit(20000);
  EXPECT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << s.screenText();
  return s.screenText();
}

// The demo sets line 7 as asked while its param.dat is as it wrote it, keeps one the user
// edited, and tells at the end where the files of each kind of transfer went.
TEST(RunScriptDemo, SetsLineSevenOnlyInItsOwnParamDatAndTellsWhereFilesWent) {
  TempFolder cwd("relaymate-run");
  TempFolder home("relaymate-run");
  const fs::path param = home.path() / "RM/param.dat";
  const std::string d = home.path().string();

  std::string screen = runDemo(cwd.path(), home.path(), {"--demo-work-dir"});
  EXPECT_EQ(readAll(param),
            "2\r\nD:\\RM\r\nD:\\DL\r\nYES\r\nD:\\UP\r\nD:\\DZ\r\nNO\r\nD:\\WORK\r\n");
  EXPECT_NE(screen.find("Drive D: is " + d + "."), std::string::npos) << screen;
  EXPECT_NE(screen.find("received them:    " + d + "/received/"), std::string::npos) << screen;
  EXPECT_NE(screen.find("Ymodem-G downloads: " + d + "/WORK/"), std::string::npos) << screen;
  EXPECT_NE(screen.find("dsz runs in its work folder D:\\WORK"), std::string::npos) << screen;
  EXPECT_NE(screen.find("log:                        " + d + "/peer.log"), std::string::npos)
      << screen;

  screen = runDemo(cwd.path(), home.path(), {});
  EXPECT_NE(readAll(param).find("\r\nYES\r\nD:\\WORK\r\n"), std::string::npos);
  EXPECT_NE(screen.find("Ymodem-G downloads: " + d + "/DZ/"), std::string::npos) << screen;
  EXPECT_NE(screen.find("not into the D/L path D:\\DL"), std::string::npos) << screen;

  // Edited by the user, and started from the demo home itself: used, never written.
  const std::string edited =
      "2\r\nD:\\RM\r\nD:\\OFFER\r\nYES\r\nD:\\UP\r\nD:\\DZ\r\nYES\r\nD:\\WORK\r\n";
  std::ofstream(param, std::ios::binary) << edited;
  screen = runDemo(home.path() / "RM", home.path(), {"--demo-work-dir"});
  EXPECT_EQ(readAll(param), edited);
  EXPECT_NE(screen.find("not into the D/L path D:\\OFFER"), std::string::npos) << screen;
}

// --help lists the script's own options and ends: nothing is built, no demo made or started.
TEST(RunScriptHelp, ListsItsOwnOptionsAndEnds) {
  TempFolder cwd("relaymate-run");
  TempFolder home("relaymate-run");
  e2e::VtermSession::Options options;
  options.binary = std::string(RELAYMATE_SOURCE_DIR) + "/scripts/run";
  options.args = {"--help"};
  options.cwd = cwd.path().string();
  options.env = {{"RELAYMATE_BUILD_DIR", RELAYMATE_BUILD_DIR},
                 {"RELAYMATE_DEMO_DIR", home.path().string()}};
  e2e::VtermSession s(options);
  const auto status = s.waitExit(10000);
  ASSERT_TRUE(status.has_value()) << s.screenText();
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
  s.pump(100);
  const std::string screen = s.screenText();
  for (const char* option : {"--demo ", "--demo-work-dir", "--demo-speed BPS", "--help"}) {
    EXPECT_NE(screen.find(option), std::string::npos) << option << "\n" << screen;
  }
  EXPECT_EQ(screen.find("Relaymate v2.00"), std::string::npos) << screen;
  EXPECT_TRUE(namesIn(home.path()).empty()) << "no demo was made";
  EXPECT_TRUE(namesIn(cwd.path()).empty());
}

// --demo-speed reaches the demo's line: Relaymate reads the speed from it and passes it on in
// the Super8k command line, which the demo's stand-in shows.
TEST(RunScriptDemo, DemoSpeedSetsTheLineRelaymateReads) {
  TempFolder cwd("relaymate-run");
  TempFolder home("relaymate-run");
  e2e::VtermSession::Options options;
  options.binary = std::string(RELAYMATE_SOURCE_DIR) + "/scripts/run";
  options.args = {"--demo-speed", "2400"};
  options.cwd = cwd.path().string();
  options.env = {{"RELAYMATE_BUILD_DIR", RELAYMATE_BUILD_DIR},
                 {"RELAYMATE_DEMO_DIR", home.path().string()},
                 {"RELAYMATE_DRIVES", ""}};
  e2e::VtermSession s(options);
  ASSERT_TRUE(s.waitForText(24, "Press the indicated key for the desired transfer type.", 60000))
      << s.screenText();
  s.send("S");
  ASSERT_TRUE(s.waitForText(8, "Single Transfer")) << s.screenText();
  s.send("2");
  ASSERT_TRUE(s.waitForText(1, "Filename?")) << s.screenText();
  s.send("DEMO.ZIP\r");
  ASSERT_TRUE(s.waitFor([](const e2e::VtermSession& v) {
    return v.screenText().find("Press any key to end the stand-in") != std::string::npos;
  })) << s.screenText();
  EXPECT_NE(s.screenText().find("    superk p2 s2400 m rs f D:\\DL\\DEMO.ZIP"), std::string::npos)
      << s.screenText();
  s.send("x");
  const auto status = s.waitExit(20000);
  EXPECT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << s.screenText();
}

}  // namespace
}  // namespace rm::tools
