// SPDX-License-Identifier: MIT
#include "host/command_interpreter.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/signalfd.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "host/sim/sim_host.h"
#include "support/record_reader.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace rm {
namespace {

namespace fs = std::filesystem;
using test::DriverRecord;
using test::readDriverRecords;
using test::ScopedEnv;
using test::TempDir;

const std::string kSupportDir = RELAYMATE_TEST_SUPPORT_DIR;
const std::string kRecordDriver = kSupportDir + "/record_driver";

constexpr auto kExec = fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read;
constexpr auto kNoExec = fs::perms::owner_read | fs::perms::owner_write;

// The words of a whole record file's single record, failing the test when there is not
// exactly one.
DriverRecord onlyRecord(const std::string& path) {
  const auto records = readDriverRecords(path);
  EXPECT_EQ(records.size(), 1u) << path;
  return records.empty() ? DriverRecord{} : records.front();
}

// ---- Splitting and the built-in cls ----

TEST(CommandInterpreterWords, SplitsAtBlanksAndTabsOnly) {
  struct Case {
    std::string line;
    std::vector<std::string> words;
  };
  const std::vector<Case> cases = {
      {"", {}},          // nothing
      {" \t  ", {}},     // blanks only
      {"dsz", {"dsz"}},  // one word
      {"  dsz  port 2\tsz\t\t@C:\\RM\\relmat.lst  ",
       {"dsz", "port", "2", "sz", "@C:\\RM\\relmat.lst"}},
      {"a \"b c\" 'd e'", {"a", "\"b", "c\"", "'d", "e'"}},  // quotes are ordinary
      {"a;b|c>d<e&f", {"a;b|c>d<e&f"}},                      // so are shell characters
      {"x $(touch y) `z`", {"x", "$(touch", "y)", "`z`"}},   // and substitutions
      {"a\\ b", {"a\\", "b"}},                               // no escaping either
  };
  for (const auto& c : cases) EXPECT_EQ(splitCommandWords(c.line), c.words) << "[" << c.line << "]";
}

TEST(CommandInterpreterWords, RecognisesClsInAnyCaseWithBlanksAround) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"cls", true},         // plain
      {"CLS", true},         // upper case
      {" \tcLs \t ", true},  // blanks and tabs around
      {"", false},           // empty line
      {"cls x", false},      // with an argument it is a program's line
      {"clsx", false},       // a longer name
      {"c ls", false},       // split name
      {"cls.com", false},    // a program named cls
  };
  for (const auto& [line, cls] : cases) EXPECT_EQ(isClsCommand(line), cls) << "[" << line << "]";
}

// ---- The program search ----

struct SearchCase {
  const char* what;
  std::vector<std::pair<std::string, bool>> files;  // relative path, executable
  std::string word;
  std::string found;  // relative path expected, "" for none
};

// Lays out the files under "cwd", "p1", "p2" and searches with "p1", "p2" as the path.
void runSearchCases(const std::vector<SearchCase>& cases) {
  for (const auto& c : cases) {
    TempDir t;
    for (const auto* d : {"cwd", "p1", "p2"}) fs::create_directories(t / d);
    for (const auto& [file, exec] : c.files) {
      if (file.back() == '/') {
        fs::create_directories(t / file);
      } else {
        t.file(file, exec ? kExec : kNoExec);
      }
    }
    const auto found = findProgram(c.word, t / "cwd", {t / "p1", t / "p2"}, nullptr);
    if (c.found.empty()) {
      EXPECT_EQ(found, std::nullopt) << c.what;
    } else {
      EXPECT_EQ(found, std::optional(t / c.found)) << c.what;
    }
  }
}

