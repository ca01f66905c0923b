// SPDX-License-Identifier: MIT
// dsz against far ends that begin late, never begin, never get to a file or fall silent: real
// lrzsz programs on the far end of a socat pseudo-terminal pair (behind line_peer) where they
// can make the case, small peers of the test's own where they cannot (a sender that repeats
// ZRQINIT, a receiver that answers once and goes quiet). Then the protocol dsz tells and logs,
// its cps on lines of a known speed, and its window while a send waits for its receiver and
// while a Ymodem download comes.
//
// lrzsz's rz greets a far end that has not begun every ten seconds; where a test needs it to
// turn sooner, dsz finds (first along PATH, as it looks for lrzsz) an "lrz" of the test's that
// runs rz with a timeout of one second. dsz's own waits are set in seconds through
// RELAYMATE_DSZ_WAIT and RELAYMATE_DSZ_SILENCE.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "e2e/child_process.h"
#include "e2e/lrzsz_tools.h"
#include "e2e/test_files.h"
#include "e2e/vterm_session.h"

namespace rm::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using Clock = std::chrono::steady_clock;

const std::string kDsz = std::string(RELAYMATE_BUILD_DIR) + "/lib/relaymate/drivers/dsz";
const std::string kLinePeer = std::string(RELAYMATE_BUILD_DIR) + "/tools/line_peer";

// The first bytes of lrzsz's ZRINIT and of a sender's ZRQINIT.
const std::string kZrinitStart =
    "**\x18"
    "B01";
const std::string kZrqinit =
    "rz\r**\x18"
    "B00000000000000\r\x8a\x11";

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The exit code of a wait status (128 + N for signal N).
int codeOf(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status); }

