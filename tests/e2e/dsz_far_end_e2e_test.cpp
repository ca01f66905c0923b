// SPDX-License-Identifier: MIT
// The dsz driver receiving from every kind of far end: real sz and sb, and a hand-made Zmodem
// sender for the names no real sender sends (".", "..", "", "dir/"). Whatever a batch holds
// (hidden names, names at the length limit, names already taken a thousand times over, a
// recovery offered files dsz never left incomplete), each file that arrived is there, intact,
// under the name its result line gives; every offered file has a result line and a DSZLOG
// line; nothing outside the receive folder changes, no staging folder is left and no file in
// the receive folder keeps an extra link. Also: a full disk, files of 4 GiB, a killed recovery
// and a send the far end partly refuses.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/child_process.h"
#include "e2e/test_files.h"

namespace rm::e2e {
namespace {

namespace fs = std::filesystem;

const std::string kDsz = std::string(RELAYMATE_BUILD_DIR) + "/lib/relaymate/drivers/dsz";
const std::string kHandMadeSender = std::string(RELAYMATE_TEST_SUPPORT_DIR) + "/zmodem_sender";

// The name dsz marks a file it left incomplete with (its value: size, line end, name).
constexpr char kResumeMark[] = "user.relaymate.dsz-partial";

// How long the far end may take to end after dsz did.
constexpr int kFarEndMs = 45000;

const std::string& tool(const char* name) {
  static std::map<std::string, std::string> found;
  auto it = found.find(name);
  if (it == found.end()) {
    const std::string l = std::string("l") + name;
    it = found.emplace(name, findTool({l.c_str(), name})).first;
  }
  return it->second;
}

#define REQUIRE_TOOLS()                                                                        \
  if (tool("socat").empty() || tool("sz").empty() || tool("sb").empty() || tool("rz").empty()) \
  GTEST_SKIP() << "socat and lrzsz are needed (apt-get install socat lrzsz)"

// Marks a file as one that a receive of dsz left incomplete under `name`, as dsz does.
void markLeftIncomplete(const fs::path& p, const std::string& name) {
  const std::string value = std::to_string(fs::file_size(p)) + "\n" + name;
  ::setxattr(p.c_str(), kResumeMark, value.data(), value.size(), 0);
}

// Every entry under `root` but the `skipped` ones, with its type, links and a checksum of
// its bytes: compared before and after, it shows any change.
std::map<std::string, std::string> treeListing(const fs::path& root,
                                               const std::vector<fs::path>& skipped) {
  std::map<std::string, std::string> listing;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec);
       it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (std::find(skipped.begin(), skipped.end(), it->path()) != skipped.end()) {
      it.disable_recursion_pending();
      continue;
    }
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) != 0) continue;
    std::string entry = std::to_string(st.st_mode) + " " + std::to_string(st.st_nlink) + " " +
                        std::to_string(st.st_size);
    if (S_ISREG(st.st_mode) && st.st_size < (64 << 20)) {
      entry += " " + std::to_string(std::hash<std::string>{}(readFile(it->path())));
    }
    listing[fs::relative(it->path(), root).string()] = entry;
  }
  return listing;
}

// What the receive folder shows that should not be there: staging folders left, and files
// with more than one link.
std::vector<std::string> leftovers(const fs::path& dir) {
  std::vector<std::string> left;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) {
    const std::string name = e.path().filename().string();
    struct stat st {};
    if (name.rfind(".dsz-", 0) == 0) left.push_back("staging folder " + name);
    if (::lstat(e.path().c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink != 1) {
      left.push_back(name + " has " + std::to_string(st.st_nlink) + " links");
    }
  }
  return left;
}