TEST(CommandInterpreterSearch, CurrentDirectoryTakesOnlyDosForms) {
  runSearchCases({
      {"bare name in cwd never runs", {{"cwd/lynx", true}}, "lynx", ""},
      {"NAME.COM in cwd", {{"cwd/LYNX.COM", true}}, "lynx", "cwd/LYNX.COM"},
      {"name.exe in cwd, word in upper case", {{"cwd/lynx.exe", true}}, "LYNX", "cwd/lynx.exe"},
      {"NAME.BAT in cwd", {{"cwd/Dsz.Bat", true}}, "dsz", "cwd/Dsz.Bat"},
      {".COM before .EXE before .BAT",
       {{"cwd/dsz.bat", true}, {"cwd/DSZ.EXE", true}, {"cwd/dsz.com", true}},
       "dsz",
       "cwd/dsz.com"},
      {"non-executable DOS form ignored", {{"cwd/lynx.com", false}}, "lynx", ""},
      {"directory named like a DOS form ignored", {{"cwd/lynx.com/", true}}, "lynx", ""},
      {"word with extension names that file", {{"cwd/DSZ.COM", true}}, "dsz.com", "cwd/DSZ.COM"},
      {"word with extension takes no other form", {{"cwd/dsz.exe", true}}, "dsz.com", ""},
      {"cwd before the search path",
       {{"cwd/LYNX.COM", true}, {"p1/lynx", true}},
       "lynx",
       "cwd/LYNX.COM"},
      {"bare name in cwd passed over for the search path",
       {{"cwd/lynx", true}, {"p2/lynx", true}},
       "lynx",
       "p2/lynx"},
  });
}

TEST(CommandInterpreterSearch, SearchPathTakesBareNameThenDosFormsInOrder) {
  runSearchCases({
      {"bare name on the path", {{"p1/lynx", true}}, "lynx", "p1/lynx"},
      {"bare name matched ignoring case", {{"p1/PUMA", true}}, "puma", "p1/PUMA"},
      {"exact spelling before another case",
       {{"p1/PUMA", true}, {"p1/puma", true}},
       "puma",
       "p1/puma"},
      {"bare name before DOS forms", {{"p1/dsz.com", true}, {"p1/dsz", true}}, "dsz", "p1/dsz"},
      {"DOS form on the path", {{"p1/SUPERK.EXE", true}}, "superk", "p1/SUPERK.EXE"},
      {"first directory wins", {{"p1/jmodem", true}, {"p2/jmodem", true}}, "jmodem", "p1/jmodem"},
      {"later directory when the first lacks it", {{"p2/jmodem", true}}, "jmodem", "p2/jmodem"},
      {"non-executable skipped",
       {{"p1/bimodem", false}, {"p2/bimodem", true}},
       "bimodem",
       "p2/bimodem"},
      {"directory skipped",
       {{"p1/bimodem/", true}, {"p2/BIMODEM.COM", true}},
       "bimodem",
       "p2/BIMODEM.COM"},
      {"nowhere", {{"p1/other", true}}, "lynx", ""},
  });
}

TEST(CommandInterpreterSearch, NeverUsesTheUsersPath) {
  TempDir t;
  t.file("userbin/lynx", kExec);
  t.file("userbin/LYNX.COM", kExec);
  fs::create_directories(t / "cwd");
  fs::create_directories(t / "drivers");
  const char* oldPath = std::getenv("PATH");
  ScopedEnv path("PATH", (t / "userbin") + ":" + (oldPath ? oldPath : ""));
  EXPECT_EQ(findProgram("lynx", t / "cwd", {t / "drivers"}, nullptr), std::nullopt);
  EXPECT_EQ(findProgram("lynx", t / "cwd", {}, nullptr), std::nullopt);
  // Not even a program every system has.
  EXPECT_EQ(findProgram("sh", t / "cwd", {}, nullptr), std::nullopt);
}