// A line of its own for one test: a folder mapped as drive D:, a socat pair whose ends are
// COM2 (dsz's) and the far end, and what dsz is started with.
class FarLine {
 public:
  FarLine() {
    char tmpl[] = "/tmp/rm-farend-XXXXXX";
    root_ = ::mkdtemp(tmpl);
    com2_ = (root_ / "com2").string();
    far_ = (root_ / "far").string();
    socat_ =
        spawnChild({tools().socat, "pty,raw,echo=0,link=" + com2_, "pty,raw,echo=0,link=" + far_},
                   "/", {}, "/dev/null", (root_ / "socat.log").string(), ErrorLog::truncate);
    const auto until = Clock::now() + std::chrono::seconds(5);
    while (!(fs::exists(com2_) && fs::exists(far_)) && Clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  ~FarLine() {
    for (pid_t p : started_) {
      ::kill(p, SIGKILL);
      ::waitpid(p, nullptr, 0);
    }
    ::kill(socat_, SIGTERM);
    ::waitpid(socat_, nullptr, 0);
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  FarLine(const FarLine&) = delete;
  FarLine& operator=(const FarLine&) = delete;

  fs::path dir(const std::string& name) const { return root_ / name; }
  const std::string& farEnd() const { return far_; }

  // Sets what dsz is started with besides the drive map, the port and DSZLOG.
  void setEnv(const std::string& name, const std::string& value) {
    extra_.emplace_back(name, value);
  }
  // lrzsz's rz with a timeout of a second, found by dsz before the real one.
  void quickRz() {
    const fs::path bin = dir("bin");
    fs::create_directories(bin);
    writeFile(bin / "lrz", "#!/bin/sh\nexec " + tools().rz + " -t 10 \"$@\"\n");
    fs::permissions(bin / "lrz", fs::perms(0755));
    setEnv("PATH", bin.string() + ":" + std::getenv("PATH"));
  }
  // Sets the line's speed, which dsz reads when it opens the port.
  void setSpeed(speed_t speed) {
    const int fd = ::open(com2_.c_str(), O_RDWR | O_NOCTTY);
    termios t{};
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::tcgetattr(fd, &t), 0);
    ::cfsetspeed(&t, speed);
    ASSERT_EQ(::tcsetattr(fd, TCSANOW, &t), 0);
    ::close(fd);  // the pseudo-terminal keeps its settings while socat holds its other side
  }

  ChildEnv env() const {
    ChildEnv env{{"RELAYMATE_DRIVES", "D=" + root_.string()},
                 {"RELAYMATE_COM2", com2_},
                 {"DSZLOG", (root_ / "transfers.log").string()}};
    env.insert(env.end(), extra_.begin(), extra_.end());
    return env;
  }

  // Starts a real lrzsz program on the far end, in `cwd`, behind line_peer.
  pid_t startFar(std::vector<std::string> argv, const fs::path& cwd) {
    argv.insert(argv.begin(), {kLinePeer, "run", far_});
    fs::create_directories(cwd);
    const pid_t p = spawnChild(argv, cwd.string(), {}, "/dev/null", (root_ / "far.log").string(),
                               ErrorLog::truncate);
    started_.push_back(p);
    return p;
  }
  // Starts dsz with these words in D:\RM, its output in a file.
  pid_t startDsz(const std::vector<std::string>& words) {
    std::vector<std::string> argv{kDsz};
    argv.insert(argv.end(), words.begin(), words.end());
    fs::create_directories(dir("RM"));
    const pid_t p = spawnChild(argv, dir("RM").string(), env(), "/dev/null",
                               (root_ / "dsz.log").string(), ErrorLog::truncate);
    started_.push_back(p);
    return p;
  }
  // dsz in an 80 x 25 terminal of its own, with these words.
  VtermSession::Options dszInTerminal(const std::vector<std::string>& words) const {
    fs::create_directories(dir("RM"));
    VtermSession::Options o;
    o.binary = kDsz;
    o.args = words;
    o.env = env();
    o.cwd = dir("RM").string();
    return o;
  }

  std::string dszOutput() const { return readFile(root_ / "dsz.log"); }
  // The DSZLOG lines, each split at its blanks.
  std::vector<std::vector<std::string>> transferLog() const {
    std::vector<std::vector<std::string>> lines;
    std::istringstream log(readFile(root_ / "transfers.log"));
    for (std::string line; std::getline(log, line);) {
      std::istringstream in(line);
      lines.emplace_back(std::istream_iterator<std::string>(in),
                         std::istream_iterator<std::string>());
    }
    return lines;
  }
  // The staging folders left in a receive folder (there should be none).
  std::size_t stagingLeft(const std::string& folder) const {
    std::size_t n = 0;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir(folder), ec)) {
      n += e.path().filename().string().starts_with(".dsz-") ? 1 : 0;
    }
    return n;
  }

 private:
  fs::path root_;
  std::string com2_, far_;
  pid_t socat_ = -1;
  std::vector<pid_t> started_;
  ChildEnv extra_;
};

// A peer of the test's own on the far end, on a thread: it writes what `speak` answers (at most
// every `everyMs`, given what came so far) and keeps all that came.
class HandMadePeer {
 public:
  using Speak = std::function<std::string(const std::string& heard, int turn)>;
  HandMadePeer(const std::string& line, int everyMs, Speak speak) {
    fd_ = ::open(line.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    termios t{};
    if (fd_ >= 0 && ::tcgetattr(fd_, &t) == 0) {
      ::cfmakeraw(&t);
      ::tcsetattr(fd_, TCSANOW, &t);
    }
    thread_ = std::thread([this, everyMs, speak = std::move(speak)] { run(everyMs, speak); });
  }
  ~HandMadePeer() {
    stop_ = true;
    thread_.join();
    if (fd_ >= 0) ::close(fd_);
  }
  HandMadePeer(const HandMadePeer&) = delete;
  HandMadePeer& operator=(const HandMadePeer&) = delete;

  std::string heard() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return heard_;
  }
  // Waits until what came holds `text` `times` times; false after `timeoutMs`.
  bool waitToHear(const std::string& text, int times, int timeoutMs) const {
    const auto until = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (Clock::now() < until) {
      const std::string h = heard();
      int n = 0;
      for (std::size_t at = h.find(text); at != std::string::npos; at = h.find(text, at + 1)) ++n;
      if (n >= times) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

 private:
  void run(int everyMs, const Speak& speak) {
    int turn = 0;
    auto next = Clock::now();
    char buffer[4096];
    while (!stop_) {
      if (Clock::now() >= next) {
        const std::string say = speak(heard(), turn++);
        if (!say.empty() && fd_ >= 0) {
          [[maybe_unused]] const auto n = ::write(fd_, say.data(), say.size());
        }
        next = Clock::now() + std::chrono::milliseconds(everyMs);
      }
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 20) == 1 && (p.revents & POLLIN) != 0) {
        const ssize_t n = ::read(fd_, buffer, sizeof buffer);
        if (n > 0) {
          const std::lock_guard<std::mutex> lock(mutex_);
          heard_.append(buffer, static_cast<std::size_t>(n));
        }
      }
    }
  }

