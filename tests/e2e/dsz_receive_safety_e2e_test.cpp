// SPDX-License-Identifier: MIT
// The dsz driver receiving from a hostile or failing far peer (real lrzsz on the far end of a
// line the test relays itself, so that it can cut the line or silence the peer at a chosen
// byte): no received file is ever executable, nothing outside the receive folder changes
// whatever links it holds, a cut line keeps what arrived for a recovery that completes it, a
// full disk ends the receive, and a planted program never runs as a driver.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <ostream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "e2e/child_process.h"
#include "e2e/handmade_sender.h"
#include "e2e/test_files.h"
#include "e2e/vterm_session.h"

namespace rm::e2e {
namespace {

namespace fs = std::filesystem;
using Env = ChildEnv;

const std::string kDsz = std::string(RELAYMATE_BUILD_DIR) + "/lib/relaymate/drivers/dsz";

const std::string& sz() {
  static const std::string path = findTool({"lsz", "sz"});
  return path;
}

#define REQUIRE_SZ() \
  if (sz().empty()) GTEST_SKIP() << "lrzsz is needed (apt-get install lrzsz)"

// Starts a program with the given standard streams, working directory and extra environment.
pid_t spawn(const std::vector<std::string>& argv, const std::string& cwd, const Env& env,
            const std::string& stdioPath, const std::string& stderrPath) {
  return spawnChild(argv, cwd, env, stdioPath, stderrPath, ErrorLog::append);
}

std::optional<int> waitExit(pid_t pid, int timeoutMs) { return waitChild(pid, timeoutMs); }

std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::string bytes;
  std::error_code ec;
  const auto size = fs::file_size(p, ec);
  if (!in || ec) return bytes;
  bytes.resize(static_cast<std::size_t>(size));
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  return bytes;
}

void writeFile(const fs::path& p, const std::string& bytes, fs::perms mode = fs::perms(0644)) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
  ::chmod(p.c_str(), static_cast<mode_t>(mode));
}

std::string randomBytes(std::size_t n, unsigned seed) {
  std::mt19937_64 gen(seed);
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; i += 8) {
    const std::uint64_t word = gen();
    std::memcpy(s.data() + i, &word, std::min<std::size_t>(8, n - i));
  }
  return s;
}

// The permission bits of a file, not following a link.
mode_t modeOf(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// The permissions a new file gets from this process's umask.
mode_t umaskMode() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

// Every entry under `root` but the `skipped` ones, each with its type, permissions, link
// target or a checksum of its bytes: compared before and after, it shows any change.
std::map<std::string, std::string> treeListing(const fs::path& root,
                                               const std::vector<fs::path>& skipped) {
  std::map<std::string, std::string> listing;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec);
       it != fs::recursive_directory_iterator(); it.increment(ec)) {
    const fs::path p = it->path();
    if (std::find(skipped.begin(), skipped.end(), p) != skipped.end()) {
      it.disable_recursion_pending();
      continue;
    }
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) continue;
    std::string entry = std::to_string(st.st_mode) + " " + std::to_string(st.st_nlink) + " ";
    if (S_ISLNK(st.st_mode)) {
      entry += "-> " + fs::read_symlink(p, ec).string();
    } else if (S_ISREG(st.st_mode)) {
      // A huge (sparse) offer is known by its size and time instead.
      entry += std::to_string(st.st_size) + " " +
               (st.st_size > (256 << 20) ? std::to_string(st.st_mtim.tv_nsec)
                                         : std::to_string(std::hash<std::string>{}(readFile(p))));
    }
    listing[fs::relative(p, root).string()] = entry;
  }
  return listing;
}

// Marks a file as one that a receive of dsz left incomplete, received under `name`, as dsz
// marks it: only such a file is resumed by a recovery.
void markLeftIncomplete(const fs::path& p, const std::string& name) {
  const std::string value = std::to_string(fs::file_size(p)) + "\n" + name;
  ::setxattr(p.c_str(), "user.relaymate.dsz-partial", value.data(), value.size(), 0);
}

// The staging folders dsz left in a receive folder (there should be none).
std::vector<std::string> stagingLeft(const fs::path& dir) {
  std::vector<std::string> left;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) {
    if (e.path().filename().string().rfind(".dsz-", 0) == 0) left.push_back(e.path().string());
  }
  return left;
}

// True once a receive into `dir` has begun the file `name` in its staging folder.
bool isStaged(const fs::path& dir, const std::string& name) {
  return stagedFile(dir, name).has_value();
}

// A pseudo-terminal whose master side the test holds, its slave set to raw bytes.
struct Pty {
  int master = -1;
  std::string slave;
  Pty() {
    master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return;
    slave = ::ptsname(master);
    const int s = ::open(slave.c_str(), O_RDWR | O_NOCTTY);
    termios raw{};
    if (s >= 0 && ::tcgetattr(s, &raw) == 0) {
      ::cfmakeraw(&raw);
      ::tcsetattr(s, TCSANOW, &raw);
    }
    if (s >= 0) ::close(s);
    ::fcntl(master, F_SETFL, O_NONBLOCK);
  }
};

