// SPDX-License-Identifier: MIT
// The real relaymate binary beside the terminal program that holds the line: refused at its
// start while another live program holds the line (a lock file and process made the way
// minicom makes them, a second reader of the same pty) and started when the holder cannot
// read it (a stale lock, a stopped minicom); the line handed on standard input and output,
// with the menus on the controlling terminal and the driver given the line; RELAYMATE_HOME.

#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/child_process.h"
#include "e2e/relaymate_home.h"
#include "e2e/vterm_session.h"
#include "host/line_holders.h"

namespace rm::e2e {
namespace {

namespace fs = std::filesystem;

// The whole screen as one text, rows of 80 cells each, so that a line the console wrapped
// reads as it was written.
std::string flatScreen(const VtermSession& s) {
  std::string out;
  for (int row = 1; row <= 25; ++row) {
    const std::string text = s.rowText(row);
    out += text + std::string(static_cast<std::size_t>(80 - cellsOf(text)), ' ');
  }
  return out;
}

// Waits until `text` shows, wrapped or not.
bool waitForFlat(VtermSession& s, const std::string& text, int timeoutMs = 5000) {
  return s.waitFor(
      [&](const VtermSession& v) { return flatScreen(v).find(text) != std::string::npos; },
      timeoutMs);
}

// The state letter of a process ('T' when stopped), 0 when it is gone.
char processState(pid_t pid) {
  const std::string stat = readProcFile(pid, "stat");
  const auto close = stat.rfind(')');
  return close == std::string::npos || close + 2 >= stat.size() ? 0 : stat[close + 2];
}

// A program the test leaves holding the line, ended with the test.
class LineProgram {
 public:
  LineProgram(const std::vector<std::string>& argv, const std::string& line,
              const std::string& name)
      : pid_(spawnChild(argv, "/", {}, line, "/dev/null", ErrorLog::truncate)) {
    // Ready once it runs as itself (a shell has become cat, a copy of sleep is "minicom").
    for (int i = 0; i < 500 && readProcFile(pid_, "comm") != name + "\n"; ++i) ::usleep(2000);
  }
  ~LineProgram() {
    ::kill(pid_, SIGKILL);
    waitChild(pid_, 5000);
  }
  LineProgram(const LineProgram&) = delete;
  LineProgram& operator=(const LineProgram&) = delete;

  pid_t pid() const { return pid_; }
  // Stops it as minicom's Ctrl-A J does, and waits until it is stopped.
  void suspend() const {
    ::kill(pid_, SIGSTOP);
    for (int i = 0; i < 500 && processState(pid_) != 'T'; ++i) ::usleep(2000);
  }

 private:
  pid_t pid_;
};

// ---- At the start: a line another program holds ----

struct HeldCase {
  const char* name;
  bool lockFile;      // a lock file as minicom writes it ("%10d\n")
  bool minicom;       // a live program named minicom with the line open
  bool suspended;     // ... stopped (Ctrl-A J)
  bool secondReader;  // a cat reading the line
  bool refused;
};

void PrintTo(const HeldCase& c, std::ostream* out) { *out << c.name; }

class RelaymateLineHeldE2eTest : public ::testing::TestWithParam<HeldCase> {};

TEST_P(RelaymateLineHeldE2eTest, RefusesWhileAnotherLiveProgramHoldsTheLine) {
  const HeldCase& c = GetParam();
  RelaymateHome home({.paramLines = standardParam()});
  home.writeFile("LOCKS/.keep", "");
  const std::string lockDir = home.hostPath("LOCKS");
  const std::string lockFile = lockDir + "/LCK.." + uucpLockName(home.lineName());

  // minicom: a copy of sleep, so that the process has minicom's name, with the line open.
  std::filesystem::copy_file(findTool({"sleep"}), home.hostPath("minicom"));
  ::chmod(home.hostPath("minicom").c_str(), 0755);
  std::unique_ptr<LineProgram> holder;
  pid_t lockPid = 0;
  if (c.minicom) {
    holder = std::make_unique<LineProgram>(
        std::vector<std::string>{home.hostPath("minicom"), "600"}, home.lineName(), "minicom");
    lockPid = holder->pid();
    if (c.suspended) holder->suspend();
  } else if (c.secondReader) {
    holder = std::make_unique<LineProgram>(
        std::vector<std::string>{"/bin/sh", "-c", "exec cat > '" + home.hostPath("read.bin") + "'"},
        home.lineName(), "cat");
  } else {
    lockPid = spawnChild({"/bin/true"}, "/", {}, "/dev/null", "/dev/null", ErrorLog::truncate);
    waitChild(lockPid, 5000);  // ended: its lock is stale
  }
  if (c.lockFile) {
    char text[16];
    std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(lockPid));
    std::ofstream(lockFile, std::ios::binary) << text;
  }