  int fd_ = -1;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  std::string heard_;
  std::thread thread_;
};

// True when what a Zmodem receiver sent holds a byte outside its hex headers: its Ymodem "C".
bool holdsYmodemAsk(const std::string& sent) {
  std::string outside = sent;
  for (std::size_t at = outside.find("**\x18"
                                     "B");
       at != std::string::npos; at = outside.find("**\x18"
                                                  "B")) {
    outside.erase(at, std::min<std::size_t>(4 + 14 + 3, outside.size() - at));
  }
  return outside.find('C') != std::string::npos;
}

// ---- A far end that has not begun ----

TEST(DszLineWatchTest, AZmodemReceiveWaitsForASenderThatBeginsLateAndStaysZmodem) {
  REQUIRE_TOOLS();
  FarLine line;
  line.quickRz();  // rz would turn to Ymodem after some five seconds
  line.setEnv("RELAYMATE_DSZ_WAIT", "60");
  const std::vector<std::pair<std::string, std::string>> files = {
      {"one.txt", "first\n"},
      {"two.bin", randomBytes(70000, 1)},
      {"three.bin", randomBytes(3000, 2)}};
  std::vector<std::string> farArgv{tools().sz};
  for (const auto& [name, bytes] : files) {
    writeFile(line.dir("offer") / name, bytes);
    farArgv.push_back(name);
  }
  const pid_t dsz = line.startDsz({"port", "2", "rz", "D:\\DZ"});
  {
    // The far terminal program shows what comes while its user picks the files: more greetings
    // than one rz gives (three seconds apart here), and never a Ymodem "C".
    HandMadePeer terminal(line.farEnd(), 1000, [](const std::string&, int) { return ""; });
    ASSERT_TRUE(terminal.waitToHear(kZrinitStart, 7, 40000)) << terminal.heard().size();
    EXPECT_FALSE(holdsYmodemAsk(terminal.heard()));
  }
  const auto started = Clock::now();
  const pid_t far = line.startFar(farArgv, line.dir("offer"));
  const auto status = waitChild(dsz, 30000);
  ASSERT_TRUE(status) << line.dszOutput();
  EXPECT_EQ(codeOf(*status), 0) << line.dszOutput();
  EXPECT_LT(secondsSince(started), 10) << "a Zmodem batch of three small files is quick";
  ASSERT_TRUE(waitChild(far, 30000));
  for (const auto& [name, bytes] : files) {
    EXPECT_TRUE(readFile(line.dir("dz") / name) == bytes) << name;
  }
  const auto log = line.transferLog();
  ASSERT_EQ(log.size(), 3u);
  for (const auto& fields : log) EXPECT_EQ(fields.at(0), "Z");
  EXPECT_EQ(line.dszOutput().find("Ymodem"), std::string::npos) << line.dszOutput();
  EXPECT_EQ(line.stagingLeft("dz"), 0u);
}