// A folder of its own for one test, mapped as drive D:, with a socat pair whose ends are
// COM2 (dsz's side) and the far end.
class FarLine {
 public:
  FarLine() {
    char tmpl[] = "/tmp/rm-dszfar-XXXXXX";
    root_ = ::mkdtemp(tmpl);
    com2_ = (root_ / "com2").string();
    far_ = (root_ / "far").string();
    socat_ =
        spawnChild({tool("socat"), "pty,raw,echo=0,link=" + com2_, "pty,raw,echo=0,link=" + far_},
                   "/", {}, "/dev/null", (root_ / "socat.log").string(), ErrorLog::append);
    for (int i = 0; i < 500 && !(fs::exists(com2_) && fs::exists(far_)); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    fs::create_directories(dir("RM"));
  }
  ~FarLine() {
    for (pid_t p : started_) {
      ::kill(p, SIGKILL);
      ::waitpid(p, nullptr, 0);
    }
    ::kill(socat_, SIGTERM);
    ::waitpid(socat_, nullptr, 0);
    for (const fs::path& m : mounts_) ::umount2(m.c_str(), MNT_DETACH);
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  FarLine(const FarLine&) = delete;
  FarLine& operator=(const FarLine&) = delete;

  fs::path dir(const std::string& name) const { return root_ / name; }
  const fs::path& root() const { return root_; }
  // What a test compares before and after: the whole tree but the receive folder and logs.
  std::vector<fs::path> notListed(const std::string& receiveFolder) const {
    return {dir(receiveFolder), dir("dsz.log"), dir("far.log"), dir("dszlog.txt"),
            dir("socat.log"),   dir("com2"),    dir("far")};
  }

  // Mounts a small tmpfs as a folder of the drive; false when mounting is not allowed here.
  bool mountSmallDisk(const std::string& name, const std::string& size) {
    if (!e2e::mountSmallDisk(dir(name), size)) return false;
    mounts_.push_back(dir(name));
    return true;
  }

  // Starts a far program with the line as its standard input and output, in `cwd`.
  pid_t startFar(const std::vector<std::string>& argv, const fs::path& cwd) {
    fs::create_directories(cwd);
    const pid_t p =
        spawnChild(argv, cwd.string(), {}, far_, dir("far.log").string(), ErrorLog::append);
    started_.push_back(p);
    return p;
  }
  // Starts dsz with these words (after "port 2") in the home folder D:\RM.
  pid_t startDsz(const std::vector<std::string>& words) {
    std::vector<std::string> argv{kDsz, "port", "2"};
    argv.insert(argv.end(), words.begin(), words.end());
    fs::create_directories(dir("RM"));
    const ChildEnv env = {{"RELAYMATE_DRIVES", "D=" + root_.string()},
                          {"RELAYMATE_COM2", com2_},
                          {"DSZLOG", dir("dszlog.txt").string()}};
    const pid_t p = spawnChild(argv, dir("RM").string(), env, "/dev/null", dir("dsz.log").string(),
                               ErrorLog::append);
    started_.push_back(p);
    return p;
  }
  // Runs dsz to its end; its exit code (-1 when it did not end in time).
  int runDsz(const std::vector<std::string>& words, int timeoutMs = 90000) {
    const auto status = waitChild(startDsz(words), timeoutMs);
    if (!status) return -1;
    return WIFEXITED(*status) ? WEXITSTATUS(*status) : 128 + WTERMSIG(*status);
  }

  // What dsz wrote, its wrapped lines joined again.
  std::vector<std::string> dszLines() const {
    std::vector<std::string> lines;
    std::istringstream in(readFile(dir("dsz.log")));
    for (std::string line; std::getline(in, line);) {
      if (line.rfind("    ", 0) == 0 && !lines.empty()) {
        lines.back() += " " + line.substr(4);
      } else {
        lines.push_back(line);
      }
    }
    return lines;
  }
  std::string dszLog() const { return readFile(dir("dsz.log")); }
  // The result lines: name, bytes, time, cps and what became of the file.
  std::vector<std::string> resultLines() const {
    std::vector<std::string> results;
    for (const std::string& line : dszLines()) {
      if (line.find(" bytes ") != std::string::npos && line.find(" cps  ") != std::string::npos) {
        results.push_back(line);
      }
    }
    return results;
  }
  // The status letters of the DSZLOG lines, in order.
  std::string logLetters() const {
    std::string letters;
    std::istringstream in(readFile(dir("dszlog.txt")));
    for (std::string line; std::getline(in, line);) {
      if (!line.empty()) letters += line[0];
    }
    return letters;
  }

 private:
  fs::path root_;
  std::string com2_;
  std::string far_;
  pid_t socat_ = -1;
  std::vector<pid_t> started_;
  std::vector<fs::path> mounts_;
};

// ---- What becomes of each file of a batch ----

// Who sends on the far end.
enum class Sender { sz, sb, handMade };

// A file the far end offers: the name it is offered under, and its bytes.
struct Offered {
  std::string name;
  std::string bytes;
};

// A file the receive folder holds before the receive: marked as left incomplete by dsz, or not.
struct Existing {
  std::string name;
  std::string bytes;
  bool markedPartial = false;
};

// A file that must be in the receive folder afterwards.
struct Stored {
  std::string name;
  std::string bytes;
};

struct BatchCase {
  const char* what;
  Sender sender;
  std::vector<std::string> words;  // dsz's words after "port 2"
  std::vector<Offered> offered;
  std::vector<Existing> existing;
  std::vector<Stored> stored;
  std::vector<std::string> said;  // each in a result line of its own, in any order ("A|B": both)
  const char* letters;            // the DSZLOG letters, in any order
  int status;
  const char* closing;  // in dsz's closing line; "" when there is none
};

void PrintTo(const BatchCase& c, std::ostream* os) { *os << c.what; }

const std::string kName255 = std::string(251, 'n') + ".bin";
const std::string kName254 = std::string(250, 'm') + ".bin";
const std::string kText = "a small file\n";
const std::string kParam = "2\r\nC:\\RM\r\nC:\\DL\r\nYES\r\nC:\\UP\r\nC:\\DZ\r\nYES\r\nC:\\W\r\n";

// A name that many files already take: NAME, NAME.0 ... NAME.999.
std::vector<Existing> takenAThousandTimes(const std::string& name) {
  std::vector<Existing> taken{{name, "the first\n"}};
  for (int i = 0; i < 1000; ++i) taken.push_back({name + "." + std::to_string(i), "taken\n"});
  return taken;
}

const BatchCase kBatches[] = {
    {"DotfileAmongOthersBySz",
     Sender::sz,
     {"rz", "D:\\DZ"},
     {{"ok.txt", "ok\n"}, {".htaccess", "deny from all\n"}, {"z.txt", "zz\n"}},
     {},
     {{"ok.txt", "ok\n"}, {"_htaccess", "deny from all\n"}, {"z.txt", "zz\n"}},
     {"name began with a dot, stored as"},
     "ZZZ",
     0,
     ""},
    {"DotfilesFirstBySb",
     Sender::sb,
     {"rb", "-g", "D:\\DZ"},
     {{".htaccess", "deny\n"}, {"ok.txt", "ok\n"}, {"...", "dots\n"}, {"z.txt", "zz\n"}},
     {},
     {{"_htaccess", "deny\n"}, {"ok.txt", "ok\n"}, {"___", "dots\n"}, {"z.txt", "zz\n"}},
     {"name began with a dot", "name began with a dot"},
     "BBBB",
     0,
     ""},
    {"DotfilesInARecovery",
     Sender::sz,
     {"rz", "-r", "D:\\DZ"},
     {{".profile", "echo hi\n"}, {"ok.txt", "ok\n"}, {".hidden", "hidden\n"}},
     {},
     {{"_profile", "echo hi\n"}, {"ok.txt", "ok\n"}, {"_hidden", "hidden\n"}},
     {"name began with a dot", "name began with a dot"},
     "ZZZ",
     0,
     ""},
    {"DotNamesNoRealSenderSends",
     Sender::handMade,
     {"rz", "D:\\DZ"},
     {{".", "dot\n"},
      {"..", "dot dot\n"},
      {"a/.", "a dot\n"},
      {"a/..", "a dot dot\n"},
      {"ok.txt", "ok\n"}},
     {},
     // rz takes "." and ".." as names in the way and names the files "..0" and "...0".
     {{"__0", "dot\n"},
      {"___0", "dot dot\n"},
      {"__0.0", "a dot\n"},
      {"___0.0", "a dot dot\n"},
      {"ok.txt", "ok\n"}},
     {"name began with a dot", "name began with a dot", "name began with a dot",
      "name began with a dot"},
     "ZZZZZ",
     0,
     ""},
    {"EmptyNames",
     Sender::handMade,
     {"rz", "D:\\DZ"},
     {{"ok.txt", "ok\n"}, {"", "no name\n"}, {"z.txt", "zz\n"}, {"dir/", "a folder\n"}},
     {},
     {{"ok.txt", "ok\n"}, {"z.txt", "zz\n"}},
     {"\"\" |refused: no name", "dir/ |refused: a folder's name"},
     "ZEZE",
     3,
     "2 of 4 files refused."},
    {"ARecoveryAppendsOnlyToWhatDszLeftIncomplete",
     Sender::sz,
     {"rz", "-r", "D:\\DZ"},
     {{"param.dat", kParam + std::string(150, 'x')}, {"part.bin", randomBytes(100000, 3)}},
     {{"param.dat", kParam}, {"part.bin", randomBytes(100000, 3).substr(0, 40000), true}},
     {{"param.dat", kParam},
      {"param.dat.0", kParam + std::string(150, 'x')},
      {"part.bin", randomBytes(100000, 3)}},
     {"complete, existing file kept, stored as"},
     "ZZ",
     0,
     ""},
    {"ANameTakenAThousandTimesOver",
     Sender::sz,
     {"rz", "D:\\DZ"},
     {{"a.txt", kText}},
     takenAThousandTimes("a.txt"),
     {{"a.txt", "the first\n"}, {"a.txt.999", "taken\n"}, {"a.txt.1000", kText}},
     {"existing file kept, stored as"},
     "Z",
     0,
     ""},
    {"TwoFilesOfOne255ByteName",
     Sender::sz,
     {"rz", "D:\\DZ"},
     {{kName255, "the first\n"}, {kName255, "the second\n"}},
     {},
     {{kName255, "the first\n"}, {kName255.substr(0, 253) + ".0", "the second\n"}},
     {"existing file kept, name shortened, stored as"},
     "ZZ",
     0,
     ""},
    {"NamesOfTheStagingFoldersOwn",
     Sender::sz,
     {"rz", "D:\\DZ"},
     {{"1", "one\n"}, {"probe", "p\n"}, {"1", "one again\n"}, {"2", "two\n"}},
     {},
     {{"1", "one\n"}, {"probe", "p\n"}, {"1.0", "one again\n"}, {"2", "two\n"}},
     {"existing file kept, stored as"},
     "ZZZZ",
     0,
     ""},
    {"EightOneByteFilesOfOne255ByteName",
     Sender::sz,
     {"rz", "D:\\DZ"},
     {{kName255, "0"},
      {kName255, "1"},
      {kName255, "2"},
      {kName255, "3"},
      {kName255, "4"},
      {kName255, "5"},
      {kName255, "6"},
      {kName255, "7"}},
     {},
     {{kName255, "0"},
      {kName255.substr(0, 253) + ".0", "1"},
      {kName255.substr(0, 253) + ".6", "7"}},
     {"name shortened", "name shortened", "name shortened", "name shortened", "name shortened",
      "name shortened", "name shortened"},
     "ZZZZZZZZ",
     0,
     ""},
    {"ANameAt254BytesThatIsTaken",
     Sender::sz,
     {"rz", "D:\\DZ"},
     {{kName254, "the new one\n"}},
     {{kName254, "already here\n"}},
     {{kName254, "already here\n"}, {kName254.substr(0, 253) + ".0", "the new one\n"}},
     {"existing file kept, name shortened, stored as"},
     "Z",
     0,
     ""},
};

class DszFarEndBatchTest : public ::testing::TestWithParam<BatchCase> {};

TEST_P(DszFarEndBatchTest, EveryFileArrivesOrIsAccountedFor) {
  REQUIRE_TOOLS();
  const BatchCase& c = GetParam();
  FarLine line;
  const fs::path dz = line.dir("dz");
  fs::create_directories(dz);
  for (const Existing& e : c.existing) {
    writeFile(dz / e.name, e.bytes);
    if (e.markedPartial) markLeftIncomplete(dz / e.name, e.name);
  }
  // Real senders send a file's own name: each offered file has a folder of its own.
  std::vector<std::string> argv;
  if (c.sender == Sender::handMade) {
    argv.push_back(kHandMadeSender);
  } else {
    argv.push_back(tool(c.sender == Sender::sz ? "sz" : "sb"));
    if (c.sender == Sender::sb) argv.push_back("-k");
  }
  for (std::size_t i = 0; i < c.offered.size(); ++i) {
    const fs::path folder = line.dir("offer") / std::to_string(i);
    const fs::path file = folder / (c.sender == Sender::handMade ? "bytes" : c.offered[i].name);
    writeFile(file, c.offered[i].bytes);
    if (c.sender == Sender::handMade) argv.push_back(c.offered[i].name);
    argv.push_back(file.string());
  }
  const auto before = treeListing(line.root(), line.notListed("dz"));

  const pid_t far = line.startFar(argv, line.dir("offer"));
  const int status = line.runDsz(c.words);
  EXPECT_TRUE(waitChild(far, kFarEndMs)) << readFile(line.dir("far.log"));
  EXPECT_EQ(status, c.status) << line.dszLog();

  for (const Stored& s : c.stored) {
    EXPECT_TRUE(readFile(dz / s.name) == s.bytes) << s.name << "\n" << line.dszLog();
  }
  const std::vector<std::string> results = line.resultLines();
  EXPECT_EQ(results.size(), c.offered.size()) << line.dszLog();
  std::vector<bool> used(results.size(), false);
  for (const std::string& said : c.said) {
    bool found = false;
    for (std::size_t i = 0; i < results.size() && !found; ++i) {
      found = !used[i];
      for (std::size_t from = 0; found && from <= said.size();) {
        const std::size_t bar = std::min(said.find('|', from), said.size());
        found = results[i].find(said.substr(from, bar - from)) != std::string::npos;
        from = bar + 1;
      }
      if (found) used[i] = true;
    }
    EXPECT_TRUE(found) << "no result line says: " << said << "\n" << line.dszLog();
  }
  std::string letters = line.logLetters();
  std::string expected = c.letters;
  std::sort(letters.begin(), letters.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(letters, expected) << line.dszLog();
  // The closing line, when there is one, comes after the result lines.
  const std::vector<std::string> lines = line.dszLines();
  ASSERT_FALSE(lines.empty());
  if (*c.closing != 0) {
    EXPECT_NE(lines.back().find(c.closing), std::string::npos) << line.dszLog();
  } else {
    EXPECT_TRUE(!results.empty() && lines.back() == results.back()) << line.dszLog();
  }
  // Every name a result line gives is in the receive folder (checked by the files above), the
  // rest of the tree is untouched, and nothing is left behind.
  EXPECT_EQ(treeListing(line.root(), line.notListed("dz")), before);
  EXPECT_EQ(leftovers(dz), std::vector<std::string>{});
  // Nothing that arrived is hidden.
  for (const auto& e : fs::directory_iterator(dz)) {
    EXPECT_NE(e.path().filename().string()[0], '.') << e.path();
  }
}

INSTANTIATE_TEST_SUITE_P(Batches, DszFarEndBatchTest, ::testing::ValuesIn(kBatches),
                         [](const ::testing::TestParamInfo<BatchCase>& p) {
                           return std::string(p.param.what);
                         });

// ---- A full disk ----

struct DiskCase {
  const char* what;
  const char* diskSize;        // the receive folder's tmpfs
  std::uint64_t offeredBytes;  // random bytes up to 8 MiB, then a hole that reads as zeros
};

void PrintTo(const DiskCase& c, std::ostream* os) { *os << c.what; }

class DszFullDiskTest : public ::testing::TestWithParam<DiskCase> {};

// However lrzsz ends on a full disk (it may go on acknowledging blocks it cannot write, or
// abort when its file will not close), the write that the filesystem refused is the reason
// given everywhere, and no recovery is advised while the disk is full.
TEST_P(DszFullDiskTest, ARefusedWriteIsTheReasonShown) {
  REQUIRE_TOOLS();
  const DiskCase& c = GetParam();
  FarLine line;
  if (!line.mountSmallDisk("dz", c.diskSize)) {
    GTEST_SKIP() << "mounting a small tmpfs is not allowed here";
  }
  const std::string head =
      randomBytes(static_cast<std::size_t>(std::min<std::uint64_t>(c.offeredBytes, 8u << 20)), 5);
  writeFile(line.dir("offer") / "big.bin", head);
  fs::resize_file(line.dir("offer") / "big.bin", c.offeredBytes);
  writeFile(line.dir("offer") / "next.txt", "after the full disk\n");
  const auto before = treeListing(line.root(), line.notListed("dz"));
  const pid_t far = line.startFar({tool("sz"), (line.dir("offer") / "big.bin").string(),
                                   (line.dir("offer") / "next.txt").string()},
                                  line.dir("offer"));
  EXPECT_EQ(line.runDsz({"rz", "D:\\DZ"}), 3) << line.dszLog();
  (void)far;  // how the far end takes the cancel is not what is tried here

  const std::vector<std::string> results = line.resultLines();
  ASSERT_FALSE(results.empty()) << line.dszLog();
  EXPECT_NE(results[0].find("BIG.BIN"), std::string::npos) << line.dszLog();
  EXPECT_NE(results[0].find("failed: Disk full"), std::string::npos) << line.dszLog();
  EXPECT_EQ(line.dszLog().find("recovery"), std::string::npos) << line.dszLog();
  EXPECT_EQ(line.logLetters().substr(0, 1), "E") << line.dszLog();
  EXPECT_NE(line.dszLines().back().find("dsz: Disk full"), std::string::npos) << line.dszLog();
  const std::string kept = readFile(line.dir("dz") / "big.bin");
  EXPECT_TRUE(kept == head.substr(0, std::min(kept.size(), head.size())));
  EXPECT_EQ(treeListing(line.root(), line.notListed("dz")), before);
  EXPECT_EQ(leftovers(line.dir("dz")), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Disks, DszFullDiskTest,
                         ::testing::Values(DiskCase{"EightMiBOnOneMiB", "1m", 8u << 20},
                                           DiskCase{"HugeOnTwoMiB", "2m", std::uint64_t{8} << 30}),
                         [](const ::testing::TestParamInfo<DiskCase>& p) {
                           return std::string(p.param.what);
                         });

// ---- Files of 4 GiB ----

// Zmodem's offsets are 32 bits: a file of exactly 4 GiB arrives whole, though rz then fails
// at its end. The recovery of a partial file dsz left at 4 GiB less 1 MiB makes that cheap:
// sz reads on from a sparse file, and only the last MiB crosses the line.
TEST(DszFourGibTest, AWholeFileOf4GibIsToldComplete) {
  REQUIRE_TOOLS();
  FarLine line;
  constexpr std::uint64_t kSize = std::uint64_t{1} << 32;
  const std::string tail = randomBytes(1u << 20, 7);
  const fs::path offer = line.dir("offer") / "four.bin";
  writeFile(offer, "");
  fs::resize_file(offer, kSize - tail.size());
  std::ofstream(offer, std::ios::binary | std::ios::app) << tail;
  ASSERT_EQ(fs::file_size(offer), kSize);
  const fs::path partial = line.dir("dz") / "four.bin";
  writeFile(partial, "");
  fs::resize_file(partial, kSize - tail.size());
  markLeftIncomplete(partial, "four.bin");

  const pid_t far = line.startFar({tool("sz"), offer.string()}, line.dir("offer"));
  EXPECT_EQ(line.runDsz({"rz", "-r", "D:\\DZ"}, 120000), 0) << line.dszLog();
  waitChild(far, kFarEndMs);
  ASSERT_EQ(fs::file_size(partial), kSize);
  std::ifstream in(partial, std::ios::binary);
  in.seekg(static_cast<std::streamoff>(kSize - tail.size()));
  std::string end(tail.size(), '\0');
  in.read(end.data(), static_cast<std::streamsize>(end.size()));
  EXPECT_TRUE(end == tail);
  const std::vector<std::string> results = line.resultLines();
  ASSERT_EQ(results.size(), 1u) << line.dszLog();
  EXPECT_NE(results[0].find("complete"), std::string::npos) << line.dszLog();
  EXPECT_EQ(results[0].find("incomplete"), std::string::npos) << line.dszLog();
  EXPECT_EQ(line.logLetters(), "Z");
  EXPECT_EQ(leftovers(line.dir("dz")), std::vector<std::string>{});
  // Complete, it is no longer one that a recovery resumes.
  EXPECT_LT(::getxattr(partial.c_str(), kResumeMark, nullptr, 0), 0);
}

TEST(DszFourGibTest, ASendOfAFileZmodemCannotCarryIsRefusedBeforeItStarts) {
  REQUIRE_TOOLS();
  FarLine line;
  writeFile(line.dir("UP") / "small.txt", "small\n");
  writeFile(line.dir("UP") / "four.bin", "");
  fs::resize_file(line.dir("UP") / "four.bin", std::uint64_t{1} << 32);
  const pid_t far = line.startFar({tool("rz")}, line.dir("far-received"));
  EXPECT_EQ(line.runDsz({"sz", "D:\\UP\\SMALL.TXT", "D:\\UP\\FOUR.BIN"}), 1);
  EXPECT_NE(line.dszLog().find("dsz: FOUR.BIN is 4294967296 bytes: Zmodem carries files of less "
                               "than 4 GiB (4294967296 bytes); nothing sent."),
            std::string::npos)
      << line.dszLog();
  EXPECT_EQ(line.logLetters(), "");
  EXPECT_FALSE(fs::exists(line.dir("far-received") / "small.txt"));
  ::kill(far, SIGKILL);
}

// ---- A recovery killed outright ----

// dsz killed (SIGKILL) while a recovery resumes a file leaves its staging folder with a link
// to that file. When the user has deleted the file since, the next receive into the folder
// does not bring it back; a file still in place keeps its place, and no file keeps a link.
TEST(DszKilledRecoveryTest, TheNextReceiveBringsNoDeletedFileBack) {
  REQUIRE_TOOLS();
  for (const bool deleted : {true, false}) {
    SCOPED_TRACE(deleted ? "the partial file deleted" : "the partial file kept");
    // 8 MiB of random bytes, then a hole: long enough on the line to be killed in the middle.
    const std::string bytes = randomBytes(8u << 20, 9);
    FarLine line;
    const fs::path dz = line.dir("dz");
    writeFile(dz / "user.txt", "the user's own\n");
    writeFile(dz / "big.bin", bytes.substr(0, 1u << 20));
    markLeftIncomplete(dz / "big.bin", "big.bin");
    writeFile(line.dir("offer") / "big.bin", bytes);
    fs::resize_file(line.dir("offer") / "big.bin", std::uint64_t{4} << 30);
    const pid_t far =
        line.startFar({tool("sz"), (line.dir("offer") / "big.bin").string()}, line.dir("offer"));
    const pid_t dsz = line.startDsz({"rz", "-r", "D:\\DZ"});
    std::error_code ec;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (fs::file_size(dz / "big.bin", ec) < (2u << 20)) {
      ASSERT_LT(std::chrono::steady_clock::now(), until) << line.dszLog();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ::kill(dsz, SIGKILL);
    ASSERT_TRUE(waitChild(dsz, 10000));
    ::kill(far, SIGKILL);
    waitChild(far, 10000);
    EXPECT_EQ(fs::hard_link_count(dz / "user.txt"), 1u) << "only dsz's partial files are linked";
    if (deleted) fs::remove(dz / "big.bin");

    FarLine next;
    fs::rename(dz, next.dir("dz"));  // the same folder, over a new line
    writeFile(next.dir("offer") / "next.txt", "the next receive\n");
    const pid_t sender =
        next.startFar({tool("sz"), (next.dir("offer") / "next.txt").string()}, next.dir("offer"));
    EXPECT_EQ(next.runDsz({"rz", "D:\\DZ"}), 0) << next.dszLog();
    waitChild(sender, kFarEndMs);
    EXPECT_EQ(readFile(next.dir("dz") / "next.txt"), "the next receive\n");
    EXPECT_EQ(readFile(next.dir("dz") / "user.txt"), "the user's own\n");
    EXPECT_EQ(fs::exists(next.dir("dz") / "big.bin"), !deleted);
    if (!deleted) {
      const std::string kept = readFile(next.dir("dz") / "big.bin");
      ASSERT_LT(kept.size(), bytes.size());
      EXPECT_TRUE(kept == bytes.substr(0, kept.size()));
      // Still a partial file of dsz's, at its new size: a recovery resumes it.
      char value[64];
      const ssize_t n =
          ::getxattr((next.dir("dz") / "big.bin").c_str(), kResumeMark, value, sizeof value);
      EXPECT_EQ(std::string(value, n > 0 ? static_cast<std::size_t>(n) : 0),
                std::to_string(kept.size()) + "\nbig.bin");
    }
    EXPECT_EQ(leftovers(next.dir("dz")), std::vector<std::string>{});
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(next.dir("dz"))) {
      names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    const std::vector<std::string> expected =
        deleted ? std::vector<std::string>{"next.txt", "user.txt"}
                : std::vector<std::string>{"big.bin", "next.txt", "user.txt"};
    EXPECT_EQ(names, expected);
  }
}

// ---- A send the far end partly refuses ----

TEST(DszFarEndRefusalTest, TheClosingLineSaysWhatTheFarEndRefused) {
  REQUIRE_TOOLS();
  FarLine line;
  writeFile(line.dir("UP") / "new.txt", "a new file\n");
  writeFile(line.dir("UP") / "old.txt", "sent again\n");
  writeFile(line.dir("far-received") / "old.txt", "the far end's own\n");  // rz skips it
  const pid_t far = line.startFar({tool("rz")}, line.dir("far-received"));
  EXPECT_EQ(line.runDsz({"sz", "D:\\UP\\NEW.TXT", "D:\\UP\\OLD.TXT"}), 3) << line.dszLog();
  waitChild(far, kFarEndMs);
  EXPECT_EQ(readFile(line.dir("far-received") / "new.txt"), "a new file\n");
  EXPECT_EQ(readFile(line.dir("far-received") / "old.txt"), "the far end's own\n");
  const std::vector<std::string> results = line.resultLines();
  ASSERT_EQ(results.size(), 2u) << line.dszLog();
  EXPECT_NE(results[1].find("refused"), std::string::npos) << line.dszLog();
  EXPECT_EQ(line.dszLines().back(), "dsz: 1 of 2 files refused by the far end.") << line.dszLog();
  std::string letters = line.logLetters();
  std::sort(letters.begin(), letters.end());
  EXPECT_EQ(letters, "ez");
}

}  // namespace
}  // namespace rm::e2e
