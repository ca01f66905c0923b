// SPDX-License-Identifier: MIT
// Many nodes on one host: Relaymate sessions that share one work folder, and dsz receives
// that land in one folder at the same moment. Every line is a socat pseudo-terminal pair
// with a real lrzsz program behind tools/line_peer on its far end.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "e2e/child_process.h"
#include "e2e/test_files.h"
#include "e2e/vterm_session.h"

namespace rm::e2e {
namespace {

namespace fs = std::filesystem;

const std::string kDsz = std::string(RELAYMATE_BUILD_DIR) + "/lib/relaymate/drivers/dsz";
const std::string kLinePeer = std::string(RELAYMATE_BUILD_DIR) + "/tools/line_peer";
const std::string kDriverDir = std::string(RELAYMATE_BUILD_DIR) + "/lib/relaymate/drivers";

// The programs the far ends and the lines need.
struct FarTools {
  std::string socat = findTool({"socat"});
  std::string sz = findTool({"lsz", "sz"});
  std::string rz = findTool({"lrz", "rz"});
  bool complete() const { return !socat.empty() && !sz.empty() && !rz.empty(); }
};
const FarTools& farTools() {
  static const FarTools t;
  return t;
}

#define REQUIRE_FAR_TOOLS()   \
  if (!farTools().complete()) \
  GTEST_SKIP() << "socat and lrzsz are needed (apt-get install socat lrzsz)"

// The names in a folder, sorted; hidden ones included.
std::vector<std::string> namesIn(const fs::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// How a waited-for process ended: its exit status, 128 + a signal, or -1 when it did not end
// in time.
int endOf(pid_t pid, int timeoutMs) {
  const auto status = waitChild(pid, timeoutMs);
  if (!status) return -1;
  return WIFEXITED(*status) ? WEXITSTATUS(*status) : 128 + WTERMSIG(*status);
}

// One host with many lines: a folder mapped as drive D: for every node, and serial lines,
// each a socat pair whose one end is a node's COM2 and whose other end has a far program.
class NodeRack {
 public:
  NodeRack() {
    char tmpl[] = "/tmp/rm-nodes-XXXXXX";
    root_ = ::mkdtemp(tmpl);
  }
  ~NodeRack() {
    for (const pid_t p : processes_) stopChild(p);
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  NodeRack(const NodeRack&) = delete;
  NodeRack& operator=(const NodeRack&) = delete;

  fs::path dir(const std::string& name) const { return root_ / name; }

  // Makes a new line; its number.
  int addLine() {
    const int n = static_cast<int>(lines_.size());
    const std::string stem = (root_ / ("line" + std::to_string(n))).string();
    Line line{stem + "-com2", stem + "-far"};
    const pid_t socat = spawnChild(
        {farTools().socat, "pty,raw,echo=0,link=" + line.com2, "pty,raw,echo=0,link=" + line.far},
        "/", {}, "/dev/null", stem + "-socat.log", ErrorLog::truncate);
    processes_.push_back(socat);
    for (int i = 0; i < 500 && !(fs::exists(line.com2) && fs::exists(line.far)); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    lines_.push_back(line);
    return n;
  }

  // Starts a real lrzsz program behind line_peer on the far end of a line, in `cwd`.
  pid_t startFar(int line, const std::vector<std::string>& argv, const fs::path& cwd) {
    std::vector<std::string> peer{kLinePeer, "run", lines_[static_cast<std::size_t>(line)].far};
    peer.insert(peer.end(), argv.begin(), argv.end());
    fs::create_directories(cwd);
    const pid_t p =
        spawnChild(peer, cwd.string(), {}, "/dev/null",
                   (root_ / ("far" + std::to_string(line) + ".log")).string(), ErrorLog::append);
    processes_.push_back(p);
    return p;
  }

  // The environment of a node on a line: drive D:, its COM2, the drivers' folder.
  ChildEnv env(int line) const {
    return {{"RELAYMATE_DRIVES", "D=" + root_.string()},
            {"RELAYMATE_COM2", lines_[static_cast<std::size_t>(line)].com2},
            {"RELAYMATE_PATH", kDriverDir}};
  }

  // Starts dsz with these words on a line, in D:\RM.
  pid_t startDsz(int line, const std::vector<std::string>& words) {
    std::vector<std::string> argv{kDsz};
    argv.insert(argv.end(), words.begin(), words.end());
    fs::create_directories(dir("RM"));
    const pid_t p = spawnChild(argv, dir("RM").string(), env(line), "/dev/null", dszLog(line),
                               ErrorLog::truncate);
    processes_.push_back(p);
    return p;
  }
  std::string dszLog(int line) const {
    return (root_ / ("dsz" + std::to_string(line) + ".log")).string();
  }

 private:
  struct Line {
    std::string com2;
    std::string far;
  };
  fs::path root_;
  std::vector<Line> lines_;
  std::vector<pid_t> processes_;
};

// ---- dsz receives into one folder, all started at once ----

TEST(ManyNodesE2eTest, SixteenReceivesIntoOneFolderAllStartAndKeepEveryFile) {
  REQUIRE_FAR_TOOLS();
  constexpr int kNodes = 16;
  constexpr int kRounds = 30;
  for (int round = 0; round < kRounds; ++round) {
    NodeRack rack;
    std::vector<std::string> names;
    std::vector<std::string> contents;
    std::vector<pid_t> fars;
    for (int i = 0; i < kNodes; ++i) {
      const int line = rack.addLine();
      names.push_back("node" + std::to_string(i) + ".bin");
      contents.push_back(randomBytes(20000 + static_cast<std::size_t>(i) * 97,
                                     static_cast<unsigned>(round * kNodes + i)));
      const fs::path offer = rack.dir("offer" + std::to_string(i));
      writeFile(offer / names.back(), contents.back());
      fars.push_back(rack.startFar(line, {farTools().sz, (offer / names.back()).string()}, offer));
    }
    std::vector<pid_t> nodes;
    for (int i = 0; i < kNodes; ++i)
      nodes.push_back(rack.startDsz(i, {"port", "2", "rz", "D:\\DZ"}));

    for (int i = 0; i < kNodes; ++i) {
      EXPECT_EQ(endOf(nodes[static_cast<std::size_t>(i)], 90000), 0)
          << "round " << round << ", node " << i << ":\n"
          << readFile(rack.dszLog(i)).substr(0, 400);
    }
    for (const pid_t far : fars) EXPECT_NE(endOf(far, 45000), -1) << "round " << round;
    std::vector<std::string> expected = names;
    std::sort(expected.begin(), expected.end());
    // The receive folder is made by the first dsz that finds it missing, in lower case.
    EXPECT_EQ(namesIn(rack.dir("dz")), expected)
        << "round " << round << ": each file under its own name, no staging folder left";
    for (int i = 0; i < kNodes; ++i) {
      EXPECT_TRUE(readFile(rack.dir("dz") / names[static_cast<std::size_t>(i)]) ==
                  contents[static_cast<std::size_t>(i)])
          << "round " << round << ", " << names[static_cast<std::size_t>(i)];
    }
    if (HasFailure()) return;
  }
}

// ---- Two Relaymate sessions on one work folder ----

// Drives both sessions' terminals while waiting for `done`, so that neither program stalls on
// a full terminal; true when it came in time.
bool waitBoth(VtermSession& a, VtermSession& b, const std::function<bool()>& done,
              int timeoutMs = 30000) {
  return a.waitFor(
      [&](const VtermSession&) {
        b.pump(0);
        return done();
      },
      timeoutMs);
}

// Waits for `ending` to end while driving `other`'s terminal too; its exit code, or -1.
int exitCodeWhilePumping(VtermSession& ending, VtermSession& other, int timeoutMs = 60000) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < until) {
    if (const auto status = ending.waitExit(50))
      return WIFEXITED(*status) ? WEXITSTATUS(*status) : 128 + WTERMSIG(*status);
    other.pump(0);
  }
  return -1;
}

// The bytes of `name` that have arrived in `dir` so far, directly or in a dsz receive's
// staging folder there.
std::uintmax_t arrivedSoFar(const fs::path& dir, const std::string& name) {
  std::error_code ec;
  if (const auto size = fs::file_size(dir / name, ec); !ec) return size;
  return stagedBytes(dir, name);
}

// The two nodes: home D:\RM with dsz.com and a param.dat that runs DSZ from D:\WORK
// (downloads) and D:\UP (uploads), each node on a line of its own. Relaymate's search path
// holds no dsz, so only the work folder's DSZ.COM can run.
struct TwoNodeRack {
  NodeRack rack;
  const int lineA = rack.addLine();
  const int lineB = rack.addLine();
  TwoNodeRack() {
    writeFile(rack.dir("RM") / "param.dat",
              "2\r\nD:\\RM\r\nD:\\DL\r\nYES\r\nD:\\UP\r\nD:\\DZ\r\nNO\r\nD:\\WORK\r\n");
    fs::copy_file(kDsz, rack.dir("RM") / "dsz.com");
    fs::create_directories(rack.dir("WORK"));
    fs::create_directories(rack.dir("no-drivers"));
  }
  // The two nodes' files a.bin (into `forA`) and b.bin (into `forB`), 8 MiB each of random
  // bytes; their contents.
  std::pair<std::string, std::string> writeTwoFiles(const fs::path& forA, const fs::path& forB,
                                                    unsigned seed) const {
    std::pair<std::string, std::string> bytes{randomBytes(8u << 20, seed),
                                              randomBytes(8u << 20, seed + 1)};
    writeFile(forA / "a.bin", bytes.first);
    writeFile(forB / "b.bin", bytes.second);
    return bytes;
  }
  VtermSession::Options node(int line) const {
    VtermSession::Options o;
    o.binary = RELAYMATE_BINARY;
    o.env = rack.env(line);
    o.env.emplace_back("RELAYMATE_PATH", rack.dir("no-drivers").string());
    o.cwd = rack.dir("RM").string();
    return o;
  }
};

// Waits, driving both terminals, until a quarter MiB of `name` has arrived in `dir`, then holds
// the transfer there by stopping its far end; true when it came so far.
bool holdOnceUnderWay(VtermSession& s, VtermSession* other, const fs::path& dir,
                      const std::string& name, pid_t far) {
  const bool underWay = s.waitFor(
      [&](const VtermSession&) {
        if (other) other->pump(0);
        return arrivedSoFar(dir, name) > (256u << 10);
      },
      30000);
  ::kill(far, SIGSTOP);
  return underWay;
}

// From the main menu to a batch key.
void pressBatchKey(VtermSession& s, const std::string& key) {
  ASSERT_TRUE(s.waitForText(24, "Press the indicated key")) << s.screenText();
  s.send("B");
  ASSERT_TRUE(s.waitForText(6, "Batch Transfer")) << s.screenText();
  s.send(key);
}

// Which of the two ends first.
enum class FirstToEnd { first, second };

std::string endName(const ::testing::TestParamInfo<FirstToEnd>& p) {
  return p.param == FirstToEnd::first ? "FirstEndsFirst" : "SecondEndsFirst";
}

// Lets the two held transfers go on one after the other and waits for each node's end, in
// the order given; both exit codes, and whether the folder still held `shared` when the
// node that ended first had ended.
struct Ends {
  int first = -1;
  int second = -1;
  bool keptForTheOther = false;
};
Ends letBothEnd(VtermSession& a, VtermSession& b, pid_t farA, pid_t farB, FirstToEnd order,
                const fs::path& shared) {
  Ends ends;
  const bool aFirst = order == FirstToEnd::first;
  ::kill(aFirst ? farA : farB, SIGCONT);
  const int early = aFirst ? exitCodeWhilePumping(a, b) : exitCodeWhilePumping(b, a);
  ends.keptForTheOther = fs::exists(shared);
  ::kill(aFirst ? farB : farA, SIGCONT);
  const int late = aFirst ? exitCodeWhilePumping(b, a) : exitCodeWhilePumping(a, b);
  ends.first = aFirst ? early : late;
  ends.second = aFirst ? late : early;
  return ends;
}

class TwoNodesE2eTest : public ::testing::TestWithParam<FirstToEnd> {};

TEST_P(TwoNodesE2eTest, TwoReceivesIntoOneWorkFolderBothEndWellAndLeaveOnlyTheirFiles) {
  REQUIRE_FAR_TOOLS();
  TwoNodeRack r;
  const auto [bytesA, bytesB] = r.writeTwoFiles(r.rack.dir("offerA"), r.rack.dir("offerB"), 41);
  const pid_t farA = r.rack.startFar(
      r.lineA, {farTools().sz, (r.rack.dir("offerA") / "a.bin").string()}, r.rack.dir("offerA"));
  const pid_t farB = r.rack.startFar(
      r.lineB, {farTools().sz, (r.rack.dir("offerB") / "b.bin").string()}, r.rack.dir("offerB"));
  const fs::path work = r.rack.dir("WORK");

  // The first node's transfer is under way, then held while the second one starts its own.
  VtermSession a(r.node(r.lineA));
  pressBatchKey(a, "4");
  ASSERT_TRUE(holdOnceUnderWay(a, nullptr, work, "a.bin", farA)) << a.screenText();
  VtermSession b(r.node(r.lineB));
  pressBatchKey(b, "4");
  ASSERT_TRUE(holdOnceUnderWay(b, &a, work, "b.bin", farB)) << b.screenText();

  const Ends ends = letBothEnd(a, b, farA, farB, GetParam(), work / "dsz.com");
  EXPECT_EQ(ends.first, 0) << a.screenText();
  EXPECT_EQ(ends.second, 0) << b.screenText();
  EXPECT_TRUE(ends.keptForTheOther) << "DSZ.COM stays while the other node's dsz runs";
  EXPECT_TRUE(readFile(work / "a.bin") == bytesA);
  EXPECT_TRUE(readFile(work / "b.bin") == bytesB);
  EXPECT_EQ(namesIn(work), (std::vector<std::string>{"a.bin", "b.bin"}))
      << "no DSZ.COM, folder lock or staging folder left";
  EXPECT_NE(endOf(farA, 45000), -1);
  EXPECT_NE(endOf(farB, 45000), -1);
}

TEST_P(TwoNodesE2eTest, TwoSendsFromOneFolderBothEndWellAndNeitherIsOfferedTheOthersFiles) {
  REQUIRE_FAR_TOOLS();
  TwoNodeRack r;
  const auto [bytesA, bytesB] = r.writeTwoFiles(r.rack.dir("UP"), r.rack.dir("UP"), 43);
  const fs::path gotA = r.rack.dir("far-a"), gotB = r.rack.dir("far-b");
  const pid_t farA = r.rack.startFar(r.lineA, {farTools().rz}, gotA);
  const pid_t farB = r.rack.startFar(r.lineB, {farTools().rz}, gotB);

  // The first node, alone in the folder, is offered its own copy and list file as ever.
  VtermSession a(r.node(r.lineA));
  pressBatchKey(a, "E");
  ASSERT_TRUE(a.waitFor([](const VtermSession& v) {
    return v.screenText().find("Choose up to 4 files.") != std::string::npos &&
           v.screenText().find("RELMAT.LST") != std::string::npos;
  })) << a.screenText();
  a.send(" ");
  a.pump(300);
  a.send("\x1b");
  ASSERT_TRUE(holdOnceUnderWay(a, nullptr, gotA, "a.bin", farA)) << a.screenText();

  // The second is offered the folder's own files only.
  VtermSession b(r.node(r.lineB));
  pressBatchKey(b, "E");
  ASSERT_TRUE(waitBoth(b, a, [&] {
    return b.screenText().find("Choose up to 2 files.") != std::string::npos &&
           b.screenText().find("B.BIN") != std::string::npos;
  })) << b.screenText();
  EXPECT_EQ(b.screenText().find("DSZ.COM"), std::string::npos) << b.screenText();
  EXPECT_EQ(b.screenText().find("RELMAT.LST"), std::string::npos) << b.screenText();
  b.send("\x1b[B ");
  b.pump(300);
  b.send("\x1b");
  ASSERT_TRUE(holdOnceUnderWay(b, &a, gotB, "b.bin", farB)) << b.screenText();

  const Ends ends = letBothEnd(a, b, farA, farB, GetParam(), r.rack.dir("UP") / "dsz.com");
  EXPECT_EQ(ends.first, 0) << a.screenText();
  EXPECT_EQ(ends.second, 0) << b.screenText();
  EXPECT_TRUE(ends.keptForTheOther) << "DSZ.COM stays while the other node's dsz runs";
  EXPECT_NE(endOf(farA, 45000), -1);
  EXPECT_NE(endOf(farB, 45000), -1);
  EXPECT_TRUE(readFile(gotA / "a.bin") == bytesA);
  EXPECT_TRUE(readFile(gotB / "b.bin") == bytesB);
  EXPECT_EQ(namesIn(gotA), std::vector<std::string>{"a.bin"});
  EXPECT_EQ(namesIn(gotB), std::vector<std::string>{"b.bin"});
  EXPECT_EQ(namesIn(r.rack.dir("UP")), (std::vector<std::string>{"a.bin", "b.bin"}))
      << "no DSZ.COM, RELMAT.LST or folder lock left";
}

INSTANTIATE_TEST_SUITE_P(Order, TwoNodesE2eTest,
                         ::testing::Values(FirstToEnd::first, FirstToEnd::second), endName);

}  // namespace
}  // namespace rm::e2e