TEST(DszLineWatchTest, AReceiveWhoseFarEndNeverBeginsEndsAfterTheWaitWithItsOwnLine) {
  REQUIRE_TOOLS();
  FarLine line;
  line.quickRz();
  line.setEnv("RELAYMATE_DSZ_WAIT", "20");
  HandMadePeer terminal(line.farEnd(), 1000, [](const std::string&, int) { return ""; });
  const auto started = Clock::now();
  const pid_t dsz = line.startDsz({"port", "2", "rz", "D:\\DZ"});
  const auto status = waitChild(dsz, 40000);
  ASSERT_TRUE(status) << line.dszOutput();
  EXPECT_EQ(codeOf(*status), 3);
  EXPECT_GE(secondsSince(started), 20);
  EXPECT_NE(line.dszOutput().find(
                "dsz: the far end did not begin to send within 20 seconds; nothing was received."),
            std::string::npos)
      << line.dszOutput();
  EXPECT_TRUE(line.transferLog().empty());
  EXPECT_EQ(line.stagingLeft("dz"), 0u);
  // rz (greeting every three seconds here) was run afresh before its turn to Ymodem: the far
  // end saw more greetings than one rz gives, never a "C".
  EXPECT_TRUE(terminal.waitToHear(kZrinitStart, 6, 1000));
  EXPECT_FALSE(holdsYmodemAsk(terminal.heard()));
}

// ---- A far end that begins and is of no use ----

TEST(DszLineWatchTest, ASenderThatOnlyRepeatsZrqinitIsGivenUpOnWithItsOwnLine) {
  REQUIRE_TOOLS();
  FarLine line;
  line.setEnv("RELAYMATE_DSZ_SILENCE", "4");
  HandMadePeer repeater(line.farEnd(), 300, [](const std::string&, int) { return kZrqinit; });
  const auto started = Clock::now();
  const pid_t dsz = line.startDsz({"port", "2", "rz", "D:\\DZ"});
  const auto status = waitChild(dsz, 40000);
  ASSERT_TRUE(status) << line.dszOutput();
  EXPECT_EQ(codeOf(*status), 3);
  EXPECT_LT(secondsSince(started), 20);
  EXPECT_NE(line.dszOutput().find("dsz: the far end kept opening the transfer (ZRQINIT) but "
                                  "offered no file; transfer cancelled."),
            std::string::npos)
      << line.dszOutput();
  EXPECT_EQ(line.stagingLeft("dz"), 0u);
}

TEST(DszLineWatchTest, AYmodemSendToAReceiverThatAnswersOnceAndFallsSilentEnds) {
  REQUIRE_TOOLS();
  FarLine line;
  line.setEnv("RELAYMATE_DSZ_SILENCE", "3");
  writeFile(line.dir("UP") / "a.txt", "never taken\n");
  // A receiver that asks ("C") until sb answers with its block 0, then says nothing more:
  // lrzsz's sb would send the block again every minute, ten times.
  HandMadePeer quiet(line.farEnd(), 500, [](const std::string& heard, int) {
    return heard.find("\x01\x00\xff"s) == std::string::npos ? "C"s : ""s;
  });
  const auto started = Clock::now();
  const pid_t dsz = line.startDsz({"port", "2", "sb", "D:\\UP\\A.TXT"});
  const auto status = waitChild(dsz, 40000);
  ASSERT_TRUE(status) << line.dszOutput();
  EXPECT_EQ(codeOf(*status), 3);
  EXPECT_LT(secondsSince(started), 20);
  EXPECT_NE(line.dszOutput().find(
                "dsz: the receiver answered nothing for 3 seconds; transfer cancelled."),
            std::string::npos)
      << line.dszOutput();
  EXPECT_TRUE(
      quiet.waitToHear("\x01\x00\xff"
                       "a.txt"s,
                       1, 1000))
      << "sb sent its block 0";
  const auto log = line.transferLog();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].at(0), "e");
}

// ---- The protocol that really carries the files ----

