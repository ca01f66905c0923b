// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <filesystem>

#include "host/base/errors.h"
#include "support/session.h"

namespace rm::test {
namespace {

// Work-directory mode: home C:\RM holding dsz.com, work directory as given.
struct WorkDirSession : Session {
  explicit WorkDirSession(const std::string& workDir, const std::string& uploadFlag = "YES")
      : Session({"2", "C:\\RM", "C:\\DL", uploadFlag, "C:\\UP", "C:\\DZ", "NO", workDir}) {
    // dsz is found only as the copy of the home directory's dsz.com.
    std::remove((host.root() + "/BIN/dsz").c_str());
    host.writeFile("RM/dsz.com", "#!/bin/sh\n");
    std::filesystem::permissions(host.root() + "/RM/dsz.com", std::filesystem::perms::owner_exec,
                                 std::filesystem::perm_options::add);
    host.writeFile("UP/a.zip", "a");
    host.writeFile("UP/b.txt", "b");
    host.onProgram = [this](SimHost& h, const std::string& line) {
      runs.push_back({line, h.disk.currentDirectory(h.disk.currentDrive())});
    };
  }
  struct Run {
    std::string line;
    std::string dir;
  };
  std::vector<Run> runs;
};

struct ReceiveCase {
  std::vector<std::string> keys;
  const char* line;
};

class WorkDirReceive : public testing::TestWithParam<ReceiveCase> {};

TEST_P(WorkDirReceive, CopiesRunsInTheWorkDirectoryAndCleansUp) {
  WorkDirSession s("C:\\WORK");
  s.host.typeKeys(GetParam().keys);
  const auto end = s.run();
  ASSERT_EQ(end.exitCode, 0);
  ASSERT_EQ(s.runs.size(), 1u);
  EXPECT_EQ(s.runs[0].line, GetParam().line);
  EXPECT_EQ(s.runs[0].dir, "C:\\WORK");
  EXPECT_FALSE(s.host.fileExists("WORK/dsz.com"));
  EXPECT_TRUE(s.host.fileExists("RM/dsz.com"));
  EXPECT_EQ(s.host.disk.currentDirectory(2), "C:\\RM");
  EXPECT_EQ(s.host.bells, 3);
}

INSTANTIATE_TEST_SUITE_P(Kinds, WorkDirReceive,
                         testing::Values(ReceiveCase{{"b", "4"}, "dsz port 2 rz"},
                                         ReceiveCase{{"b", "7"}, "dsz port 2 rb -g"},
                                         ReceiveCase{{"b", "5"}, "dsz port 2 rz -m"},
                                         ReceiveCase{{"f", "z"}, "dsz port 2 rz -r"},
                                         ReceiveCase{{"f", "Z"}, "dsz port 2 rz -r"}));

TEST(WorkDir, TheCopyIsThereWhileDszRunsAndTheScreenShowsAnEmptyLineFirst) {
  WorkDirSession s("C:\\WORK");
  bool copyThere = false;
  s.host.onProgram = [&](SimHost& h, const std::string&) {
    copyThere = h.fileExists("WORK/dsz.com") && h.readFile("WORK/dsz.com") == "#!/bin/sh\n";
  };
  s.host.typeKeys({"b", "4"});
  ASSERT_EQ(s.run().exitCode, 0);
  EXPECT_TRUE(copyThere);
}

TEST(WorkDir, HomeDirectoryInAnyFormIsNeitherCopiedNorLeft) {
  for (const char* work : {"C:\\RM", "c:\\rm\\", "C:\\RM\\..\\RM", "", "."}) {
    WorkDirSession s(work);
    s.host.typeKeys({"b", "4"});
    if (std::string(work).empty()) s.host.typeLine("");  // the prompt, answered empty
    ASSERT_EQ(s.run().exitCode, 0) << work;
    ASSERT_EQ(s.runs.size(), 1u);
    EXPECT_EQ(s.runs[0].dir, "C:\\RM") << work;
    EXPECT_EQ(s.host.readFile("RM/dsz.com"), "#!/bin/sh\n") << work;
  }
}

TEST(WorkDir, EmptyWorkDirectoryIsAskedFirst) {
  WorkDirSession s("");
  s.host.typeKeys({"b", "7"});
  s.host.typeLine("C:\\WORK");
  ASSERT_EQ(s.run().exitCode, 0);
  EXPECT_EQ(s.runs.at(0).dir, "C:\\WORK");
  EXPECT_EQ(s.program.config.dszWorkDir, "C:\\WORK");
}

TEST(WorkDir, MissingDszComIsReportedThenTheDeleteEndsTheRun) {
  WorkDirSession s("C:\\WORK");
  s.host.writeFile("RM/dsz.com", "");
  std::remove((s.host.root() + "/RM/dsz.com").c_str());
  s.host.typeKeys({"b", "4"});
  const auto end = s.run();
  EXPECT_EQ(end.fatal, "File not found: DSZ.COM (looked in " + s.host.root() + "/WORK)");
  EXPECT_EQ(s.row(2).substr(0, 46), "Error 53 occurred on the source drive or path.");
  EXPECT_EQ(s.host.commandLines.at(0), "dsz port 2 rz");
  EXPECT_EQ(s.row(3).substr(0, 30), "Bad command or file name: dsz ");
}

TEST(WorkDir, SendCopiesChoosesAndCleansUpTheSendDirectory) {
  WorkDirSession s("C:\\WORK");
  bool listComplete = false;
  s.host.onProgram = [&](SimHost& h, const std::string& line) {
    s.runs.push_back({line, h.disk.currentDirectory(2)});
    listComplete = h.readFile("UP/relmat.lst") == "C:\\UP\\A.ZIP \r\nC:\\UP\\B.TXT \r\n" &&
                   h.fileExists("UP/dsz.com");
  };
  s.host.typeKeys({"b", "e", " ", SimHost::extended(80), " ", "\x1b"});
  ASSERT_EQ(s.run().exitCode, 0);
  ASSERT_EQ(s.runs.size(), 1u);
  EXPECT_EQ(s.runs[0].line, "dsz port 2 sz A.ZIP B.TXT ");
  EXPECT_EQ(s.runs[0].dir, "C:\\UP");
  EXPECT_TRUE(listComplete);
  EXPECT_FALSE(s.host.fileExists("UP/dsz.com"));
  EXPECT_FALSE(s.host.fileExists("UP/relmat.lst"));
  EXPECT_EQ(s.host.disk.currentDirectory(2), "C:\\RM");
}

TEST(WorkDir, SendEndingsByKind) {
  const std::pair<const char*, const char*> cases[] = {{"H", "dsz port 2 sb A.ZIP "},
                                                       {"f", "dsz port 2 sz -m A.ZIP "}};
  for (const auto& [key, line] : cases) {
    WorkDirSession s("C:\\WORK");
    s.host.typeKeys({"b", key, " ", "\x1b"});
    ASSERT_EQ(s.run().exitCode, 0);
    EXPECT_EQ(s.runs.at(0).line, line);
  }
}

TEST(WorkDir, SendWithoutUploadPathAsksForIt) {
  WorkDirSession s("C:\\WORK", "NO");
  s.host.typeKeys({"b", "E"});
  s.host.typeLine("C:\\UP");
  s.host.typeKeys({"\x1b"});
  std::string firstRow;
  s.host.onProgram = [&](SimHost& h, const std::string& line) {
    firstRow = rowText(h.grid, 1);
    s.runs.push_back({line, h.disk.currentDirectory(2)});
  };
  ASSERT_EQ(s.run().exitCode, 0);
  EXPECT_EQ(firstRow.substr(0, 55), "What is the pathname for the files you wish to upload? ");
  EXPECT_EQ(s.runs.at(0).line, "dsz port 2 sz ");
  EXPECT_EQ(s.runs.at(0).dir, "C:\\UP");
}

TEST(WorkDir, QuitInTheChooserLeavesNothingBehind) {
  WorkDirSession s("C:\\WORK");
  s.host.typeKeys({"b", "e", "q"});
  ASSERT_EQ(s.run().exitCode, 0);
  EXPECT_TRUE(s.runs.empty());
  EXPECT_FALSE(s.host.fileExists("UP/dsz.com"));
  EXPECT_FALSE(s.host.fileExists("UP/relmat.lst"));
  EXPECT_TRUE(s.host.fileExists("RM/dsz.com"));
  EXPECT_EQ(s.host.disk.currentDirectory(2), "C:\\RM");
  EXPECT_EQ(s.host.bells, 3);
}

TEST(WorkDir, CrashingDriverStillCleansUpAndEndsWithItsSignal) {
  WorkDirSession s("C:\\WORK");
  s.host.writeFile("RM/dsz.com", "#!/bin/sh\nkill -SEGV $$\n");
  s.host.executePrograms = true;
  s.host.typeKeys({"b", "4"});
  EXPECT_EQ(s.run().exitCode, 128 + SIGSEGV);
  EXPECT_FALSE(s.host.fileExists("WORK/dsz.com"));
  EXPECT_EQ(s.host.disk.currentDirectory(2), "C:\\RM");
  EXPECT_NE(s.rowStarting("dsz ended by signal 11 (SIGSEGV)"), 0);
  EXPECT_EQ(s.host.bells, 3);
}

// A signal while dsz runs from a work directory, or in the chooser of a send: the clean-up of
// that moment, then the end by the signal.
TEST(WorkDir, ASignalCleansUpAsTheNormalPathWouldThenEndsTheRun) {
  struct Case {
    const char* name;
    std::vector<std::string> keys;
    bool inChooser;
  };
  const Case cases[] = {
      {"receive", {"b", "4"}, false},
      {"recovery", {"f", "z"}, false},
      {"send", {"b", "e", " ", "\x1b"}, false},
      {"chooser", {"b", "e", " "}, true},
  };
  for (const auto& c : cases) {
    for (const int signo : {SIGTERM, SIGHUP, SIGINT}) {
      WorkDirSession s("C:\\WORK");
      s.host.typeKeys(c.keys);
      bool copyThere = false;
      if (c.inChooser) {
        s.host.onPoll = [&](SimHost& h) {
          if (h.fileExists("UP/relmat.lst") && h.polls > 8) {
            copyThere = h.fileExists("UP/dsz.com");
            throw Terminated{signo};
          }
        };
      } else {
        s.host.onProgram = [&](SimHost& h, const std::string&) {
          copyThere = h.fileExists("WORK/dsz.com") || h.fileExists("UP/dsz.com");
          throw Terminated{signo};
        };
      }
      const auto end = s.run();
      EXPECT_EQ(end.terminatedBy, signo) << c.name;
      EXPECT_TRUE(copyThere) << c.name;
      EXPECT_EQ(s.host.readFile("WORK/dsz.com") + s.host.readFile("UP/dsz.com"), "") << c.name;
      EXPECT_FALSE(s.host.fileExists("WORK/dsz.com")) << c.name;
      EXPECT_FALSE(s.host.fileExists("UP/dsz.com")) << c.name;
      EXPECT_FALSE(s.host.fileExists("UP/relmat.lst")) << c.name;
      EXPECT_TRUE(s.host.fileExists("RM/dsz.com")) << c.name;
      EXPECT_EQ(s.host.disk.currentDirectory(2), "C:\\RM") << c.name;
      EXPECT_EQ(s.host.bells, 0) << c.name;
      EXPECT_EQ(s.host.commandLines.size(), c.inChooser ? 0u : 1u) << c.name << ": no cls";
    }
  }
}

}  // namespace
}  // namespace rm::test
