// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <optional>

#include "host/base/errors.h"
#include "host/disk/disk_names.h"
#include "support/session.h"

namespace rm::test {
namespace {

// Work-directory mode: home C:\RM holding dsz.com, work directory as given.
struct WorkDirSession : Session {
  // The seventh setting, "NO", turns work-directory mode on. The fourth is the upload flag: with
  // "NO" the C:\UP that follows it is not used and a send must ask for its path.
  explicit WorkDirSession(const std::string& workDir, const std::string& uploadFlag = "YES")
      : Session({"2", "C:\\RM", "C:\\DL", uploadFlag, "C:\\UP", "C:\\DZ", "NO", workDir}) {
    // dsz is found only as the copy of the home directory's dsz.com.
    std::remove((host.root() + "/BIN/dsz").c_str());
    // The text doubles as a mark: tests compare it to tell which node's dsz.com was copied and
    // whether the home file is still whole.
    host.writeFile("RM/dsz.com", "#!/bin/sh\n");
    std::filesystem::permissions(host.root() + "/RM/dsz.com", std::filesystem::perms::owner_exec,
                                 std::filesystem::perm_options::add);
    host.writeFile("UP/a.zip", "a");
    host.writeFile("UP/b.txt", "b");
    // The directory has to be noted while dsz runs, since the session is back in C:\RM afterwards.
    // A test that sets its own onProgram replaces this recorder and must add to runs itself if it
    // checks them. The hook holds this, so the session must stay where it was built.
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

// Keys are counted from the main menu, so the first one picks the batch or the recovery menu and
// the second the protocol.
struct ReceiveCase {
  std::vector<std::string> keys;
  const char* line;
};

class WorkDirReceive : public testing::TestWithParam<ReceiveCase> {};

// A receive copies dsz.com from home to the work directory, changes there, runs, deletes the copy
// and changes back. The command line names no directory because dsz is started in the one that is
// to receive the files.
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
  // Drives count from 0 for A here, so 2 is C.
  EXPECT_EQ(s.host.disk.currentDirectory(2), "C:\\RM");
  EXPECT_EQ(s.host.bells, 3);
}

// These are the lines of the batch and recovery menus without their C:\DZ: "dsz port 2 rz C:\DZ"
// becomes "dsz port 2 rz".
INSTANTIATE_TEST_SUITE_P(Kinds, WorkDirReceive,
                         testing::Values(ReceiveCase{{"b", "4"}, "dsz port 2 rz"},
                                         ReceiveCase{{"b", "7"}, "dsz port 2 rb -g"},
                                         ReceiveCase{{"b", "5"}, "dsz port 2 rz -m"},
                                         ReceiveCase{{"f", "z"}, "dsz port 2 rz -r"},
                                         ReceiveCase{{"f", "Z"}, "dsz port 2 rz -r"}));

TEST(WorkDir, TheCopyIsThereWhileDszRunsAndTheScreenShowsAnEmptyLineFirst) {
  WorkDirSession s("C:\\WORK");
  bool copyThere = false;
  // The copy lives only as long as the driver runs, so it is looked at from the hook and the
  // result kept for after run().
  s.host.onProgram = [&](SimHost& h, const std::string&) {
    copyThere = h.fileExists("WORK/dsz.com") && h.readFile("WORK/dsz.com") == "#!/bin/sh\n";
  };
  s.host.typeKeys({"b", "4"});
  ASSERT_EQ(s.run().exitCode, 0);
  EXPECT_TRUE(copyThere);
}

TEST(WorkDir, HomeDirectoryInAnyFormIsNeitherCopiedNorLeft) {
  // Every entry comes down to C:\RM: another letter case, a closing backslash, a detour through
  // "..", an empty answer, and "." while home is the current directory. If one were taken for a
  // different place, dsz.com would be copied onto itself and the clean-up would then delete the
  // home file.
  for (const char* work : {"C:\\RM", "c:\\rm\\", "C:\\RM\\..\\RM", "", "."}) {
    WorkDirSession s(work);
    s.host.typeKeys({"b", "4"});
    if (std::string(work).empty()) s.host.typeLine("");  // the prompt, answered empty
    ASSERT_EQ(s.run().exitCode, 0) << work;
    ASSERT_EQ(s.runs.size(), 1u);
    EXPECT_EQ(s.runs[0].dir, "C:\\RM") << work;
    // Comparing the content, not just the presence, also catches a copy onto itself that left the
    // file empty.
    EXPECT_EQ(s.host.readFile("RM/dsz.com"), "#!/bin/sh\n") << work;
  }
}

TEST(WorkDir, EmptyWorkDirectoryIsAskedFirst) {
  WorkDirSession s("");
  s.host.typeKeys({"b", "7"});
  // The typed directory is used for this run and kept in the settings, so it holds for the rest of
  // the session.
  s.host.typeLine("C:\\WORK");
  ASSERT_EQ(s.run().exitCode, 0);
  EXPECT_EQ(s.runs.at(0).dir, "C:\\WORK");
  EXPECT_EQ(s.program.config.dszWorkDir, "C:\\WORK");
}

// A failed copy is only reported. The driver is still tried and not found, and the end comes when
// the clean-up cannot delete a copy that was never made. The screen shows that order: the copy
// error on row 2, the command error on row 3.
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

// A send works in the upload directory, not in C:\WORK: dsz.com is copied to C:\UP, the list file
// is written there too, and dsz gets bare names because it runs beside the files. Both helper
// files are gone afterwards.
TEST(WorkDir, SendCopiesChoosesAndCleansUpTheSendDirectory) {
  WorkDirSession s("C:\\WORK");
  bool listComplete = false;
  s.host.onProgram = [&](SimHost& h, const std::string& line) {
    s.runs.push_back({line, h.disk.currentDirectory(2)});
    // The list must be complete before dsz starts, with full paths even though the command line
    // has only the names.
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
    // Only one file is marked, so the line ends after A.ZIP and its space. The two keys also cover
    // both letter cases.
    s.host.typeKeys({"b", key, " ", "\x1b"});
    ASSERT_EQ(s.run().exitCode, 0);
    EXPECT_EQ(s.runs.at(0).line, line);
  }
}

TEST(WorkDir, SendWithoutUploadPathAsksForIt) {
  WorkDirSession s("C:\\WORK", "NO");
  s.host.typeKeys({"b", "E"});
  s.host.typeLine("C:\\UP");
  // Esc with nothing marked still starts dsz, and the line then ends right after "sz ".
  s.host.typeKeys({"\x1b"});
  std::string firstRow;
  s.host.onProgram = [&](SimHost& h, const std::string& line) {
    firstRow = rowText(h.grid, 1);
    s.runs.push_back({line, h.disk.currentDirectory(2)});
  };
  ASSERT_EQ(s.run().exitCode, 0);
  // The prompt is 54 characters long, and the 55th is the space before the answer.
  EXPECT_EQ(firstRow.substr(0, 55), "What is the pathname for the files you wish to upload? ");
  EXPECT_EQ(s.runs.at(0).line, "dsz port 2 sz ");
  EXPECT_EQ(s.runs.at(0).dir, "C:\\UP");
}

// Unlike Esc, "q" skips the driver and ends the whole run in the normal way, with its bells. By
// then the copy and the list file are already in C:\UP, so quitting has to remove both and change
// back to home.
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
  // The script sends itself SIGSEGV, and executePrograms makes the host really run it, so the
  // signal is a real one. The exit code follows the shell's rule: 128 + 11 = 139.
  s.host.writeFile("RM/dsz.com", "#!/bin/sh\nkill -SEGV $$\n");
  s.host.executePrograms = true;
  s.host.typeKeys({"b", "4"});
  EXPECT_EQ(s.run().exitCode, 128 + SIGSEGV);
  EXPECT_FALSE(s.host.fileExists("WORK/dsz.com"));
  EXPECT_EQ(s.host.disk.currentDirectory(2), "C:\\RM");
  // Rows count from 1, so 0 means that no row starts with this text.
  EXPECT_NE(s.rowStarting("dsz ended by signal 11 (SIGSEGV)"), 0);
  EXPECT_EQ(s.host.bells, 3);
}

// A signal while dsz runs from a work directory, or in the chooser of a send: the clean-up of
// that moment, then the end by the signal.
TEST(WorkDir, ASignalCleansUpAsTheNormalPathWouldThenEndsTheRun) {
  // The flag inChooser picks the moment of the signal: while files are being chosen, or while dsz
  // runs.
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
    // Four cases times three signals make twelve sessions, each with folders of its own.
    for (const int signo : {SIGTERM, SIGHUP, SIGINT}) {
      WorkDirSession s("C:\\WORK");
      s.host.typeKeys(c.keys);
      bool copyThere = false;
      if (c.inChooser) {
        // A signal is played by throwing Terminated from a hook; run() must clean up on the way
        // out and report the number in terminatedBy.
        s.host.onPoll = [&](SimHost& h) {
          // Waiting for the list file makes sure there is something to clean up. Thrown any
          // earlier, the signal would let the checks below pass without proving anything.
          if (h.fileExists("UP/relmat.lst") && h.polls > 8) {
            copyThere = h.fileExists("UP/dsz.com");
            throw Terminated{signo};
          }
        };
      } else {
        s.host.onProgram = [&](SimHost& h, const std::string&) {
          // A receive runs from WORK and a send from UP, so a copy in either place counts.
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
      // An end by signal goes without bells and cls. What remains is the driver's line, or nothing
      // if the signal came in the chooser.
      EXPECT_EQ(s.host.commandLines.size(), c.inChooser ? 0u : 1u) << c.name << ": no cls";
    }
  }
}

// Two nodes on one host: a second session whose C:\WORK and C:\UP are the first one's
// folders, run while the first one's dsz runs.
struct TwoNodes {
  // Members are destroyed in reverse order, so second and its links go before the folders in first
  // that they point to.
  WorkDirSession first{"C:\\WORK"};
  WorkDirSession second{"C:\\WORK"};
  TwoNodes() {
    for (const char* folder : {"WORK", "UP"}) {
      // The folders that the second session made for itself must go first, because a link cannot
      // be created over an existing name.
      std::filesystem::remove_all(second.host.root() + "/" + folder);
      std::filesystem::create_directory_symlink(first.host.root() + "/" + folder,
                                                second.host.root() + "/" + folder);
    }
    // The second node's dsz.com can be told from the first one's.
    second.host.writeFile("RM/dsz.com", "#!/bin/sh\n# second\n");
  }
  // Whether the shared work or send folder holds a file (in any letter case).
  bool shared(const std::string& name) const {
    // Only the names found are turned to upper case, so callers must pass theirs in upper case:
    // "DSZ.COM" also finds dsz.com.
    for (const auto& e : std::filesystem::directory_iterator(first.host.root() + "/WORK")) {
      if (upperAscii(e.path().filename().string()) == name) return true;
    }
    for (const auto& e : std::filesystem::directory_iterator(first.host.root() + "/UP")) {
      if (upperAscii(e.path().filename().string()) == name) return true;
    }
    return false;
  }
};

TEST(WorkDirNodes, TwoReceivesShareOneCopyDeletedByTheLast) {
  TwoNodes n;
  SessionEnd secondEnd;
  std::string secondFound;
  bool keptForTheFirst = false;
  // The second session runs from start to end inside the first one's driver hook. It therefore
  // finds the copy in use when it comes and must leave it there when it goes.
  n.first.host.onProgram = [&](SimHost&, const std::string&) {
    n.second.host.onProgram = [&](SimHost& h, const std::string&) {
      // Both spellings are read and joined, since the copy may be stored under either. The second
      // node's own file has an extra "# second" line, so the text tells whose copy was found.
      secondFound = h.readFile("WORK/DSZ.COM") + h.readFile("WORK/dsz.com");
    };
    n.second.host.typeKeys({"b", "4"});
    secondEnd = n.second.run();
    // This has to be noted between the second node's end and the first one's clean-up, the only
    // time when the copy must still be there.
    keptForTheFirst = n.shared("DSZ.COM");
  };
  n.first.host.typeKeys({"b", "4"});
  EXPECT_EQ(n.first.run().exitCode, 0);
  EXPECT_EQ(secondEnd.exitCode, 0);
  EXPECT_EQ(secondFound, "#!/bin/sh\n") << "the first one's copy, not copied again";
  EXPECT_TRUE(keptForTheFirst) << "the first still needs it";
  EXPECT_FALSE(n.shared("DSZ.COM")) << "deleted by the last";
  // An iterator over an empty directory equals the end iterator, so this holds only if nothing at
  // all is left.
  EXPECT_EQ(std::filesystem::directory_iterator(n.first.host.root() + "/WORK"),
            std::filesystem::directory_iterator{})
      << "nothing left, the folder lock included";
  EXPECT_EQ(n.second.host.bells, 3);
  EXPECT_EQ(n.second.host.disk.currentDirectory(2), "C:\\RM");
}

TEST(WorkDirNodes, TheSecondSendIsNotOfferedTheFirstOnesFiles) {
  TwoNodes n;
  SessionEnd secondEnd;
  std::string secondFirstLine;
  n.first.host.onProgram = [&](SimHost& h, const std::string& line) {
    // The hook set here replaces the first session's recorder, so the run is added by hand. The
    // second session keeps its own recorder.
    n.first.runs.push_back({line, h.disk.currentDirectory(2)});
    n.second.host.typeKeys({"b", "e", " ", SimHost::extended(80), " ", "\x1b"});
    n.second.host.onPoll = [&](SimHost& g) {
      // The check for an empty string keeps the chooser's first heading and ignores later redraws.
      if (secondFirstLine.empty() && rowText(g.grid, 2).starts_with("Choose"))
        secondFirstLine = rowText(g.grid, 2);
    };
    secondEnd = n.second.run();
  };
  n.first.host.typeKeys({"b", "e", " ", "\x1b"});
  EXPECT_EQ(n.first.run().exitCode, 0);
  EXPECT_EQ(n.first.runs.at(0).line, "dsz port 2 sz A.ZIP ");
  EXPECT_EQ(secondEnd.exitCode, 0);
  // The two files are a.zip and b.txt. Neither the first node's copy nor its list file, both in
  // the same folder at that moment, may be counted.
  EXPECT_EQ(secondFirstLine.substr(0, 22), "Choose up to 2 files. ");
  ASSERT_EQ(n.second.runs.size(), 1u);
  EXPECT_EQ(n.second.runs[0].line, "dsz port 2 sz A.ZIP B.TXT ");
  EXPECT_FALSE(n.shared("DSZ.COM"));
  EXPECT_FALSE(n.shared("RELMAT.LST"));
}

// A receive whose work directory is the send directory of a send on another node: the send
// leaves the receive's DSZ.COM and takes its own list file away; the receive deletes the copy.
TEST(WorkDirNodes, AReceiveAndASendInOneFolderEachTakeAwayWhatIsTheirs) {
  // The first session receives into C:\UP, the folder the second one sends from. Only UP is
  // linked, since a send does not work in C:\WORK.
  WorkDirSession first("C:\\UP");
  WorkDirSession second("C:\\WORK");
  std::filesystem::remove_all(second.host.root() + "/UP");
  std::filesystem::create_directory_symlink(first.host.root() + "/UP", second.host.root() + "/UP");
  SessionEnd secondEnd;
  std::string offered;
  bool copyKept = false;
  bool listGone = false;
  first.host.onProgram = [&](SimHost&, const std::string&) {
    second.host.typeKeys({"b", "e", " ", "\x1b"});
    second.host.onPoll = [&](SimHost& g) {
      if (offered.empty() && rowText(g.grid, 2).starts_with("Choose")) offered = rowText(g.grid, 2);
    };
    secondEnd = second.run();
    // Both results are taken after the send has ended and before the receive cleans up: the copy
    // is still needed, the list file was the send's alone.
    copyKept = first.host.fileExists("UP/dsz.com");
    listGone = !first.host.fileExists("UP/relmat.lst");
  };
  first.host.typeKeys({"b", "4"});
  EXPECT_EQ(first.run().exitCode, 0);
  EXPECT_EQ(secondEnd.exitCode, 0);
  // Three are offered: a.zip, b.txt and the send's own list file. The receive's DSZ.COM is left
  // out.
  EXPECT_EQ(offered.substr(0, 22), "Choose up to 3 files. ") << "its own list file, as ever";
  EXPECT_TRUE(copyKept);
  EXPECT_TRUE(listGone);
  EXPECT_FALSE(first.host.fileExists("UP/dsz.com"));
}

// The first node's own chooser is the design's: its copy and its list file are offered too.
TEST(WorkDirNodes, ASingleSendIsOfferedItsOwnCopyAndListAsEver) {
  WorkDirSession s("C:\\WORK");
  std::string firstLine;
  s.host.onPoll = [&](SimHost& h) {
    if (firstLine.empty() && rowText(h.grid, 2).starts_with("Choose"))
      firstLine = rowText(h.grid, 2);
  };
  s.host.typeKeys({"b", "e", "\x1b"});
  ASSERT_EQ(s.run().exitCode, 0);
  // Four are offered: a.zip, b.txt, the copy of dsz.com and the list file. A second node's send in
  // the same folder is offered only two.
  EXPECT_EQ(firstLine.substr(0, 22), "Choose up to 4 files. ");
}

// The second node quits in its chooser, or is ended by a signal: what the first still uses
// stays, and the first cleans up at its end.
TEST(WorkDirNodes, TheSecondLeavingEarlyLeavesTheFirstOnesFiles) {
  // A signal of 0 stands for leaving by "q", which ends normally with exit code 0.
  struct Case {
    const char* name;
    std::vector<std::string> keys;
    int signal;
    bool inChooser;
  };
  const Case cases[] = {
      {"quit", {"b", "e", "q"}, 0, true},
      {"signal in the chooser", {"b", "e", " "}, SIGTERM, true},
      {"signal while dsz runs", {"b", "e", " ", "\x1b"}, SIGHUP, false},
  };
  for (const auto& c : cases) {
    TwoNodes n;
    SessionEnd secondEnd;
    bool keptForTheFirst = false;
    n.first.host.onProgram = [&](SimHost&, const std::string&) {
      n.second.host.typeKeys(c.keys);
      if (c.signal != 0 && c.inChooser) {
        n.second.host.onPoll = [&](SimHost& h) {
          // Row 2 starting with "Choose" shows that the chooser is up, so the signal cannot come
          // before the second node has joined the folder.
          if (rowText(h.grid, 2).starts_with("Choose")) throw Terminated{c.signal};
        };
      } else if (c.signal != 0) {
        n.second.host.onProgram = [&](SimHost&, const std::string&) { throw Terminated{c.signal}; };
      }
      secondEnd = n.second.run();
      // The first node's dsz is still running here and needs both its program copy and its list
      // file.
      keptForTheFirst = n.shared("DSZ.COM") && n.shared("RELMAT.LST");
    };
    n.first.host.typeKeys({"b", "e", " ", "\x1b"});
    EXPECT_EQ(n.first.run().exitCode, 0) << c.name;
    // One comparison serves both kinds of end: the exit code against 0 for "q", with -1 standing
    // for no exit code, and otherwise the reported signal against the one thrown.
    EXPECT_EQ(c.signal == 0 ? secondEnd.exitCode.value_or(-1) : secondEnd.terminatedBy,
              c.signal == 0 ? 0 : c.signal)
        << c.name;
    EXPECT_TRUE(keptForTheFirst) << c.name;
    EXPECT_FALSE(n.shared("DSZ.COM")) << c.name;
    EXPECT_FALSE(n.shared("RELMAT.LST")) << c.name;
    EXPECT_EQ(n.second.host.disk.currentDirectory(2), "C:\\RM") << c.name;
  }
}

// Another run that holds the folder, seen through a disk of its own.
struct OtherRun {
  PosixDisk disk;
  int lock = -1;
  // The lock is taken as a user of the driver copy, and only the guard is given back. The lock
  // itself stays held, so the session under test sees the folder as in use by somebody else.
  explicit OtherRun(const std::string& root) {
    disk.configure("C=" + root, root);
    unsigned others = 0;
    EXPECT_TRUE(disk.openFolderLock("C:\\WORK", kDriverCopy, lock, others).ok());
    disk.releaseFolderGuard(lock);
  }
};

TEST(WorkDirNodes, ACopyAnotherRunTookAwayIsNoErrorAndAMissingOneIsCopied) {
  // Another run put DSZ.COM there, and deletes it while this one's dsz runs.
  {
    WorkDirSession s("C:\\WORK");
    s.host.writeFile("WORK/DSZ.COM", "#!/bin/sh\n# the other's\n");
    ::chmod((s.host.root() + "/WORK/DSZ.COM").c_str(), 0755);
    // The lock must be held before the session runs, so that the session finds both the copy and
    // its other user.
    OtherRun other(s.host.root());
    std::string found;
    s.host.onProgram = [&](SimHost& h, const std::string&) {
      found = h.readFile("WORK/DSZ.COM");
      // The copy goes first and the lock after it, all while dsz runs. At its own clean-up the
      // session finds no copy, which is no error because the folder was shared; alone, the same
      // loss ends the run.
      other.disk.remove("C:\\WORK\\DSZ.COM");
      other.disk.closeFolderLock(other.lock);
    };
    s.host.typeKeys({"b", "4"});
    EXPECT_EQ(s.run().exitCode, 0);
    EXPECT_EQ(found, "#!/bin/sh\n# the other's\n");
  }
  // Another run holds the folder but its copy is not there (its copy failed): this one copies.
  {
    WorkDirSession s("C:\\WORK");
    // The lock is held but there is no DSZ.COM, so the session must go by the file itself and not
    // take the lock as proof of a copy.
    OtherRun other(s.host.root());
    std::string found;
    s.host.onProgram = [&](SimHost& h, const std::string&) { found = h.readFile("WORK/dsz.com"); };
    s.host.typeKeys({"b", "4"});
    EXPECT_EQ(s.run().exitCode, 0);
    EXPECT_EQ(found, "#!/bin/sh\n");
    EXPECT_TRUE(s.host.fileExists("WORK/dsz.com")) << "the other run still uses it";
  }
}

// Alone, a copy that is gone at the end ends the run as the design says; and where the host
// gives no lock, a node runs as a single node does.
TEST(WorkDirNodes, AloneTheDesignsFailurePathsStay) {
  {
    WorkDirSession s("C:\\WORK");
    // Nobody else holds the folder, so a vanished copy is a real loss: the delete fails and ends
    // the run with the same message as a missing dsz.com.
    s.host.onProgram = [&](SimHost& h, const std::string&) {
      std::remove((h.root() + "/WORK/dsz.com").c_str());
    };
    s.host.typeKeys({"b", "4"});
    EXPECT_EQ(s.run().fatal, "File not found: DSZ.COM (looked in " + s.host.root() + "/WORK)");
    // Even this early end must take the lock file away.
    EXPECT_FALSE(s.host.fileExists("WORK/.relaymate.lock"));
  }
  {
    WorkDirSession s("C:\\WORK");
    // Only lock requests fail, with ENOLCK; an empty result lets all other disk operations
    // through. The session must still copy, run and delete as usual.
    s.host.disk.setFaultHook([](DiskOp op, const std::string&) -> std::optional<Fault> {
      if (op == DiskOp::Lock) return Fault{ENOLCK};
      return std::nullopt;
    });
    bool copyThere = false;
    s.host.onProgram = [&](SimHost& h, const std::string&) {
      copyThere = h.fileExists("WORK/dsz.com");
    };
    s.host.typeKeys({"b", "4"});
    EXPECT_EQ(s.run().exitCode, 0);
    EXPECT_TRUE(copyThere);
    EXPECT_FALSE(s.host.fileExists("WORK/dsz.com"));
  }
}

}  // namespace
}  // namespace rm::test