TEST(DszLineWatchTest, AZmodemUploadToAYmodemReceiverIsShownAndLoggedAsYmodem) {
  REQUIRE_TOOLS();
  FarLine line;
  const std::string bytes = randomBytes(5000, 3);
  writeFile(line.dir("UP") / "a.bin", bytes);
  const pid_t dsz = line.startDsz({"port", "2", "sz", "D:\\UP\\A.BIN"});
  {
    // The receiver starts once sz has opened the session; lrzsz's sz answers its "C" in Ymodem.
    HandMadePeer terminal(line.farEnd(), 1000, [](const std::string&, int) { return ""; });
    ASSERT_TRUE(
        terminal.waitToHear("**\x18"
                            "B00",
                            1, 20000));
  }
  const pid_t far = line.startFar({tools().rb}, line.dir("got"));
  const auto status = waitChild(dsz, 40000);
  ASSERT_TRUE(status) << line.dszOutput();
  EXPECT_EQ(codeOf(*status), 0) << line.dszOutput();
  ASSERT_TRUE(waitChild(far, 40000));
  EXPECT_TRUE(readFile(line.dir("got") / "a.bin") == bytes);
  EXPECT_NE(
      line.dszOutput().find("dsz: the far end receives by Ymodem; the files are sent by Ymodem."),
      std::string::npos)
      << line.dszOutput();
  const auto log = line.transferLog();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].at(0), "b");
}

// ---- cps on a line of known speed ----

struct CpsCase {
  const char* what;
  bool upload;
  speed_t speed;
  long bps;
};

class DszLineWatchCpsTest : public ::testing::TestWithParam<CpsCase> {};

TEST_P(DszLineWatchCpsTest, IsNeverMoreThanTheLineCarries) {
  REQUIRE_TOOLS();
  const CpsCase& c = GetParam();
  FarLine line;
  line.setSpeed(c.speed);
  const std::string bytes = randomBytes(1u << 20, 4);
  pid_t far = -1;
  std::vector<std::string> words;
  if (c.upload) {
    writeFile(line.dir("UP") / "big.bin", bytes);
    far = line.startFar({tools().rz}, line.dir("got"));
    words = {"port", "2", "sz", "D:\\UP\\BIG.BIN"};
  } else {
    writeFile(line.dir("offer") / "big.bin", bytes);
    far = line.startFar({tools().sz, "big.bin"}, line.dir("offer"));
    words = {"port", "2", "rz", "D:\\DZ"};
  }
  const auto status = waitChild(line.startDsz(words), 60000);
  ASSERT_TRUE(status) << line.dszOutput();
  EXPECT_EQ(codeOf(*status), 0) << line.dszOutput();
  ASSERT_TRUE(waitChild(far, 40000));
  const auto log = line.transferLog();
  ASSERT_EQ(log.size(), 1u);
  ASSERT_EQ(log[0].size(), 12u);
  EXPECT_EQ(log[0][2], std::to_string(c.bps));
  const auto cps = std::stoull(log[0][4]);
  EXPECT_GT(cps, 0u);
  EXPECT_LE(cps, static_cast<unsigned long long>(c.bps / 10));
  // The result line gives the same figure, in its column.
  const std::string out = line.dszOutput();
  const std::size_t row = out.find("BIG.BIN");
  ASSERT_NE(row, std::string::npos) << out;
  EXPECT_NE(out.find(" " + std::to_string(cps) + " cps  complete", row), std::string::npos) << out;
}

INSTANTIATE_TEST_SUITE_P(LineSpeeds, DszLineWatchCpsTest,
                         ::testing::Values(CpsCase{"Download38400", false, B38400, 38400},
                                           CpsCase{"Upload38400", true, B38400, 38400},
                                           CpsCase{"Download2000000", false, B2000000, 2000000},
                                           CpsCase{"Upload2000000", true, B2000000, 2000000}),
                         [](const ::testing::TestParamInfo<CpsCase>& p) {
                           return std::string(p.param.what);
                         });

