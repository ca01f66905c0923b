// SPDX-License-Identifier: MIT
// The real relaymate binary in an 80 x 25 pseudo-terminal, as the leader of its own session
// (as under "ssh -t host relaymate"): a driver that fails stays on the screen and gives its
// end as the exit code; SIGTERM, SIGHUP, an interrupt sent from outside and the terminal
// hanging up end the run promptly, whether a driver runs or the file chooser waits, and leave
// no copy of dsz.com or list file where the normal path deletes them.

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <iterator>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/child_process.h"
#include "e2e/relaymate_home.h"
#include "e2e/vterm_session.h"

namespace rm::e2e {
namespace {

using Clock = std::chrono::steady_clock;

// How long Relaymate and its driver may take to be gone after a signal or a hang-up.
constexpr int kGoneWithinMs = 6000;

// The five drivers other than dsz, for homes whose dsz is the home directory's dsz.com.
const std::vector<std::string> kAllButDsz = {"jmodem", "superk", "lynx", "bimodem", "puma"};

// The bytes of the recording driver program.
std::string recordDriverBytes() {
  std::ifstream in(std::string(RELAYMATE_TEST_SUPPORT_DIR) + "/record_driver", std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// True when no process of this id is left.
bool processGone(pid_t pid) { return pid > 0 && ::kill(pid, 0) != 0 && errno == ESRCH; }

// A second start on the same home reaches the main menu and ends normally.
void startsAgain(const RelaymateHome& home) {
  VtermSession again(home.session());
  ASSERT_TRUE(waitForMainMenu(again)) << again.screenText();
  again.send("\x1b");
  EXPECT_TRUE(exitsWith(again, 0)) << again.screenText();
}

// ---- Drivers that fail ----

struct FailureCase {
  const char* name;
  const char* script;  // the superk driver
  const char* line;    // what Relaymate says below the driver's output
  int exitCode;
};

void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.name; }

class RelaymateFailedDriverE2eTest : public ::testing::TestWithParam<FailureCase> {};

TEST_P(RelaymateFailedDriverE2eTest, StaysOnTheScreenWithItsEndAndGivesItsExitCode) {
  const FailureCase& c = GetParam();
  RelaymateHome home({.paramLines = standardParam()});
  home.writeFile("BIN/superk", c.script, 0755);
  VtermSession s(home.session());
  ASSERT_TRUE(waitForMainMenu(s));
  s.send("B");
  ASSERT_TRUE(s.waitForText(6, "Batch Transfer")) << s.screenText();
  s.send("2");  // the Super8k download: superk runs at once
  // The end waits for a key, so that a terminal program that started Relaymate cannot paint
  // over the failure before it is read.
  ASSERT_TRUE(s.waitForText(4, "Hit any key to return to system")) << s.screenText();
  EXPECT_FALSE(s.waitExit(0).has_value()) << "ended before the key";
  EXPECT_EQ(s.rowText(1), "superk: the line dropped") << s.screenText();
  EXPECT_EQ(s.rowText(3), c.line) << s.screenText();
  EXPECT_EQ(s.bells(), 3);
  s.send("x");
  const auto status = s.waitExit();
  ASSERT_TRUE(status.has_value()) << s.screenText();
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == c.exitCode) << *status;
  EXPECT_EQ(s.rowText(3), c.line) << "still there after the end:\n" << s.screenText();
  EXPECT_TRUE(s.ttyModes().c_lflag & ICANON) << "the terminal is given back";
}

INSTANTIATE_TEST_SUITE_P(
    Ends, RelaymateFailedDriverE2eTest,
    ::testing::Values(FailureCase{"Status3", "#!/bin/sh\necho 'superk: the line dropped'\nexit 3\n",
                                  "superk ended with status 3", 3},
                      FailureCase{"Segv",
                                  "#!/bin/sh\necho 'superk: the line dropped'\nkill -SEGV $$\n",
                                  "superk ended by signal 11 (SIGSEGV)", 139}),
    [](const ::testing::TestParamInfo<FailureCase>& p) { return std::string(p.param.name); });

TEST(RelaymateFailedDriverE2eTest, AnInterruptTypedWhileADriverRunsIsTheDrivers) {
  RelaymateHome home({.paramLines = standardParam()});
  VtermSession s(home.session({{"RECORD_WAIT", "1"}}));
  ASSERT_TRUE(waitForMainMenu(s));
  s.send("B");
  ASSERT_TRUE(s.waitForText(6, "Batch Transfer")) << s.screenText();
  s.send("0");
  ASSERT_TRUE(waitForRecords(s, home)) << s.screenText();
  EXPECT_TRUE(home.records()[0].foreground) << "the driver has the terminal";
  s.send("\x03");
  EXPECT_TRUE(waitForScreen(s, "lynx ended by signal 2 (SIGINT)")) << s.screenText();
  ASSERT_TRUE(hitAnyKey(s)) << s.screenText();
  const auto status = s.waitExit();
  ASSERT_TRUE(status.has_value()) << s.screenText();
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 128 + SIGINT) << *status;
}

// The state letter of a process as /proc shows it ('T' when stopped), 0 when it is gone.
char processState(pid_t pid) {
  const std::string stat = readProcFile(pid, "stat");
  const auto close = stat.rfind(')');
  return close == std::string::npos || close + 2 >= stat.size() ? 0 : stat[close + 2];
}

TEST(RelaymateFailedDriverE2eTest, AStopTypedWithNoShellToContinueRelaymateStopsNothing) {
  // Relaymate leads its session here: nobody could continue it, so a stop typed while the
  // driver runs is undone at once instead of stopping both for good.
  RelaymateHome home({.paramLines = standardParam()});
  VtermSession s(home.session({{"RECORD_WAIT", "1"}}));
  ASSERT_TRUE(waitForMainMenu(s));
  s.send("B");
  ASSERT_TRUE(s.waitForText(6, "Batch Transfer")) << s.screenText();
  s.send("0");
  ASSERT_TRUE(waitForRecords(s, home)) << s.screenText();
  const pid_t driver = home.records()[0].pid;
  s.send("\x1a");
  // The stop reaches the driver at once; both must be running again soon after, not stay
  // stopped for good.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  bool running = false;
  while (!running && std::chrono::steady_clock::now() < deadline) {
    s.pump(20);
    running = processState(driver) != 'T' && processState(s.pid()) != 'T';
  }
  EXPECT_TRUE(running) << processState(driver) << processState(s.pid());
  s.signal(SIGTERM);
  const auto status = s.waitExit(kGoneWithinMs);
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGTERM) << *status;
  EXPECT_TRUE(processGone(driver));
}