  VtermSession s(home.session({{"RELAYMATE_LOCK_DIR", lockDir}}));
  if (!c.refused) {
    ASSERT_TRUE(waitForMainMenu(s)) << s.screenText();
    s.send("\x1b");
    EXPECT_TRUE(exitsWith(s, 0)) << s.screenText();
    return;
  }
  const std::string who = c.secondReader ? "cat (pid " + std::to_string(holder->pid()) + ")"
                                         : "minicom (pid " + std::to_string(holder->pid()) +
                                               ", lock file " + lockFile + ")";
  EXPECT_TRUE(waitForFlat(s, home.lineName() + " is in use by " + who +
                                 ": quit it or suspend it, then start Relaymate again"))
      << s.screenText();
  ASSERT_TRUE(hitAnyKey(s)) << s.screenText();
  EXPECT_TRUE(exitsWith(s, 1)) << s.screenText();
  EXPECT_EQ(s.rawOutput().find("ULTIMATE"), std::string::npos) << "no menu was shown";
  EXPECT_TRUE(home.records().empty()) << "no driver ran";
  EXPECT_EQ(home.lineOutput(), "") << "nothing was sent on the line";
  EXPECT_EQ(home.readFile("read.bin"), "") << "the other reader got nothing";
  EXPECT_TRUE(s.ttyModes().c_lflag & ICANON) << "the terminal is given back";
}

INSTANTIATE_TEST_SUITE_P(Holders, RelaymateLineHeldE2eTest,
                         ::testing::Values(
                             // minicom running on the line: its lock file names it.
                             HeldCase{"MinicomRunning", true, true, false, false, true},
                             // minicom after Ctrl-A J reads nothing: the transfer may go ahead.
                             HeldCase{"MinicomSuspended", true, true, true, false, false},
                             // A lock left by a program that has ended is no holder.
                             HeldCase{"StaleLock", true, false, false, false, false},
                             // Another program reading the same pty, with no lock at all.
                             HeldCase{"SecondReader", false, false, false, true, true}),
                         [](const ::testing::TestParamInfo<HeldCase>& p) {
                           return std::string(p.param.name);
                         });

// ---- The line on standard input and output ----

// A pseudo-terminal standing for a line that no port names, at 9600 bit/s; the test holds
// its master side.
class SpareLine {
 public:
  SpareLine() {
    int slave = -1;
    if (::openpty(&master_, &slave, nullptr, nullptr, nullptr) != 0)
      throw std::runtime_error("pty");
    ::fcntl(master_, F_SETFD, FD_CLOEXEC);
    name_ = ::ttyname(slave);
    termios t{};
    ::tcgetattr(slave, &t);
    ::cfsetospeed(&t, B9600);
    ::cfsetispeed(&t, B9600);
    ::tcsetattr(slave, TCSANOW, &t);
    ::close(slave);
  }
  ~SpareLine() { ::close(master_); }
  SpareLine(const SpareLine&) = delete;
  SpareLine& operator=(const SpareLine&) = delete;
  const std::string& name() const { return name_; }
  // What has been sent down the line so far.
  std::string output() const {
    std::string out;
    char buf[4096];
    ::fcntl(master_, F_SETFL, O_NONBLOCK);
    ssize_t n;
    while ((n = ::read(master_, buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
    return out;
  }
  termios modes() const {
    termios t{};
    ::tcgetattr(master_, &t);
    return t;
  }

 private:
  int master_ = -1;
  std::string name_;
};

struct StdioCase {
  const char* name;
  bool setting;  // RELAYMATE_LINE=stdio on a line no port names; otherwise port 2's own device
};

void PrintTo(const StdioCase& c, std::ostream* out) { *out << c.name; }

class RelaymateStdioLineE2eTest : public ::testing::TestWithParam<StdioCase> {};

TEST_P(RelaymateStdioLineE2eTest, MenusOnTheTerminalAndTheLineToTheDriver) {
  const StdioCase& c = GetParam();
  RelaymateHome home({.paramLines = standardParam()});
  SpareLine spare;
  const std::string line = c.setting ? spare.name() : home.lineName();
  const termios before = c.setting ? spare.modes() : home.lineModes();
  VtermSession::Options o =
      home.session(c.setting ? ChildEnv{{"RELAYMATE_LINE", "stdio"}} : ChildEnv{});
  o.stdio = line;
  VtermSession s(o);

  // The menus are drawn on the controlling terminal and read its keys.
  ASSERT_TRUE(waitForMainMenu(s)) << s.screenText();
  s.send("B");
  ASSERT_TRUE(s.waitForText(6, "Batch Transfer")) << s.screenText();
  s.send("2");  // the Super8k download
  ASSERT_TRUE(waitForRecords(s, home)) << s.screenText();
  const auto record = home.records()[0];
  // The line's speed is the port's speed, whichever port param.dat names.
  EXPECT_EQ(record.cmdline,
            std::string("superk p2 s") + (c.setting ? "9600" : "2400") + " m rsb f C:\\DL\\");
  ASSERT_EQ(record.stdio.size(), 3u);
  EXPECT_EQ(record.stdio[0], line) << "the driver reads the line";
  EXPECT_EQ(record.stdio[1], line) << "and writes it";
  EXPECT_EQ(record.stdio[2], "/dev/tty") << "its messages go to the controlling terminal";
  EXPECT_EQ(record.lineEnv, "stdio") << "and it is told where its line is";
  EXPECT_TRUE(exitsWith(s, 0)) << s.screenText();

  EXPECT_EQ(c.setting ? spare.output() : home.lineOutput(), "") << "nothing went down the line";
  const termios after = c.setting ? spare.modes() : home.lineModes();
  EXPECT_EQ(after.c_lflag, before.c_lflag) << "the line's modes are untouched";
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_EQ(after.c_oflag, before.c_oflag);
  EXPECT_TRUE(s.ttyModes().c_lflag & ICANON) << "the terminal is given back";
}

INSTANTIATE_TEST_SUITE_P(Lines, RelaymateStdioLineE2eTest,
                         ::testing::Values(StdioCase{"PortsOwnDevice", false},
                                           StdioCase{"Setting", true}),
                         [](const ::testing::TestParamInfo<StdioCase>& p) {
                           return std::string(p.param.name);
                         });

TEST(RelaymateStdioLineE2eTest, AnotherReaderOfTheHandedLineIsRefused) {
  // The line handed on, but a second program reads it too: the terminal program that handed
  // it on (an ancestor) would not count, another one does.
  RelaymateHome home({.paramLines = standardParam()});
  const LineProgram reader({"/bin/sh", "-c", "exec cat > '" + home.hostPath("read.bin") + "'"},
                           home.lineName(), "cat");
  VtermSession::Options o = home.session();
  o.stdio = home.lineName();
  VtermSession s(o);
  EXPECT_TRUE(waitForFlat(
      s, home.lineName() + " is in use by cat (pid " + std::to_string(reader.pid()) + ")"))
      << s.screenText();
  ASSERT_TRUE(hitAnyKey(s)) << s.screenText();
  EXPECT_TRUE(exitsWith(s, 1));
  EXPECT_EQ(home.lineOutput(), "");
}

// ---- RELAYMATE_HOME ----

TEST(RelaymateHomeSettingE2eTest, NamesTheFolderParamDatIsReadIn) {
  RelaymateHome home({.paramLines = standardParam()});
  VtermSession::Options o = home.session({{"RELAYMATE_HOME", home.hostPath("RM")}});
  o.cwd = "/";
  {
    VtermSession s(o);
    ASSERT_TRUE(waitForMainMenu(s)) << s.screenText();
    s.send("B");
    ASSERT_TRUE(s.waitForText(6, "Batch Transfer")) << s.screenText();
    s.send("0");
    ASSERT_TRUE(waitForRecords(s, home)) << s.screenText();
    EXPECT_EQ(home.records()[0].cwd, fs::canonical(home.hostPath("RM")).string());
    EXPECT_TRUE(exitsWith(s, 0)) << s.screenText();
  }
  o.env.emplace_back("RELAYMATE_HOME", home.hostPath("NOWHERE"));
  VtermSession s(o);
  EXPECT_TRUE(
      waitForFlat(s, "RELAYMATE_HOME=" + home.hostPath("NOWHERE") + ": No such file or directory"))
      << s.screenText();
  ASSERT_TRUE(hitAnyKey(s)) << s.screenText();
  EXPECT_TRUE(exitsWith(s, 1));
}

}  // namespace
}  // namespace rm::e2e