// ---- The window ----

TEST(DszLineWatchWindowTest, ASendShowsThatItWaitsForTheReceiverNotItsLastFile) {
  REQUIRE_TOOLS();
  FarLine line;
  writeFile(line.dir("UP") / "a.zip", "small archive\n");
  writeFile(line.dir("UP") / "m10.bin", "");  // an empty last file
  VtermSession s(line.dszInTerminal({"port", "2", "sz", "D:\\UP\\A.ZIP", "D:\\UP\\M10.BIN"}));
  ASSERT_TRUE(s.waitFor([](const VtermSession& v) { return v.cell(1, 1).ch == U'╔'; }, 10000))
      << s.screenText();
  ASSERT_TRUE(s.waitForText(5, "waiting for the far end", 5000)) << s.screenText();
  // While no receiver answers, no file is shown as under way.
  const auto until = Clock::now() + std::chrono::milliseconds(1500);
  while (Clock::now() < until) {
    s.pump(100);
    EXPECT_EQ(s.screenText().find("M10.BIN"), std::string::npos) << s.screenText();
    EXPECT_EQ(s.screenText().find("file 2 of 2"), std::string::npos) << s.screenText();
    EXPECT_EQ(s.rowText(9).find("100%"), std::string::npos) << s.screenText();
  }
  const pid_t far = line.startFar({tools().rz}, line.dir("got"));
  const auto status = s.waitExit(60000);
  ASSERT_TRUE(status) << s.screenText();
  EXPECT_EQ(codeOf(*status), 0) << s.screenText();
  ASSERT_TRUE(waitChild(far, 40000));
  EXPECT_TRUE(s.rowText(1).starts_with("A.ZIP")) << s.screenText();
  EXPECT_TRUE(s.rowText(2).starts_with("M10.BIN")) << s.screenText();
  EXPECT_TRUE(s.rowText(2).ends_with("complete")) << s.screenText();
  EXPECT_EQ(readFile(line.dir("got") / "a.zip"), "small archive\n");
}

TEST(DszLineWatchWindowTest, AYmodemDownloadShowsTheSizeItsHeaderGaveAndTheShareDone) {
  REQUIRE_TOOLS();
  FarLine line;
  const std::string bytes = randomBytes(1u << 20, 5);  // some six seconds of Ymodem here
  writeFile(line.dir("offer") / "ydown.bin", bytes);
  const pid_t far = line.startFar({tools().sb, "ydown.bin"}, line.dir("offer"));
  VtermSession s(line.dszInTerminal({"port", "2", "rb", "-g", "D:\\DZ"}));
  bool sizeShown = false, shareBetween = false;
  s.waitFor(
      [&](const VtermSession& v) {
        if (v.cell(1, 1).ch != U'╔' || v.rowText(5).find("YDOWN.BIN") == std::string::npos)
          return false;
        sizeShown = sizeShown ||
                    v.rowText(6).find(std::to_string(bytes.size()) + " bytes") != std::string::npos;
        const std::string bar = v.rowText(9);
        const std::size_t pct = bar.rfind('%');
        if (pct != std::string::npos && pct >= 3) {
          const int share = std::atoi(bar.substr(pct - 3, 3).c_str());
          shareBetween = shareBetween || (share > 0 && share < 100);
        }
        return sizeShown && shareBetween;
      },
      90000);
  const auto status = s.waitExit(90000);
  ASSERT_TRUE(status) << s.screenText();
  EXPECT_EQ(codeOf(*status), 0) << s.screenText();
  ASSERT_TRUE(waitChild(far, 40000));
  EXPECT_TRUE(sizeShown) << "the Size row never showed the header's size";
  EXPECT_TRUE(shareBetween) << "the bar never showed a share between 0% and 100%";
  EXPECT_TRUE(readFile(line.dir("dz") / "ydown.bin") == bytes);
}

}  // namespace
}  // namespace rm::e2e