// A work-directory run whose end fails after its driver (the copy of dsz.com is gone, so it
// cannot be deleted): the unhandled failure's lines go below the driver's, which stay.
TEST(RelaymateFailedDriverE2eTest, AWorkDirectoryRunsFatalEndKeepsTheDriversLines) {
  RelaymateHome home({.paramLines = standardParam("NO"), .drivers = kAllButDsz});
  home.writeFile("RM/dsz.com",
                 "#!/bin/sh\necho 'dsz: NOTE.TXT received'\necho 'dsz: all done'\nrm -f dsz.com\n",
                 0755);
  VtermSession s(home.session());
  ASSERT_TRUE(waitForMainMenu(s));
  s.send("B");
  ASSERT_TRUE(s.waitForText(6, "Batch Transfer")) << s.screenText();
  s.send("4");
  ASSERT_TRUE(waitForScreen(s, "Hit any key to return to system")) << s.screenText();
  s.send("x");
  const auto status = s.waitExit();
  ASSERT_TRUE(status.has_value()) << s.screenText();
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1) << *status;
  const std::vector<std::string> rows = {s.rowText(2), s.rowText(3), s.rowText(4), s.rowText(5),
                                         s.rowText(6)};
  EXPECT_EQ(rows, (std::vector<std::string>{"dsz: NOTE.TXT received", "dsz: all done", "",
                                            "File not found: DSZ.COM (looked in " +
                                                home.hostPath("WORK") + ")",
                                            "Hit any key to return to system"}))
      << s.screenText();
  EXPECT_TRUE(s.ttyModes().c_lflag & ICANON) << "the terminal is given back";
  EXPECT_EQ(home.listFolder("WORK"), std::vector<std::string>{});
}

// ---- Signals and hang-ups ----

// How the run is ended from outside: a signal sent to Relaymate, or 0 for a hang-up.
struct EndCase {
  const char* name;
  int signo;
};

const EndCase kEnds[] = {
    {"Sigterm", SIGTERM}, {"Sighup", SIGHUP}, {"Sigint", SIGINT}, {"HangUp", 0}};
const EndCase kChooserEnds[] = {{"Sigterm", SIGTERM},
                                {"Sighup", SIGHUP},
                                {"Sigint", SIGINT},
                                {"Sigquit", SIGQUIT},
                                {"HangUp", 0}};