TEST(CommandInterpreterSearch, WordWithDirectoryPartLooksOnlyThere) {
  TempDir t;
  t.file("tools/lynx", kExec);
  t.file("tools/DSZ.COM", kExec);
  t.file("cwd/PUMA.COM", kExec);
  t.file("p1/puma", kExec);
  // DOS directory parts this test's drive D: knows, and what each was asked for.
  std::vector<std::string> asked;
  const auto resolveDir = [&](std::string_view dir) -> std::optional<std::string> {
    asked.emplace_back(dir);
    if (dir == "D:\\TOOLS" || dir == "D:/TOOLS" || dir == "D:") return t / "tools";
    if (dir == "\\") return t.path();
    return std::nullopt;
  };
  struct Case {
    std::string word;
    std::string askedFor;  // the directory part handed to resolveDir, "" when not asked
    std::string found;     // relative path expected, "" for none
  };
  const std::vector<Case> cases = {
      {"D:\\TOOLS\\lynx", "D:\\TOOLS", "tools/lynx"},    // the name as it stands
      {"D:/TOOLS/LYNX", "D:/TOOLS", "tools/lynx"},       // either separator, any case
      {"D:\\TOOLS\\dsz", "D:\\TOOLS", "tools/DSZ.COM"},  // DOS forms there too
      {"D:dsz", "D:", "tools/DSZ.COM"},                  // a drive's current directory
      {"D:\\TOOLS\\puma", "D:\\TOOLS", ""},              // not in cwd or on the path then
      {"\\tools", "\\", ""},                             // a directory is no program
      {"X:\\NOPE\\lynx", "X:\\NOPE", ""},                // a directory that does not exist
      {"D:\\TOOLS\\", "", ""},                           // no name at all
  };
  for (const auto& c : cases) {
    asked.clear();
    const auto found = findProgram(c.word, t / "cwd", {t / "p1"}, resolveDir);
    EXPECT_EQ(found, c.found.empty() ? std::nullopt : std::optional(t / c.found)) << c.word;
    EXPECT_EQ(asked, c.askedFor.empty() ? std::vector<std::string>{}
                                        : std::vector<std::string>{c.askedFor})
        << c.word;
  }
}

TEST(CommandInterpreterSearch, ReturnsAbsolutePathForRelativeDirectories) {
  TempDir t;
  t.file("drivers/lynx", kExec);
  const auto before = fs::current_path();
  fs::current_path(t.path());
  const auto found = findProgram("lynx", "", {"drivers"}, nullptr);
  fs::current_path(before);
  // The program is started after changing to the working directory, so a relative path
  // would name another file.
  EXPECT_EQ(found, std::optional(t / "drivers/lynx"));
}

// ---- The default search path ----

TEST(CommandInterpreterSearchPath, ComesFromRelaymatePathWhenSet) {
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"/a:/b/c", {"/a", "/b/c"}},  // in order
      {"::/a::/b:", {"/a", "/b"}},  // empty entries left out
      {"", {}},                     // set but empty: no search path at all
  };
  for (const auto& [value, dirs] : cases) {
    ScopedEnv env("RELAYMATE_PATH", value);
    EXPECT_EQ(defaultSearchPath("/usr/bin/relaymate"), dirs) << "[" << value << "]";
  }
}

TEST(CommandInterpreterSearchPath, FindsDriverFolderBesideOrAboveTheExecutable) {
  ScopedEnv env("RELAYMATE_PATH", std::nullopt);
  const std::string driverDir = RELAYMATE_DRIVER_DIR;
  {  // The build tree: build/relaymate and build/<driver dir>, reached through a symbolic link.
    TempDir t;
    t.file("build/relaymate", kExec);
    fs::create_directories(t / ("build/" + driverDir));
    fs::create_symlink(t / "build/relaymate", t / "link");
    EXPECT_EQ(defaultSearchPath(t / "link"), std::vector<std::string>{t / ("build/" + driverDir)});
  }
  {  // An installation: prefix/bin/relaymate and prefix/<driver dir>.
    TempDir t;
    t.file("prefix/bin/relaymate", kExec);
    fs::create_directories(t / ("prefix/" + driverDir));
    EXPECT_EQ(defaultSearchPath(t / "prefix/bin/relaymate"),
              std::vector<std::string>{t / ("prefix/" + driverDir)});
  }
  {  // Neither.
    TempDir t;
    t.file("bin/relaymate", kExec);
    EXPECT_EQ(defaultSearchPath(t / "bin/relaymate"), std::vector<std::string>{});
  }
}

// ---- Starting a program ----

