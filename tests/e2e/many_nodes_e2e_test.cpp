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
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "e2e/child_process.h"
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

std::string readBytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeBytes(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

std::string randomBytes(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(gen());
  return s;
}

// The names in a folder, sorted; hidden ones included.
std::vector<std::string> namesIn(const fs::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Ends a process that may still run, and reaps it.
void stopProcess(pid_t pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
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
    for (const pid_t p : processes_) stopProcess(p);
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
      writeBytes(offer / names.back(), contents.back());
      fars.push_back(rack.startFar(line, {farTools().sz, (offer / names.back()).string()}, offer));
    }
    std::vector<pid_t> nodes;
    for (int i = 0; i < kNodes; ++i)
      nodes.push_back(rack.startDsz(i, {"port", "2", "rz", "D:\\DZ"}));

    for (int i = 0; i < kNodes; ++i) {
      EXPECT_EQ(endOf(nodes[static_cast<std::size_t>(i)], 90000), 0)
          << "round " << round << ", node " << i << ":\n"
          << readBytes(rack.dszLog(i)).substr(0, 400);
    }
    for (const pid_t far : fars) EXPECT_NE(endOf(far, 45000), -1) << "round " << round;
    std::vector<std::string> expected = names;
    std::sort(expected.begin(), expected.end());
    // The receive folder is made by the first dsz that finds it missing, in lower case.
    EXPECT_EQ(namesIn(rack.dir("dz")), expected)
        << "round " << round << ": each file under its own name, no staging folder left";
    for (int i = 0; i < kNodes; ++i) {
      EXPECT_TRUE(readBytes(rack.dir("dz") / names[static_cast<std::size_t>(i)]) ==
                  contents[static_cast<std::size_t>(i)])
          << "round " << round << ", " << names[static_cast<std::size_t>(i)];
    }
    if (HasFailure()) return;
  }
}

}  // namespace
}  // namespace rm::e2e