// Where the run is when it is ended.
struct RunCase {
  const char* name;
  const char* key;    // in the batch menu
  bool workDir;       // dsz runs from a work directory (dsz.com copied there)
  bool chooser;       // the files to send are chosen first
  bool endInChooser;  // the end comes while the chooser waits, not while the driver runs
};

const RunCase kRuns[] = {
    {"DirectDownload", "0", false, false, false},
    {"WorkDirReceive", "4", true, false, false},
    {"WorkDirSend", "E", true, true, false},
    {"InTheChooser", "E", true, true, true},
};

struct SignalCase {
  RunCase run;
  EndCase end;
};

void PrintTo(const SignalCase& c, std::ostream* out) { *out << c.run.name << " " << c.end.name; }

std::vector<SignalCase> signalCases() {
  std::vector<SignalCase> cases;
  for (const auto& run : kRuns) {
    if (run.endInChooser) {
      for (const auto& end : kChooserEnds) cases.push_back({run, end});
    } else {
      for (const auto& end : kEnds) cases.push_back({run, end});
    }
  }
  return cases;
}

class RelaymateSignalE2eTest : public ::testing::TestWithParam<SignalCase> {};

TEST_P(RelaymateSignalE2eTest, EndsPromptlyAndLeavesNothingBehind) {
  const SignalCase& c = GetParam();
  // SIGQUIT's default action would leave a core file.
  const rlimit noCore{0, 0};
  ::setrlimit(RLIMIT_CORE, &noCore);
  RelaymateHome home({.paramLines = standardParam(c.run.workDir ? "NO" : "YES"),
                      .drivers = c.run.workDir ? kAllButDsz : kAllDrivers});
  const std::string dsz = recordDriverBytes();
  if (c.run.workDir) home.writeFile("RM/dsz.com", dsz, 0755);
  home.writeFile("UP/a.zip", "zip bytes");
  home.writeFile("UP/b.txt", "text bytes");

  VtermSession s(home.session({{"RECORD_WAIT", "1"}}));
  ASSERT_TRUE(waitForMainMenu(s));
  s.send("B");
  ASSERT_TRUE(s.waitForText(6, "Batch Transfer")) << s.screenText();
  s.send(c.run.key);
  pid_t driver = 0;
  if (c.run.endInChooser) {
    ASSERT_TRUE(waitForScreen(s, "Choose up to")) << s.screenText();
    ASSERT_TRUE(home.existsAnywhere("dsz.com") && home.existsAnywhere("relmat.lst"));
  } else {
    if (c.run.chooser) {
      ASSERT_TRUE(chooseFirstTwo(s)) << s.screenText();
    }
    ASSERT_TRUE(waitForRecords(s, home)) << s.screenText();
    driver = home.records()[0].pid;
    EXPECT_TRUE(home.records()[0].foreground);
  }

  const auto endedAt = Clock::now();
  if (c.end.signo != 0) {
    s.signal(c.end.signo);
  } else {
    s.hangUp();
  }
  const auto status = s.waitExit(kGoneWithinMs);
  ASSERT_TRUE(status.has_value()) << "still running " << kGoneWithinMs << " ms after the end came";
  EXPECT_LT(Clock::now() - endedAt, std::chrono::milliseconds(kGoneWithinMs));
  EXPECT_TRUE(WIFSIGNALED(*status)) << *status;
  EXPECT_EQ(WTERMSIG(*status), c.end.signo != 0 ? c.end.signo : SIGHUP);
  if (driver != 0) {
    EXPECT_TRUE(processGone(driver)) << "the driver " << driver << " still runs";
  }
  if (c.end.signo != 0) {
    EXPECT_TRUE(s.ttyModes().c_lflag & ICANON) << "the terminal is given back";
    EXPECT_EQ(s.mouseMode(), 0);
  }

  EXPECT_EQ(home.listFolder("WORK"), std::vector<std::string>{})
      << "no DSZ.COM left in the work directory";
  EXPECT_EQ(home.listFolder("UP"), (std::vector<std::string>{"a.zip", "b.txt"}))
      << "no dsz.com or relmat.lst left in the send directory";
  if (c.run.workDir) {
    EXPECT_EQ(home.readFile("RM/dsz.com"), dsz) << "the home directory's dsz.com is kept";
  }
  startsAgain(home);
}

INSTANTIATE_TEST_SUITE_P(Ends, RelaymateSignalE2eTest, ::testing::ValuesIn(signalCases()),
                         [](const ::testing::TestParamInfo<SignalCase>& p) {
                           return std::string(p.param.run.name) + "_" + p.param.end.name;
                         });

}  // namespace
}  // namespace rm::e2e