class CommandInterpreterSpawn : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::exists(kRecordDriver)) << kRecordDriver;
    fs::create_directories(work / "cwd");
  }
  // Runs the recording driver in work/cwd the way the interpreter runs a line.
  SpawnResult run(const std::string& line, const std::string& program = kRecordDriver) {
    SpawnOptions o;
    o.program = program;
    o.args = splitCommandWords(line);
    o.commandLine = line;
    o.workingDirectory = work / "cwd";
    o.redirectOutput = work / "output.txt";
    return spawnAndWait(o);
  }
  std::string output() const {
    std::ifstream in(work / "output.txt", std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  TempDir work;
  ScopedEnv recordFile{"RECORD_FILE", std::nullopt};
  ScopedEnv exitCode{"RECORD_EXIT_CODE", std::nullopt};
};

TEST_F(CommandInterpreterSpawn, PassesWordsAndExactLineWithoutShell) {
  ScopedEnv stale("CMDLINE", "left from before");
  const std::string line =
      "record_driver  port 2  ;rm -rf x $(touch y) `touch z` | cat > out &&  @list.lst  ";
  const SpawnResult end = run(line);
  ASSERT_EQ(end.kind, SpawnResult::Kind::exited);
  EXPECT_EQ(end.status, 0);
  const auto rec = onlyRecord(work / "cwd/record.txt");
  EXPECT_EQ(rec.argv, splitCommandWords(line));
  EXPECT_EQ(rec.cmdline, std::optional(line));  // double and trailing blanks kept
  EXPECT_EQ(rec.cwd, work / "cwd");
  // Nothing but the driver ran: no file made by a substitution or a redirection.
  std::set<std::string> made;
  for (const auto& e : fs::directory_iterator(work / "cwd"))
    made.insert(e.path().filename().string());
  EXPECT_EQ(made, std::set<std::string>{"record.txt"});
  EXPECT_EQ(output(), "");
}

TEST_F(CommandInterpreterSpawn, ChildGetsDefaultSignalsWhileCallerIgnoresInterrupts) {
  // The caller ignores SIGINT, catches SIGQUIT and blocks SIGUSR1; none of it reaches the child.
  struct sigaction ignore {
  }, catcher{}, oldInt{}, oldQuit{};
  ignore.sa_handler = SIG_IGN;
  catcher.sa_handler = [](int) {};
  ::sigaction(SIGINT, &ignore, &oldInt);
  ::sigaction(SIGQUIT, &catcher, &oldQuit);
  sigset_t block, oldMask;
  sigemptyset(&block);
  sigaddset(&block, SIGUSR1);
  ::sigprocmask(SIG_BLOCK, &block, &oldMask);

  run("record_driver");

  struct sigaction nowInt {
  }, nowQuit{};
  ::sigaction(SIGINT, nullptr, &nowInt);
  ::sigaction(SIGQUIT, nullptr, &nowQuit);
  sigset_t nowMask;
  ::sigprocmask(SIG_BLOCK, nullptr, &nowMask);
  ::sigaction(SIGINT, &oldInt, nullptr);
  ::sigaction(SIGQUIT, &oldQuit, nullptr);
  ::sigprocmask(SIG_SETMASK, &oldMask, nullptr);

  const auto rec = onlyRecord(work / "cwd/record.txt");
  EXPECT_TRUE(rec.sigintDefault);
  EXPECT_TRUE(rec.sigquitDefault);
  EXPECT_EQ(rec.mask, "empty");
  // The caller's own dispositions and mask are back as they were.
  EXPECT_EQ(nowInt.sa_handler, SIG_IGN);
  EXPECT_EQ(nowQuit.sa_handler, catcher.sa_handler);
  EXPECT_EQ(sigismember(&nowMask, SIGUSR1), 1);
}

TEST_F(CommandInterpreterSpawn, WaitsForTheEndAndReturnsItsStatus) {
  ScopedEnv code("RECORD_EXIT_CODE", "3");
  for (int i = 0; i < 3; ++i) {
    const SpawnResult end = run("record_driver " + std::to_string(i));
    ASSERT_EQ(end.kind, SpawnResult::Kind::exited);
    EXPECT_EQ(end.status, 3);
    // Each run's record is complete when the call returns.
    EXPECT_EQ(readDriverRecords(work / "cwd/record.txt").size(), static_cast<std::size_t>(i + 1));
  }
}

TEST_F(CommandInterpreterSpawn, ProgramThatCannotStartIsReportedWithItsError) {
  // A text file without "#!": a shell would run it, exec refuses it.
  work.file("cwd/notaprogram", kExec, "touch made\n");
  const std::pair<std::string, int> cases[] = {{work / "missing", ENOENT},
                                               {work / "cwd/notaprogram", ENOEXEC}};
  for (const auto& [program, error] : cases) {
    fs::remove(work / "output.txt");
    const SpawnResult end = run("x", program);
    EXPECT_EQ(end.kind, SpawnResult::Kind::notStarted) << program;
    EXPECT_EQ(end.error, error) << program;
    EXPECT_EQ(output(), "") << program;
  }
  EXPECT_FALSE(fs::exists(work / "cwd/made"));
}

TEST_F(CommandInterpreterSpawn, ReportsTheSignalThatEndedTheProgram) {
  work.file("cwd/crash", kExec, "#!/bin/sh\nkill -SEGV $$\n");
  const SpawnResult end = run("crash", work / "cwd/crash");
  EXPECT_EQ(end.kind, SpawnResult::Kind::signalled);
  EXPECT_EQ(end.status, SIGSEGV);
  EXPECT_EQ(end.endedBy, 0);
}

// A run ended from outside (here: SIGUSR1 to the caller, which the program itself sends once it
// is ready) passes SIGTERM on to the program's whole group, and kills what is left of the
// group once the grace time is up.
TEST_F(CommandInterpreterSpawn, AnEndedRunPassesTheEndOnAndKillsWhatIgnoresIt) {
  struct Case {
    const char* name;
    const char* script;  // writes its group's id to "group" and signals its parent when ready
    SpawnResult::Kind kind;
    int status;
    bool takesGraceTime;
  };
  const Case cases[] = {
      {"ends on SIGTERM",
       "#!/bin/sh\necho $$ > group\nkill -USR1 $PPID\nwhile :; do sleep 1; done\n",
       SpawnResult::Kind::signalled, SIGTERM, false},
      {"ignores SIGTERM",
       "#!/bin/sh\ntrap '' TERM\necho $$ > group\nkill -USR1 $PPID\nwhile :; do sleep 1; done\n",
       SpawnResult::Kind::signalled, SIGKILL, true},
      {"leaves a child that ignores it",
       "#!/bin/sh\n(trap '' TERM; echo $$ > group; kill -USR1 $PPID; exec sleep 100) &\nwait\n",
       SpawnResult::Kind::signalled, SIGTERM, true},
  };
  sigset_t usr1;
  sigset_t before;
  sigemptyset(&usr1);
  sigaddset(&usr1, SIGUSR1);
  ::sigprocmask(SIG_BLOCK, &usr1, &before);
  const int fd = ::signalfd(-1, &usr1, SFD_NONBLOCK | SFD_CLOEXEC);
  ASSERT_GE(fd, 0);
  for (const auto& c : cases) {
    fs::remove(work / "cwd/group");
    work.file("cwd/driver", kExec, c.script);
    SpawnOptions o;
    o.program = work / "cwd/driver";
    o.args = {"driver"};
    o.workingDirectory = work / "cwd";
    o.redirectOutput = work / "output.txt";
    SpawnWatch watch;
    watch.signalFd = fd;
    watch.endingSignal = [](const signalfd_siginfo& info) {
      return info.ssi_signo == SIGUSR1 ? SIGTERM : 0;
    };
    const auto started = std::chrono::steady_clock::now();
    const SpawnResult end = spawnAndWait(o, watch);
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(end.endedBy, SIGTERM) << c.name;
    EXPECT_EQ(end.kind, c.kind) << c.name;
    EXPECT_EQ(end.status, c.status) << c.name;
    EXPECT_LT(took, std::chrono::milliseconds(kProgramGraceMs + 1000)) << c.name;
    if (c.takesGraceTime) {
      EXPECT_GE(took, std::chrono::milliseconds(kProgramGraceMs - 100)) << c.name;
    }
    std::ifstream groupFile(work / "cwd/group");
    pid_t group = 0;
    groupFile >> group;
    ASSERT_GT(group, 0) << c.name;
    // Nothing of the group is left alive (killed members may still wait to be reaped).
    EXPECT_FALSE(processGroupAlive(group)) << c.name;
  }
  ::close(fd);
  const timespec zero{};
  while (::sigtimedwait(&usr1, nullptr, &zero) > 0) {
  }
  ::sigprocmask(SIG_SETMASK, &before, nullptr);
}

TEST_F(CommandInterpreterSpawn, RecordingDriverReadsListFilesAsDriversDo) {
  work.file("cwd/RELMAT.LST", kNoExec, "C:\\UP\\A.ZIP \r\n");
  run("record_driver port 2 @relmat.lst @C:\\RM\\relmat.lst");
  const auto rec = onlyRecord(work / "cwd/record.txt");
  const std::map<std::string, std::optional<std::string>> lists = {
      {"relmat.lst", "C:\\UP\\A.ZIP \r\n"},  // a bare name in its directory, any case
      {"C:\\RM\\relmat.lst", std::nullopt},  // a DOS path means nothing on the host
  };
  EXPECT_EQ(rec.lists, lists);
}

// ---- The whole route through a simulated host ----

class CommandInterpreterSimHost : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::exists(kRecordDriver)) << kRecordDriver;
    host.executePrograms = true;
    host.searchPath = {kSupportDir};
  }
  // True when some screen row shows the text.
  bool screenShows(const std::string& text) const {
    for (int row = 1; row <= CellGrid::kRows; ++row) {
      if (rowText(host.grid, row).find(text) != std::string::npos) return true;
    }
    return false;
  }
  ScopedEnv recordFile{"RECORD_FILE", std::nullopt};
  ScopedEnv exitCode{"RECORD_EXIT_CODE", std::nullopt};
  SimHost host;
};