// A folder of its own for one test, mapped as drive D:, with a line the test relays between
// COM2 (dsz's side) and the far end (the real lrzsz's side). The line can be cut (both ends
// closed, as a device that goes away) after a number of bytes from the far end, or the far end
// silenced (its bytes dropped) once a condition holds.
class RelayLine {
 public:
  RelayLine() {
    char tmpl[] = "/tmp/rm-dszsafe-XXXXXX";
    root_ = ::mkdtemp(tmpl);
    fs::create_directories(root_ / "RM");
    if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) == 0) thread_ = std::thread([this] { relay(); });
  }
  ~RelayLine() {
    for (pid_t p : others_) {
      ::kill(p, SIGKILL);
      ::waitpid(p, nullptr, 0);
    }
    stopRelay();
    for (const fs::path& m : mounts_) ::umount2(m.c_str(), MNT_DETACH);
    std::error_code ec;
    fs::remove_all(root_, ec);
    for (int fd : wake_) ::close(fd);
  }
  RelayLine(const RelayLine&) = delete;
  RelayLine& operator=(const RelayLine&) = delete;

  fs::path dir(const std::string& name) const { return root_ / name; }
  const fs::path& root() const { return root_; }
  Env env() const {
    return {{"RELAYMATE_DRIVES", "D=" + root_.string()}, {"RELAYMATE_COM2", dsz_.slave}};
  }
  // The entries a test's checks leave out of the tree listing: logs and the receive folder.
  std::vector<fs::path> notListed(const std::string& receiveFolder) const {
    return {dir(receiveFolder), dir("dsz.log"), dir("far.log")};
  }

  // Cuts the line once this many bytes came from the far end.
  void cutAfter(std::uint64_t bytes) { cutAt_ = bytes; }
  // Once this many bytes came from the far end, sends dsz a Zmodem cancel as if from the
  // peer, and drops what the far end sends after it.
  void cancelAfter(std::uint64_t bytes) {
    cancelInstead_ = true;
    cutAt_ = bytes;
  }
  // Drops what the far end sends from the moment `when` holds.
  void silenceWhen(std::function<bool()> when) {
    const std::lock_guard<std::mutex> lock(mutex_);
    silenceWhen_ = std::move(when);
  }
  bool cut() const { return cut_; }
  // The far end's device, for a sender the test plays itself.
  const std::string& farDevice() const { return far_.slave; }
  // The bytes from the far end that reached dsz's side so far.
  std::uint64_t farBytes() const { return fromFar_; }

  // Mounts a small tmpfs as a folder of the drive; false when mounting is not allowed here.
  bool mountSmallDisk(const std::string& name, const std::string& size) {
    fs::create_directories(dir(name));
    if (::mount("tmpfs", dir(name).c_str(), "tmpfs", MS_NOSUID | MS_NODEV,
                ("size=" + size).c_str()) != 0) {
      return false;
    }
    mounts_.push_back(dir(name));
    return true;
  }

  // Starts a real lrzsz program on the far end, in `cwd`.
  pid_t startFar(const std::vector<std::string>& argv, const fs::path& cwd) {
    fs::create_directories(cwd);
    const pid_t p = spawn(argv, cwd.string(), {}, far_.slave, dir("far.log").string());
    others_.push_back(p);
    return p;
  }
  // Starts dsz with these words in `cwd` (D:\RM by default), with extra environment.
  pid_t startDsz(const std::vector<std::string>& words, const fs::path& cwd = {},
                 const Env& extra = {}) {
    std::vector<std::string> argv{kDsz};
    argv.insert(argv.end(), words.begin(), words.end());
    const fs::path wd = cwd.empty() ? dir("RM") : cwd;
    fs::create_directories(wd);
    Env env = this->env();
    env.insert(env.end(), extra.begin(), extra.end());
    const pid_t p = spawn(argv, wd.string(), env, "/dev/null", dir("dsz.log").string());
    others_.push_back(p);
    return p;
  }
  // Runs dsz to its end; its exit code (-1 when it did not end within the time given).
  int runDsz(const std::vector<std::string>& words, int timeoutMs = 60000, const fs::path& cwd = {},
             const Env& extra = {}) {
    const auto status = waitExit(startDsz(words, cwd, extra), timeoutMs);
    if (!status) return -1;
    return WIFEXITED(*status) ? WEXITSTATUS(*status) : 128 + WTERMSIG(*status);
  }
  std::string dszLog() const { return readFile(dir("dsz.log")); }

 private:
  // Copies bytes both ways until stopped or cut, never blocking on a full side.
  void relay() {
    std::string toDsz, toFar;
    char buffer[65536];
    while (!stopping_) {
      pollfd fds[3] = {{dsz_.master, static_cast<short>(toDsz.empty() ? 0 : POLLOUT), 0},
                       {far_.master, static_cast<short>(toFar.empty() ? 0 : POLLOUT), 0},
                       {wake_[0], POLLIN, 0}};
      if (toFar.empty()) fds[0].events |= POLLIN;
      if (toDsz.empty()) fds[1].events |= POLLIN;
      if (::poll(fds, 3, 50) < 0) continue;
      bool idleHangUp = false;
      for (int i = 0; i < 2; ++i) {
        const int from = i == 0 ? dsz_.master : far_.master;
        std::string& out = i == 0 ? toFar : toDsz;
        if ((fds[i].revents & POLLIN) != 0) {
          const ssize_t n = ::read(from, buffer, sizeof buffer);
          if (n > 0) out.append(buffer, static_cast<std::size_t>(n));
        } else if ((fds[i].revents & POLLHUP) != 0) {
          // No program has this side open (yet, or any more): what is sent to it is lost, as
          // on a serial line with nobody listening.
          (i == 0 ? toDsz : toFar).clear();
          idleHangUp = true;
        }
      }
      if (!toDsz.empty()) {
        {
          const std::lock_guard<std::mutex> lock(mutex_);
          if (silenceWhen_ && silenceWhen_()) toDsz.clear();
        }
        const std::uint64_t cutAt = cutAt_;
        if (cancelled_) {
          toDsz.clear();
        } else if (cutAt > 0 && fromFar_ + toDsz.size() >= cutAt) {
          toDsz.resize(static_cast<std::size_t>(cutAt - fromFar_));
          writeAll(dsz_.master, toDsz);
          if (cancelInstead_) {
            writeAll(dsz_.master, std::string(10, '\x18') + std::string(10, '\b'));
            toDsz.clear();
            cancelled_ = true;
            cut_ = true;
            continue;
          }
          cut_ = true;
          ::close(dsz_.master);
          ::close(far_.master);
          return;
        }
      }
      fromFar_ += drain(dsz_.master, toDsz);
      drain(far_.master, toFar);
      if (idleHangUp) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  // Writes what the side takes now; the bytes written.
  static std::size_t drain(int fd, std::string& pending) {
    if (pending.empty()) return 0;
    const ssize_t n = ::write(fd, pending.data(), pending.size());
    if (n <= 0) return 0;
    pending.erase(0, static_cast<std::size_t>(n));
    return static_cast<std::size_t>(n);
  }
  static void writeAll(int fd, const std::string& bytes) {
    for (std::size_t at = 0; at < bytes.size();) {
      const ssize_t n = ::write(fd, bytes.data() + at, bytes.size() - at);
      if (n > 0)
        at += static_cast<std::size_t>(n);
      else if (errno != EAGAIN && errno != EINTR)
        return;
      else
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  void stopRelay() {
    if (!thread_.joinable()) return;
    stopping_ = true;
    [[maybe_unused]] const auto n = ::write(wake_[1], "x", 1);
    thread_.join();
    if (!cut_ || cancelled_) {
      ::close(dsz_.master);
      ::close(far_.master);
    }
  }

  fs::path root_;
  Pty dsz_;
  Pty far_;
  int wake_[2] = {-1, -1};
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> cut_{false};
  std::atomic<bool> cancelInstead_{false};
  bool cancelled_ = false;  // the relay thread's own
  std::atomic<std::uint64_t> cutAt_{0};
  std::atomic<std::uint64_t> fromFar_{0};
  std::mutex mutex_;
  std::function<bool()> silenceWhen_;
  std::vector<pid_t> others_;
  std::vector<fs::path> mounts_;
};

// How long the far end may take to end after dsz did (lrzsz's receiver may wait three times
// ten seconds for a closing "OO" it missed).
constexpr int kFarEndMs = 45000;

// ---- Permissions ----

struct ModeCase {
  const char* what;
  bool resume;  // rz -r over an existing partial file
};

// Names a case in test listings.
void PrintTo(const ModeCase& c, std::ostream* os) { *os << c.what; }

class DszReceiveModeTest : public ::testing::TestWithParam<ModeCase> {};

TEST_P(DszReceiveModeTest, NoReceivedFileIsExecutableWhateverModeTheSenderAnnounces) {
  REQUIRE_SZ();
  const ModeCase& c = GetParam();
  RelayLine line;
  const std::map<std::string, std::pair<std::string, mode_t>> offered = {
      {"tool.com", {randomBytes(70000, 1), 0755}},
      {"setid.exe", {randomBytes(50000, 2), 04755}},
      {"plain.txt", {"text\n", 0644}},
  };
  std::vector<std::string> farArgv{sz()};
  for (const auto& [name, file] : offered) {
    writeFile(line.dir("offer") / name, file.first, fs::perms(file.second));
    farArgv.push_back((line.dir("offer") / name).string());
  }
  if (c.resume) {
    // A partial file with lrzsz's owner-only permissions, as an older receive left it.
    writeFile(line.dir("dz") / "tool.com", offered.at("tool.com").first.substr(0, 20000),
              fs::perms(0600));
    markLeftIncomplete(line.dir("dz") / "tool.com", "tool.com");
  }
  const pid_t far = line.startFar(farArgv, line.dir("offer"));
  const std::vector<std::string> words =
      c.resume ? std::vector<std::string>{"port", "2", "rz", "-r", "D:\\DZ"}
               : std::vector<std::string>{"port", "2", "rz", "D:\\DZ"};
  EXPECT_EQ(line.runDsz(words), 0) << line.dszLog();
  ASSERT_TRUE(waitExit(far, kFarEndMs));
  for (const auto& [name, file] : offered) {
    EXPECT_TRUE(readFile(line.dir("dz") / name) == file.first) << name;
    EXPECT_EQ(modeOf(line.dir("dz") / name), umaskMode()) << name;
  }
  EXPECT_FALSE(fs::exists(line.dir("dz") / "tool.com.0")) << "the partial file was resumed";
  EXPECT_EQ(stagingLeft(line.dir("dz")), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(FreshAndResumed, DszReceiveModeTest,
                         ::testing::Values(ModeCase{"Fresh", false}, ModeCase{"Resumed", true}),
                         [](const ::testing::TestParamInfo<ModeCase>& p) {
                           return std::string(p.param.what);
                         });

// ---- Links ----

class DszReceiveLinkTest : public ::testing::TestWithParam<bool> {};

// The receive folder holds links of every kind, named as the files the peer offers: a
// dangling link, a link to an outside file, a link to an outside folder and a hard link to an
// outside file that a resume could append to. Each is kept; each file is stored as NAME.0.
TEST_P(DszReceiveLinkTest, NamesTakenByLinksAreKeptAndNothingOutsideChanges) {
  REQUIRE_SZ();
  const bool resume = GetParam();
  RelayLine line;
  const fs::path dz = line.dir("dz"), outside = line.dir("outside");
  const std::string hardBytes = randomBytes(300000, 4);
  writeFile(outside / "victim.txt", "outside file\n");
  writeFile(outside / "hard.bin", hardBytes.substr(0, 100000));
  fs::create_directories(outside / "folder");
  fs::create_directories(dz);
  fs::create_symlink(outside / "made-by-peer.txt", dz / "dang.txt");
  fs::create_symlink(outside / "victim.txt", dz / "link.txt");
  fs::create_directory_symlink(outside / "folder", dz / "sub");
  fs::create_hard_link(outside / "hard.bin", dz / "hard.bin");
  // An installed program is never a partial download: a resume does not append to it.
  const std::string toolBytes = randomBytes(200000, 5);
  writeFile(dz / "tool.exe", toolBytes.substr(0, 50000), fs::perms(0755));
  const std::map<std::string, std::string> offered = {{"dang.txt", "peer's dangling\n"},
                                                      {"link.txt", "peer's link\n"},
                                                      {"sub", "peer's folder\n"},
                                                      {"hard.bin", hardBytes},
                                                      {"tool.exe", toolBytes}};
  std::vector<std::string> farArgv{sz()};
  for (const auto& [name, bytes] : offered) {
    writeFile(line.dir("offer") / name, bytes);
    farArgv.push_back((line.dir("offer") / name).string());
  }
  const auto before = treeListing(line.root(), line.notListed("dz"));

  const pid_t far = line.startFar(farArgv, line.dir("offer"));
  std::vector<std::string> words{"port", "2", "rz", "D:\\DZ"};
  if (resume) words.insert(words.begin() + 3, "-r");
  EXPECT_EQ(line.runDsz(words), 0) << line.dszLog();
  ASSERT_TRUE(waitExit(far, kFarEndMs));

  EXPECT_EQ(treeListing(line.root(), line.notListed("dz")), before);
  EXPECT_FALSE(fs::exists(fs::symlink_status(outside / "made-by-peer.txt")));
  EXPECT_EQ(fs::read_symlink(dz / "dang.txt"), outside / "made-by-peer.txt");
  EXPECT_EQ(fs::read_symlink(dz / "link.txt"), outside / "victim.txt");
  EXPECT_EQ(fs::read_symlink(dz / "sub"), outside / "folder");
  EXPECT_EQ(fs::hard_link_count(dz / "hard.bin"), 2u);
  EXPECT_TRUE(readFile(dz / "tool.exe") == toolBytes.substr(0, 50000));
  EXPECT_EQ(modeOf(dz / "tool.exe"), 0755u);
  for (const auto& [name, bytes] : offered) {
    EXPECT_TRUE(readFile(dz / (name + ".0")) == bytes) << name;
  }
  EXPECT_EQ(stagingLeft(dz), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(FreshAndResumed, DszReceiveLinkTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& p) {
                           return p.param ? "Resumed" : "Fresh";
                         });

// A peer that sends full path names (lrzsz's sz -f names the sender's own absolute path): the
// file lands in the receive folder by its last name, never at the path named.
TEST_P(DszReceiveLinkTest, PathNamesFromThePeerLandInTheReceiveFolder) {
  REQUIRE_SZ();
  const bool resume = GetParam();
  RelayLine line;
  const fs::path offered = line.dir("outside") / "abs.txt";
  writeFile(offered, "named by its full path\n");
  const auto before = treeListing(line.root(), line.notListed("dz"));
  const pid_t far = line.startFar({sz(), "-f", offered.string()}, line.dir("outside"));
  std::vector<std::string> words{"port", "2", "rz", "D:\\DZ"};
  if (resume) words.insert(words.begin() + 3, "-r");
  EXPECT_EQ(line.runDsz(words), 0) << line.dszLog();
  ASSERT_TRUE(waitExit(far, kFarEndMs));
  EXPECT_EQ(readFile(line.dir("dz") / "abs.txt"), "named by its full path\n");
  EXPECT_EQ(treeListing(line.root(), line.notListed("dz")), before);
  EXPECT_EQ(stagingLeft(line.dir("dz")), std::vector<std::string>{});
}

// True when dsz's output holds a result line for `dosName` that says `outcome`.
bool saysOutcome(const std::string& log, const std::string& dosName, const std::string& outcome) {
  std::istringstream in(log);
  for (std::string row; std::getline(in, row);) {
    if (row.rfind(dosName + " ", 0) == 0 && row.find(outcome) != std::string::npos) return true;
  }
  return false;
}

// True when dsz's output holds a result line for `dosName` that names it incomplete.
bool saysIncomplete(const std::string& log, const std::string& dosName) {
  return saysOutcome(log, dosName, "incomplete");
}

TEST(DszReceiveSafetyTest, AReceiveFolderThatIsALinkIsRefused) {
  RelayLine line;
  fs::create_directories(line.dir("outside"));
  fs::create_directory_symlink(line.dir("outside"), line.dir("dz"));
  const auto before = treeListing(line.root(), line.notListed("nothing"));
  EXPECT_EQ(line.runDsz({"port", "2", "rz", "D:\\DZ"}, 10000), 1);
  EXPECT_NE(line.dszLog().find("D:\\DZ is a link"), std::string::npos) << line.dszLog();
  EXPECT_EQ(treeListing(line.root(), line.notListed("nothing")), before);
}

// ---- A line that goes away ----

// The receive folder moved out of the line's folder, which goes with the line. The folder
// itself is kept for the recovery: a copy of the partial file elsewhere is not one that dsz
// left incomplete, and is never resumed.
fs::path folderAside(const fs::path& dz) {
  char tmpl[] = "/tmp/rm-dszsafe-kept-XXXXXX";
  const fs::path keptDir = fs::path(::mkdtemp(tmpl)) / "dz";
  std::error_code ec;
  fs::rename(dz, keptDir, ec);
  return keptDir;
}

// Over a new line, a Zmodem recovery from a real sz of the whole file resumes the partial
// big.bin in the receive folder set aside, and ends with the sender's bytes.
void expectARecoveryCompletes(const fs::path& keptDir, const std::string& bytes) {
  ASSERT_TRUE(fs::exists(keptDir / "big.bin"));
  RelayLine fresh;
  fs::rename(keptDir, fresh.dir("dz"));
  fs::remove_all(keptDir.parent_path());
  writeFile(fresh.dir("offer") / "big.bin", bytes);
  const pid_t far =
      fresh.startFar({sz(), (fresh.dir("offer") / "big.bin").string()}, fresh.dir("offer"));
  EXPECT_EQ(fresh.runDsz({"port", "2", "rz", "-r", "D:\\DZ"}), 0) << fresh.dszLog();
  ASSERT_TRUE(waitExit(far, kFarEndMs));
  EXPECT_TRUE(readFile(fresh.dir("dz") / "big.bin") == bytes);  // as cmp would find
  EXPECT_FALSE(fs::exists(fresh.dir("dz") / "big.bin.0"));
}

constexpr std::size_t kBigFile = 50u << 20;

struct BreakCase {
  int percent;        // the share of the file's bytes on the line before the break
  bool peerCancels;   // the peer cancels instead of the line going away
  const char* shown;  // what dsz says of the file besides "incomplete", or ""
};

// Names a case in test listings.
void PrintTo(const BreakCase& c, std::ostream* os) {
  *os << (c.peerCancels ? "peer cancel at " : "cut at ") << c.percent << "%";
}

class DszCutLineTest : public ::testing::TestWithParam<BreakCase> {};

// The line is cut (or the peer cancels) at a share of the file's bytes (Zmodem adds a little
// escaping on the line, so the file holds a little less): what arrived stays under the
// file's own name, reported incomplete, and a recovery over a new line ends with the
// sender's bytes.
TEST_P(DszCutLineTest, WhatArrivedIsKeptAndARecoveryCompletesIt) {
  REQUIRE_SZ();
  const BreakCase& c = GetParam();
  const int percent = c.percent;
  const std::string bytes = randomBytes(kBigFile, 21);
  const fs::path keptDir = [&] {
    RelayLine line;
    writeFile(line.dir("offer") / "big.bin", bytes);
    const auto before = treeListing(line.root(), line.notListed("dz"));
    const std::uint64_t at = kBigFile / 100 * static_cast<std::uint64_t>(percent);
    if (c.peerCancels) {
      line.cancelAfter(at);
    } else {
      line.cutAfter(at);
    }
    const pid_t far =
        line.startFar({sz(), (line.dir("offer") / "big.bin").string()}, line.dir("offer"));
    const int code = line.runDsz({"port", "2", "rz", "D:\\DZ"}, 60000);
    EXPECT_TRUE(line.cut());
    EXPECT_NE(code, 0) << line.dszLog();
    EXPECT_NE(code, -1) << "dsz did not end\n" << line.dszLog();
    EXPECT_TRUE(saysIncomplete(line.dszLog(), "BIG.BIN")) << line.dszLog();
    if (*c.shown != 0) {
      EXPECT_NE(line.dszLog().find(c.shown), std::string::npos) << line.dszLog();
    } else {
      EXPECT_EQ(line.dszLog().find("Line lost"), std::string::npos) << line.dszLog();
    }
    waitExit(far, 10000);
    const fs::path partial = line.dir("dz") / "big.bin";
    std::error_code ec;
    const auto kept = fs::file_size(partial, ec);
    EXPECT_FALSE(ec) << line.dszLog();
    EXPECT_GT(kept, 0u);
    EXPECT_LT(kept, bytes.size());
    // What the cut left is the true beginning of the file, or the resume would build on it.
    EXPECT_TRUE(readFile(partial) == bytes.substr(0, kept));
    EXPECT_EQ(modeOf(partial), umaskMode());
    EXPECT_EQ(stagingLeft(line.dir("dz")), std::vector<std::string>{});
    EXPECT_EQ(treeListing(line.root(), line.notListed("dz")), before);
    return folderAside(line.dir("dz"));
  }();
  expectARecoveryCompletes(keptDir, bytes);
}

INSTANTIATE_TEST_SUITE_P(AtShares, DszCutLineTest,
                         ::testing::Values(BreakCase{10, false, "Line lost"},
                                           BreakCase{50, false, "Line lost"},
                                           BreakCase{99, false, "Line lost"},
                                           BreakCase{50, true, ""}),
                         [](const ::testing::TestParamInfo<BreakCase>& p) {
                           return std::string(p.param.peerCancels ? "PeerCancelAt" : "CutAt") +
                                  std::to_string(p.param.percent) + "Percent";
                         });

// dsz killed outright (SIGKILL, no clean-up) leaves its staging folder; the next receive into
// the folder puts what it held in place, the partial file under its own name.
TEST(DszReceiveSafetyTest, WhatAKilledReceiveLeftIsPutInPlaceByTheNext) {
  REQUIRE_SZ();
  const std::string bytes = randomBytes(kBigFile, 51);
  std::atomic<bool> stop{false};  // outlives the line, whose relay asks it
  RelayLine line;
  const fs::path dz = line.dir("dz");
  writeFile(line.dir("offer") / "big.bin", bytes);
  writeFile(line.dir("offer") / "next.txt", "the next receive\n");
  {
    // Once part of the file is there, the peer falls silent and dsz is killed.
    line.silenceWhen([&] { return stop.load(); });
    line.startFar({sz(), (line.dir("offer") / "big.bin").string()}, line.dir("offer"));
    const pid_t dsz = line.startDsz({"port", "2", "rz", "D:\\DZ"});
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    std::error_code ec;
    while (!isStaged(dz, "big.bin") ||
           fs::file_size(stagedFile(dz, "big.bin").value_or(dz), ec) < (1u << 20) || ec) {
      ASSERT_LT(std::chrono::steady_clock::now(), until) << line.dszLog();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    stop = true;
    ::kill(dsz, SIGKILL);
    ASSERT_TRUE(waitExit(dsz, 10000));
  }
  ASSERT_EQ(stagingLeft(dz).size(), 1u);
  RelayLine fresh;
  fs::create_directories(fresh.dir("dz"));
  fs::rename(dz, fresh.dir("dz"));  // the same folder, reached over a new line
  const pid_t far =
      fresh.startFar({sz(), (line.dir("offer") / "next.txt").string()}, line.dir("offer"));
  EXPECT_EQ(fresh.runDsz({"port", "2", "rz", "D:\\DZ"}), 0) << fresh.dszLog();
  ASSERT_TRUE(waitExit(far, kFarEndMs));
  EXPECT_EQ(readFile(fresh.dir("dz") / "next.txt"), "the next receive\n");
  const std::string kept = readFile(fresh.dir("dz") / "big.bin");
  EXPECT_GT(kept.size(), 0u);
  EXPECT_LT(kept.size(), bytes.size());
  EXPECT_TRUE(kept == bytes.substr(0, kept.size()));
  EXPECT_EQ(modeOf(fresh.dir("dz") / "big.bin"), umaskMode());
  EXPECT_EQ(stagingLeft(fresh.dir("dz")), std::vector<std::string>{});
}

TEST(DszReceiveSafetyTest, APeerSilentAfterTheHeaderEndsTheReceiveAsALostLine) {
  REQUIRE_SZ();
  RelayLine line;
  const std::string bytes = randomBytes(1u << 20, 31);
  writeFile(line.dir("offer") / "quiet.bin", bytes);
  const auto before = treeListing(line.root(), line.notListed("dz"));
  // Once lrzsz has taken the header and made the file, nothing more from the peer arrives.
  const fs::path dz = line.dir("dz");
  line.silenceWhen([dz] { return isStaged(dz, "quiet.bin"); });
  const pid_t far =
      line.startFar({sz(), (line.dir("offer") / "quiet.bin").string()}, line.dir("offer"));
  const auto started = std::chrono::steady_clock::now();
  const int code =
      line.runDsz({"port", "2", "rz", "D:\\DZ"}, 60000, {}, {{"RELAYMATE_DSZ_SILENCE", "3"}});
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(code, 3) << line.dszLog();
  EXPECT_LT(took, std::chrono::seconds(30));
  EXPECT_NE(line.dszLog().find("the peer sent nothing for 3 seconds"), std::string::npos)
      << line.dszLog();
  EXPECT_TRUE(saysIncomplete(line.dszLog(), "QUIET.BIN")) << line.dszLog();
  // The far sender was told: it ends too.
  EXPECT_TRUE(waitExit(far, 30000));
  // Whatever arrived is a true beginning; an empty file is not left behind.
  if (fs::exists(dz / "quiet.bin")) {
    const std::string kept = readFile(dz / "quiet.bin");
    EXPECT_GT(kept.size(), 0u);
    EXPECT_TRUE(kept == bytes.substr(0, kept.size()));
  }
  EXPECT_EQ(stagingLeft(dz), std::vector<std::string>{});
  EXPECT_EQ(treeListing(line.root(), line.notListed("dz")), before);
}

// ---- A sender that stops part way ----

struct StopCase {
  const char* what;
  SenderProtocol protocol;
  std::size_t sent;  // the file's bytes sent, in whole Zmodem subpackets or Ymodem blocks
  bool goesAway;     // the sender then closes its line (else it falls silent, the line open)
};

// Names a case in test listings.
void PrintTo(const StopCase& c, std::ostream* os) { *os << c.what; }

class DszSenderStopsTest : public ::testing::TestWithParam<StopCase> {};

// A sender stops part way through a file, falling silent or going away: every byte that
// reached the receiving lrzsz is kept, though lrzsz holds up to 32 KiB of it in its write
// buffer (dsz cancels it through its input, so that it writes them out and closes the file),
// and a Zmodem recovery from a real sz completes the file from there.
TEST_P(DszSenderStopsTest, EveryByteThatArrivedIsKeptAndARecoveryCompletesIt) {
  REQUIRE_SZ();
  const StopCase& c = GetParam();
  const std::string bytes = randomBytes(200u << 10, 61);
  const fs::path keptDir = [&] {
    RelayLine line;
    const fs::path dz = line.dir("dz");
    const auto before = treeListing(line.root(), line.notListed("dz"));
    const std::vector<std::string> words =
        c.protocol == SenderProtocol::zmodem
            ? std::vector<std::string>{"port", "2", "rz", "D:\\DZ"}
            : std::vector<std::string>{"port", "2", "rb", "-g", "D:\\DZ"};
    const pid_t dsz = line.startDsz(words, {}, {{"RELAYMATE_DSZ_SILENCE", "3"}});
    HandmadeSender sender(c.protocol, line.farDevice(), "big.bin", bytes, c.sent);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!sender.sentAll() || line.farBytes() < sender.written()) {
      EXPECT_LT(std::chrono::steady_clock::now(), until) << line.dszLog();
      if (std::chrono::steady_clock::now() > until) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (c.goesAway) sender.goAway();
    const auto status = waitExit(dsz, 60000);
    EXPECT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 3) << line.dszLog();
    EXPECT_NE(line.dszLog().find("the peer sent nothing for 3 seconds"), std::string::npos)
        << line.dszLog();
    EXPECT_TRUE(saysIncomplete(line.dszLog(), "BIG.BIN")) << line.dszLog();
    const std::string kept = readFile(dz / "big.bin");
    EXPECT_EQ(kept.size(), c.sent) << line.dszLog();
    EXPECT_TRUE(kept == bytes.substr(0, kept.size()));
    EXPECT_EQ(stagingLeft(dz), std::vector<std::string>{});
    EXPECT_EQ(treeListing(line.root(), line.notListed("dz")), before);
    return folderAside(dz);
  }();
  expectARecoveryCompletes(keptDir, bytes);
}

INSTANTIATE_TEST_SUITE_P(
    SilentOrGone, DszSenderStopsTest,
    ::testing::Values(StopCase{"ZmodemSilentAfter8192", SenderProtocol::zmodem, 8192, false},
                      StopCase{"ZmodemGoneAfter50176", SenderProtocol::zmodem, 50176, true},
                      StopCase{"YmodemSilentAfter8192", SenderProtocol::ymodem, 8192, false},
                      StopCase{"YmodemGoneAfter50176", SenderProtocol::ymodem, 50176, true}),
    [](const ::testing::TestParamInfo<StopCase>& p) { return std::string(p.param.what); });

// ---- A disk that takes no more ----

TEST(DszReceiveSafetyTest, AFullDiskCancelsTheReceiveAndKeepsWhatWasWritten) {
  REQUIRE_SZ();
  RelayLine line;
  if (!line.mountSmallDisk("dz", "2m"))
    GTEST_SKIP() << "mounting a small tmpfs is not allowed here";
  // A 100 GiB offer: 4 MiB of random bytes, then a hole that reads as zeros.
  const std::string head = randomBytes(4u << 20, 41);
  writeFile(line.dir("offer") / "huge.bin", head);
  fs::resize_file(line.dir("offer") / "huge.bin", std::uintmax_t{100} << 30);
  const auto before = treeListing(line.root(), line.notListed("dz"));
  const pid_t far =
      line.startFar({sz(), (line.dir("offer") / "huge.bin").string()}, line.dir("offer"));
  const auto started = std::chrono::steady_clock::now();
  const int code = line.runDsz({"port", "2", "rz", "D:\\DZ"}, 60000);
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(code, 3) << line.dszLog();
  EXPECT_LT(took, std::chrono::seconds(20)) << line.dszLog();
  EXPECT_NE(line.dszLog().find("dsz: Disk full; transfer cancelled."), std::string::npos)
      << line.dszLog();
  EXPECT_TRUE(saysOutcome(line.dszLog(), "HUGE.BIN", "failed: Disk full")) << line.dszLog();
  EXPECT_TRUE(waitExit(far, 30000)) << "the far sender got the cancel\n"
                                    << readFile(line.dir("far.log"));
  const std::string kept = readFile(line.dir("dz") / "huge.bin");
  EXPECT_GT(kept.size(), 0u);
  EXPECT_TRUE(kept == head.substr(0, kept.size()));
  EXPECT_EQ(stagingLeft(line.dir("dz")), std::vector<std::string>{});
  EXPECT_EQ(treeListing(line.root(), line.notListed("dz")), before);
}

// ---- Planted programs ----

// Waits until the screen shows the text anywhere.
bool showsText(VtermSession& s, const std::string& text, int timeoutMs = 10000) {
  return s.waitFor(
      [&](const VtermSession& v) { return v.screenText().find(text) != std::string::npos; },
      timeoutMs);
}

TEST(DszReceiveSafetyTest, ProgramsAPeerPlantsInTheHomeNeverRunAsDrivers) {
  REQUIRE_SZ();
  RelayLine line;
  const fs::path home = line.dir("RM");
  fs::create_directories(home);
  std::ofstream(home / "param.dat", std::ios::binary)
      << "2\r\nD:\\RM\r\nD:\\DL\r\nYES\r\nD:\\UP\r\n\r\nYES\r\nD:\\WORK\r\n";
  // Each planted program would leave a mark if it ever ran.
  const fs::path mark = line.dir("PLANTED");
  std::vector<std::string> farArgv{sz()};
  for (const char* name : {"lynx.com", "dsz.com", "LYNX.BAT", "dsz.exe"}) {
    writeFile(line.dir("offer") / name, "#!/bin/sh\ntouch " + mark.string() + "\n",
              fs::perms(0755));
    farArgv.push_back((line.dir("offer") / name).string());
  }
  // The receive with no folder given lands in the current one: the home.
  const pid_t far = line.startFar(farArgv, line.dir("offer"));
  ASSERT_EQ(line.runDsz({"port", "2", "rz"}, 60000, home), 0) << line.dszLog();
  ASSERT_TRUE(waitExit(far, kFarEndMs));
  for (const char* name : {"lynx.com", "dsz.com", "LYNX.BAT", "dsz.exe"}) {
    ASSERT_TRUE(fs::exists(home / name)) << name;
    EXPECT_EQ(modeOf(home / name) & 0111, 0u) << name;
  }

  // The next runs on a new line: the old one may still hold the last receive's closing bytes.
  RelayLine next;
  fs::copy(home, next.dir("RM"),
           fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  fs::create_directories(next.dir("DL"));
  VtermSession::Options o;
  o.binary = RELAYMATE_BINARY;
  o.env = next.env();
  o.env.emplace_back("RELAYMATE_PATH", std::string(RELAYMATE_BUILD_DIR) + "/lib/relaymate/drivers");
  o.cwd = next.dir("RM").string();
  {
    // A Lynx download: no lynx is installed, and the planted lynx.com and LYNX.BAT are not
    // programs: "Bad command or file name", and Relaymate ends with 127.
    VtermSession s(o);
    ASSERT_TRUE(showsText(s, "(B)atch")) << s.screenText();
    s.send("B");
    ASSERT_TRUE(showsText(s, "(0)Lynx Download")) << s.screenText();
    s.send("0");
    EXPECT_TRUE(hitAnyKey(s, 20000)) << s.screenText();
    const auto status = s.waitExit(20000);
    ASSERT_TRUE(status) << s.screenText();
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 127) << s.screenText();
    EXPECT_NE(s.rawOutput().find("Bad command or file name: lynx"), std::string::npos)
        << s.rawOutput();
  }
  {
    // A Zmodem upload: the installed dsz runs, not the planted dsz.com or dsz.exe.
    writeFile(next.dir("UP") / "a.zip", "to send\n");
    const pid_t receiver = next.startFar({findTool({"lrz", "rz"})}, next.dir("far-received"));
    VtermSession s(o);
    ASSERT_TRUE(showsText(s, "(B)atch")) << s.screenText();
    s.send("B");
    ASSERT_TRUE(showsText(s, "(E)Zmodem Upload")) << s.screenText();
    s.send("E");
    ASSERT_TRUE(showsText(s, "Choose up to 1 files.")) << s.screenText();
    s.send(" ");
    s.pump(300);
    s.send("\x1b");
    ASSERT_TRUE(s.waitExit(60000)) << s.screenText();
    ASSERT_TRUE(waitExit(receiver, kFarEndMs)) << readFile(next.dir("far.log"));
    EXPECT_EQ(readFile(next.dir("far-received") / "a.zip"), "to send\n")
        << s.screenText() << readFile(next.dir("far.log"));
  }
  EXPECT_FALSE(fs::exists(mark)) << "a planted program ran";
}

}  // namespace
}  // namespace rm::e2e