TEST_F(CommandInterpreterSimHost, RunsDriverFromSearchPathInCurrentDosDirectory) {
  host.makeDir("rm");
  host.startIn("C:\\RM");
  host.runCommand("record_driver port 2 sz @relmat.lst ");
  const auto rec = onlyRecord(host.root() + "/rm/record.txt");
  EXPECT_EQ(rec.argv,
            (std::vector<std::string>{"record_driver", "port", "2", "sz", "@relmat.lst"}));
  EXPECT_EQ(rec.cmdline, std::optional<std::string>("record_driver port 2 sz @relmat.lst "));
  EXPECT_EQ(fs::canonical(rec.cwd), fs::canonical(host.root() + "/rm"));
  EXPECT_EQ(host.programsRun, std::vector<std::string>{kRecordDriver});
  EXPECT_FALSE(screenShows("Bad command or file name"));
}

TEST_F(CommandInterpreterSimHost, MissingProgramSaysBadCommandAndReturns) {
  host.runCommand("nosuchdriver port 2");
  EXPECT_TRUE(screenShows("Bad command or file name"));
  EXPECT_TRUE(host.programsRun.empty());
}

TEST_F(CommandInterpreterSimHost, CurrentDirectoryRunsDosFormsButNeverBareNames) {
  // A file a transfer left in the current directory under a driver's bare name.
  fs::copy_file(kRecordDriver, host.root() + "/lynx");
  host.runCommand("lynx port 2");
  EXPECT_TRUE(screenShows("Bad command or file name"));
  EXPECT_FALSE(host.fileExists("record.txt"));

  fs::copy_file(kRecordDriver, host.root() + "/DSZ.COM");
  host.runCommand("dsz port 2 rz");
  const auto rec = onlyRecord(host.root() + "/record.txt");
  EXPECT_EQ(rec.argv, (std::vector<std::string>{"dsz", "port", "2", "rz"}));
}

}  // namespace
}  // namespace rm
