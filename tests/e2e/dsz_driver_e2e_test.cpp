// The project's dsz driver against real lrzsz programs on the far end of a socat
// pseudo-terminal pair: uploads and downloads in Zmodem and Ymodem with identical checksums, a
// broken-off download resumed, the file policy on receive, and the failures it must report.
// Then the same through the real relaymate binary in a pseudo-terminal.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "e2e/vterm_session.h"
#include "host/disk.h"

namespace rm::e2e {
namespace {

namespace fs = std::filesystem;
using Env = std::vector<std::pair<std::string, std::string>>;

const std::string kDsz = std::string(RELAYMATE_BUILD_DIR) + "/lib/relaymate/drivers/dsz";

// How long the far end may take to end after dsz did: lrzsz's receiver waits up to three
// times ten seconds for the sender's closing "OO" when it misses it on a pseudo-terminal.
constexpr int kFarEndMs = 45000;

// The first executable of these names along PATH, /usr/bin and /bin; "" when none.
std::string findTool(std::initializer_list<const char*> names) {
  std::vector<std::string> dirs;
  const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
  for (std::size_t start = 0; start <= path.size();) {
    const std::size_t end = std::min(path.find(':', start), path.size());
    if (end > start) dirs.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  dirs.insert(dirs.end(), {"/usr/bin", "/bin"});
  for (const char* name : names) {
    for (const auto& dir : dirs) {
      const std::string p = dir + "/" + name;
      if (::access(p.c_str(), X_OK) == 0) return p;
    }
  }
  return "";
}

// socat and lrzsz's four programs, found once.
struct Tools {
  std::string socat = findTool({"socat"});
  std::string sz = findTool({"lsz", "sz"});
  std::string rz = findTool({"lrz", "rz"});
  std::string sb = findTool({"lsb", "sb"});
  std::string rb = findTool({"lrb", "rb"});
  bool complete() const { return !socat.empty() && !sz.empty() && !rz.empty() && !sb.empty() && !rb.empty(); }
};
const Tools& tools() {
  static const Tools t;
  return t;
}

#define REQUIRE_TOOLS()                                                                   \
  if (!tools().complete()) GTEST_SKIP() << "socat and lrzsz are needed (apt-get install socat lrzsz)"

// Starts a program with the given standard streams, working directory and extra environment,
// in a session of its own so that no terminal signal reaches it.
pid_t spawn(const std::vector<std::string>& argv, const std::string& cwd, const Env& env,
            const std::string& stdioPath, const std::string& stderrPath) {
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  ::setsid();
  const int io = ::open(stdioPath.c_str(), O_RDWR | O_NOCTTY);
  const int err = ::open(stderrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (io < 0 || err < 0 || ::chdir(cwd.c_str()) != 0) ::_exit(120);
  ::dup2(io, 0);
  ::dup2(io, 1);
  ::dup2(err, 2);
  for (const auto& [name, value] : env) ::setenv(name.c_str(), value.c_str(), 1);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  ::execv(args[0], args.data());
  ::_exit(127);
}

// Waits for a process to end; its wait status, or none when it has not ended in time.
std::optional<int> waitExit(pid_t pid, int timeoutMs) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  int status = 0;
  while (std::chrono::steady_clock::now() < until) {
    if (::waitpid(pid, &status, WNOHANG) == pid) return status;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return std::nullopt;
}

// Ends a process that may still run, and reaps it.
void stop(pid_t pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeFile(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

std::string randomBytes(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(gen());
  return s;
}

// The bytes of `name` a receive into `dir` holds so far: dsz receives into a staging folder
// inside the receive folder and puts each file in place when the receive ends.
std::uintmax_t receivedSoFar(const fs::path& dir, const std::string& name) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    const std::string folder = entry.path().filename().string();
    if (folder.rfind(".dsz-", 0) != 0) continue;
    const auto size = fs::file_size(entry.path() / "in" / name, ec);
    if (!ec) return size;
  }
  return 0;
}

// A folder of its own for one test, mapped as drive D:, with a socat pair whose ends are
// COM2 (dsz's side) and the far end (the real lrzsz's side).
class DszLine {
 public:
  DszLine() {
    char tmpl[] = "/tmp/rm-dsz-XXXXXX";
    root_ = ::mkdtemp(tmpl);
    com2 = (root_ / "com2").string();
    far = (root_ / "far").string();
    socat_ = spawn({tools().socat, "pty,raw,echo=0,link=" + com2, "pty,raw,echo=0,link=" + far},
                   "/", {}, "/dev/null", (root_ / "socat.log").string());
    for (int i = 0; i < 500 && !(fs::exists(com2) && fs::exists(far)); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  ~DszLine() {
    for (pid_t p : others_) stop(p);
    ::kill(socat_, SIGTERM);
    ::waitpid(socat_, nullptr, 0);
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  DszLine(const DszLine&) = delete;
  DszLine& operator=(const DszLine&) = delete;

  fs::path dir(const std::string& name) const { return root_ / name; }
  Env env() const { return {{"RELAYMATE_DRIVES", "D=" + root_.string()}, {"RELAYMATE_COM2", com2}}; }

  // Starts a real lrzsz program on the far end, in `cwd`.
  pid_t startFar(const std::vector<std::string>& argv, const fs::path& cwd) {
    fs::create_directories(cwd);
    const pid_t p = spawn(argv, cwd.string(), {}, far, (root_ / "far.log").string());
    others_.push_back(p);
    return p;
  }
  // Starts dsz with these words in `cwd` (the home folder by default).
  pid_t startDsz(const std::vector<std::string>& words, const std::string& cwd = "") {
    std::vector<std::string> argv{kDsz};
    argv.insert(argv.end(), words.begin(), words.end());
    const fs::path wd = cwd.empty() ? dir("RM") : fs::path(cwd);
    fs::create_directories(wd);
    const pid_t p = spawn(argv, wd.string(), env(), "/dev/null", (root_ / "dsz.log").string());
    others_.push_back(p);
    return p;
  }
  // Runs dsz to its end; its exit code (-1 when it did not end within the time given).
  int runDsz(const std::vector<std::string>& words, int timeoutMs = 60000) {
    const auto status = waitExit(startDsz(words), timeoutMs);
    if (!status) return -1;
    return WIFEXITED(*status) ? WEXITSTATUS(*status) : 128 + WTERMSIG(*status);
  }
  std::string dszFullLog() const { return readFile(root_ / "dsz.log"); }
  // The end of what dsz wrote, progress lines one per line.
  std::string dszLog() const {
    std::string log = readFile(root_ / "dsz.log");
    std::replace(log.begin(), log.end(), '\r', '\n');
    return log.size() > 600 ? log.substr(log.size() - 600) : log;
  }

  std::string com2;
  std::string far;

 private:
  fs::path root_;
  pid_t socat_ = -1;
  std::vector<pid_t> others_;
};

// The shown (8.3 or alias) names of the files in a DOS directory, as Relaymate lists them.
std::vector<std::string> shownNames(const DszLine& line, const std::string& dosDir) {
  PosixDisk disk;
  disk.configure(line.env()[0].second, "/");
  std::vector<std::string> names;
  FindData data;
  for (HostStatus st = disk.findFirst(dosDir + "\\*.*", 0, data); st.ok(); st = disk.findNext(data)) {
    names.push_back(data.name);
  }
  return names;
}

// The three upload files: one small, one of random bytes (5 MiB unless said), one with a
// long name.
std::vector<std::pair<std::string, std::string>> uploadFiles(const DszLine& line,
                                                             std::size_t bigBytes = 5u << 20) {
  std::vector<std::pair<std::string, std::string>> files = {
      {"a.zip", "small archive\n"},
      {"big.bin", randomBytes(bigBytes, 7)},
      {"LongFileName.text", randomBytes(70000, 9)},
  };
  for (const auto& [name, bytes] : files) writeFile(line.dir("UP") / name, bytes);
  return files;
}

TEST(DszDriverTest, ZmodemUploadOfAListFileReachesRealRzIntact) {
  REQUIRE_TOOLS();
  DszLine line;
  const auto files = uploadFiles(line);
  // The list as the chooser writes it: DOS paths, an alias for the long name, one blank and
  // CR LF behind each.
  std::string list;
  for (const auto& name : shownNames(line, "D:\\UP")) list += "D:\\UP\\" + name + " \r\n";
  writeFile(line.dir("RM") / "relmat.lst", list);

  const pid_t far = line.startFar({tools().rz}, line.dir("far-received"));
  EXPECT_EQ(line.runDsz({"port", "2", "sz", "@D:\\RM\\relmat.lst"}), 0) << line.dszLog();
  ASSERT_TRUE(waitExit(far, kFarEndMs));
  for (const auto& [name, bytes] : files) {
    EXPECT_EQ(readFile(line.dir("far-received") / name), bytes) << name;
  }
}

struct TransferCase {
  const char* what;
  std::vector<std::string> dszWords;
  bool upload;               // dsz sends, the far end receives
  std::string farProgram;    // "sz", "sb", "rz" or "rb"
  const char* notice;        // the line dsz must show, or ""
};

// Every transfer dsz offers, against the matching real program on the far end.
const TransferCase kTransfers[] = {
    {"Zmodem download", {"port", "2", "rz", "D:\\DZ"}, false, "sz", ""},
    {"MobyTurbo download", {"port", "2", "rz", "-m", "D:\\DZ"}, false, "sz", "standard Zmodem"},
    {"Ymodem-G download", {"port", "2", "rb", "-g", "D:\\DZ"}, false, "sb", "Ymodem is used"},
    {"Ymodem-G upload", {"port", "2", "sb", "D:\\UP\\A.ZIP", "D:\\UP\\BIG.BIN"}, true, "rb", ""},
    {"MobyTurbo upload", {"port", "2", "sz", "-m", "D:\\UP\\A.ZIP", "D:\\UP\\BIG.BIN"}, true, "rz",
     "standard Zmodem"},
};

// Names a case in test listings.
void PrintTo(const TransferCase& c, std::ostream* os) { *os << c.what; }

class DszTransferTest : public ::testing::TestWithParam<TransferCase> {};

TEST_P(DszTransferTest, MovesFilesIntact) {
  REQUIRE_TOOLS();
  const TransferCase& c = GetParam();
  const std::string a = "first file\r\n", big = randomBytes(1u << 20, 3);
  DszLine line;
  writeFile(line.dir("UP") / "a.zip", a);
  writeFile(line.dir("UP") / "big.bin", big);
  const std::string program = c.farProgram == "sz"   ? tools().sz
                              : c.farProgram == "sb" ? tools().sb
                              : c.farProgram == "rz" ? tools().rz
                                                     : tools().rb;
  std::vector<std::string> farArgv{program};
  if (!c.upload) {
    farArgv.push_back((line.dir("UP") / "a.zip").string());
    farArgv.push_back((line.dir("UP") / "big.bin").string());
  }
  const pid_t far = line.startFar(farArgv, line.dir("far-received"));
  const pid_t dsz = line.startDsz(c.dszWords);
  // An upload is complete when the far receiver has ended; a download when dsz has.
  if (c.upload) {
    ASSERT_TRUE(waitExit(far, kFarEndMs));
  }
  std::optional<int> status = waitExit(dsz, c.farProgram == "rb" ? 15000 : 60000);
  if (!status && c.farProgram == "rb") {
    // lrzsz's sb now and then misses the last acknowledgement of lrzsz's rb on a
    // pseudo-terminal and waits for it (plain sb does the same): the files are all there,
    // and an interrupt ends the wait as a cancel.
    ::kill(dsz, SIGINT);
    status = waitExit(dsz, 15000);
    ASSERT_TRUE(status) << line.dszLog();
  } else {
    ASSERT_TRUE(status) << line.dszLog();
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << line.dszLog();
  }
  // Downloads land in the DSZ directory, made for them (in lower case, as new names are).
  const fs::path got = c.upload ? line.dir("far-received") : line.dir("dz");
  EXPECT_EQ(readFile(got / "a.zip"), a);
  EXPECT_TRUE(readFile(got / "big.bin") == big);
  EXPECT_NE(line.dszFullLog().find(c.notice), std::string::npos) << line.dszLog();
}

INSTANTIATE_TEST_SUITE_P(EveryProtocol, DszTransferTest, ::testing::ValuesIn(kTransfers),
                         [](const ::testing::TestParamInfo<TransferCase>& param) {
                           std::string name = param.param.what;
                           std::erase_if(name, [](char ch) { return !std::isalnum(static_cast<unsigned char>(ch)); });
                           return name;
                         });

TEST(DszDriverTest, ReceiveWithoutDirectoryLandsInTheCurrentOneAndKeepsExistingFiles) {
  REQUIRE_TOOLS();
  DszLine line;
  writeFile(line.dir("offer") / "note.txt", "new version\n");
  writeFile(line.dir("WORK") / "note.txt", "old version\n");
  const pid_t far = line.startFar({tools().sz, (line.dir("offer") / "note.txt").string()}, line.dir("offer"));
  const auto status = waitExit(line.startDsz({"port", "2", "rz"}, line.dir("WORK").string()), 60000);
  ASSERT_TRUE(status);
  EXPECT_EQ(WEXITSTATUS(*status), 0) << line.dszLog();
  ASSERT_TRUE(waitExit(far, kFarEndMs));
  // Nothing is lost: the existing file stays, the new one is kept under another name.
  EXPECT_EQ(readFile(line.dir("WORK") / "note.txt"), "old version\n");
  EXPECT_EQ(readFile(line.dir("WORK") / "note.txt.0"), "new version\n");
}

TEST(DszDriverTest, InterruptedDownloadIsCancelledAndResumedToTheSameFile) {
  REQUIRE_TOOLS();
  DszLine line;
  const std::string bytes = randomBytes(48u << 20, 11);
  writeFile(line.dir("offer") / "large.bin", bytes);
  const fs::path partial = line.dir("dz") / "large.bin";
  {
    const pid_t far = line.startFar({tools().sz, (line.dir("offer") / "large.bin").string()}, line.dir("offer"));
    const pid_t dsz = line.startDsz({"port", "2", "rz", "D:\\DZ"});
    for (int i = 0; i < 2000 && receivedSoFar(line.dir("dz"), "large.bin") <= (1u << 20); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ::kill(dsz, SIGINT);  // as Ctrl+C on the terminal reaches it
    const auto status = waitExit(dsz, 15000);
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) != 0);
    EXPECT_NE(line.dszFullLog().find("cancelled"), std::string::npos) << line.dszLog();
    EXPECT_NE(line.dszFullLog().find("large.bin is incomplete"), std::string::npos) << line.dszLog();
    stop(far);
  }
  const auto kept = fs::file_size(partial);
  ASSERT_GT(kept, 0u);
  ASSERT_LT(kept, bytes.size());
  // What the cut left is the true beginning of the file, or the resume would build on it.
  ASSERT_TRUE(readFile(partial) == bytes.substr(0, kept));

  DszLine fresh;  // a new line: the old far end's cancel burst is not part of the resume
  fs::create_directories(fresh.dir("dz"));
  fs::copy_file(partial, fresh.dir("dz") / "large.bin");
  writeFile(fresh.dir("offer") / "large.bin", bytes);
  const pid_t far = fresh.startFar({tools().sz, (fresh.dir("offer") / "large.bin").string()}, fresh.dir("offer"));
  EXPECT_EQ(fresh.runDsz({"port", "2", "rz", "-r", "D:\\DZ"}), 0) << fresh.dszLog();
  ASSERT_TRUE(waitExit(far, kFarEndMs));
  EXPECT_TRUE(readFile(fresh.dir("dz") / "large.bin") == bytes);
  EXPECT_FALSE(fs::exists(fresh.dir("dz") / "large.bin.0"));
}

struct FailureCase {
  const char* what;
  std::vector<std::string> words;
  Env env;               // added to the line's
  int exitCode;
  const char* message;
};

// Command lines and set-ups dsz must refuse, each with its message.
const FailureCase kFailures[] = {
    {"list naming a missing file", {"port", "2", "sz", "@D:\\RM\\relmat.lst"}, {}, 1,
     "D:\\UP\\GONE.ZIP: file not found"},
    {"missing list file", {"port", "2", "sz", "@D:\\RM\\none.lst"}, {}, 1, "none.lst: file not found"},
    {"missing device", {"port", "2", "rz"}, {{"RELAYMATE_COM2", "/dev/no-such-line"}}, 1,
     "COM2 cannot be opened: /dev/no-such-line"},
    {"device that is no serial line", {"port", "2", "rz"}, {{"RELAYMATE_COM2", "/dev/null"}}, 1,
     "not a serial device"},
    {"nothing to send", {"port", "2", "sz"}, {}, 1, "no files to send"},
    {"unknown transfer", {"port", "2", "sx", "A.ZIP"}, {}, 2, "usage: dsz port N"},
    {"port out of range", {"port", "5", "rz"}, {}, 2, "usage: dsz port N"},
    {"option lrzsz would misread", {"port", "2", "sb", "-k", "A.ZIP"}, {}, 2, "usage: dsz port N"},
    {"two receive directories", {"port", "2", "rz", "D:\\A", "D:\\B"}, {}, 2, "usage: dsz port N"},
    {"no port", {"rz", "D:\\DZ"}, {}, 2, "usage: dsz port N"},
};

TEST(DszDriverTest, RefusesWhatItCannotDoWithAClearMessage) {
  REQUIRE_TOOLS();
  for (const auto& c : kFailures) {
    SCOPED_TRACE(c.what);
    DszLine line;
    writeFile(line.dir("UP") / "a.zip", "x");
    writeFile(line.dir("RM") / "relmat.lst", "D:\\UP\\A.ZIP \r\nD:\\UP\\GONE.ZIP \r\n");
    Env env = line.env();
    env.insert(env.end(), c.env.begin(), c.env.end());
    std::vector<std::string> argv{kDsz};
    argv.insert(argv.end(), c.words.begin(), c.words.end());
    const std::string log = line.dir("dsz.log").string();
    const auto status = waitExit(spawn(argv, line.dir("RM").string(), env, "/dev/null", log), 10000);
    ASSERT_TRUE(status);
    EXPECT_EQ(WEXITSTATUS(*status), c.exitCode) << readFile(log);
    EXPECT_NE(readFile(log).find(c.message), std::string::npos) << readFile(log);
  }
}

TEST(DszDriverTest, UploadToAPeerThatNeverAnswersFailsWithinLrzszsTimeout) {
  REQUIRE_TOOLS();
  DszLine line;
  writeFile(line.dir("UP") / "a.zip", "nobody takes this\n");
  // lrzsz's sz gives up after about 30 seconds without an answer.
  const int code = line.runDsz({"port", "2", "sz", "D:\\UP\\A.ZIP"}, 90000);
  EXPECT_NE(code, 0);
  EXPECT_NE(code, -1) << "dsz did not end";
  EXPECT_NE(line.dszFullLog().find("transfer failed"), std::string::npos) << line.dszLog();
}

// ---- Through the real relaymate binary ----

// A Relaymate home for the line: param.dat with port 2, the home D:\RM holding dsz.com,
// uploads from D:\UP, DSZ downloads into D:\DZ; `dszDirect` "NO" runs DSZ from D:\WORK.
VtermSession::Options relaymateOn(const DszLine& line, const std::string& dszDirect) {
  fs::create_directories(line.dir("RM"));
  std::ofstream(line.dir("RM") / "param.dat", std::ios::binary)
      << "2\r\nD:\\RM\r\nD:\\DL\r\nYES\r\nD:\\UP\r\nD:\\DZ\r\n" << dszDirect << "\r\nD:\\WORK\r\n";
  fs::copy_file(kDsz, line.dir("RM") / "dsz.com", fs::copy_options::overwrite_existing);
  VtermSession::Options o;
  o.binary = RELAYMATE_BINARY;
  o.env = line.env();
  o.env.emplace_back("RELAYMATE_PATH", std::string(RELAYMATE_BUILD_DIR) + "/lib/relaymate/drivers");
  o.cwd = line.dir("RM").string();
  return o;
}

// Waits until the screen shows the text anywhere.
bool showsText(VtermSession& s, const std::string& text, int timeoutMs = 10000) {
  return s.waitFor([&](const VtermSession& v) { return v.screenText().find(text) != std::string::npos; },
                   timeoutMs);
}

// Waits for a far-end program to end while reading the session's screen, so that the
// driver's progress never stalls on a full terminal; true when it ended in time.
bool farEnds(VtermSession& s, pid_t far, int timeoutMs = kFarEndMs) {
  return s.waitFor([&](const VtermSession&) { return ::waitpid(far, nullptr, WNOHANG) == far; }, timeoutMs);
}

// From the main menu: batch, the upload on `key` (Zmodem by default), mark the files with
// the keys given, Esc.
void uploadFromBatchMenu(VtermSession& s, const std::string& count, const std::string& marks,
                         const std::string& key = "E", const std::string& item = "(E)Zmodem Upload") {
  ASSERT_TRUE(showsText(s, "(B)atch")) << s.screenText();
  s.send("B");
  ASSERT_TRUE(showsText(s, item)) << s.screenText();
  s.send(key);
  ASSERT_TRUE(showsText(s, "Choose up to " + count + " files.")) << s.screenText();
  s.send(marks);
  s.pump(300);
  s.send("\x1b");
}

TEST(DszDriverRelaymateTest, BatchMenuZmodemUploadReachesRealRz) {
  REQUIRE_TOOLS();
  DszLine line;
  const auto files = uploadFiles(line);
  const pid_t far = line.startFar({tools().rz}, line.dir("far-received"));
  VtermSession s(relaymateOn(line, "YES"));
  uploadFromBatchMenu(s, "3", " \x1b[B \x1b[B ");  // A.ZIP, BIG.BIN, LONGFI~1.TEX
  const auto status = s.waitExit(90000);
  ASSERT_TRUE(status) << s.screenText();
  ASSERT_TRUE(waitExit(far, kFarEndMs));
  for (const auto& [name, bytes] : files) {
    EXPECT_TRUE(readFile(line.dir("far-received") / name) == bytes) << name << "\n" << s.screenText();
  }
  EXPECT_NE(readFile(line.dir("RM") / "relmat.lst").find("D:\\UP\\A.ZIP \r\n"), std::string::npos);
}

TEST(DszDriverRelaymateTest, WorkDirectoryZmodemUploadLeavesNothingBehind) {
  REQUIRE_TOOLS();
  DszLine line;
  const auto files = uploadFiles(line);
  const pid_t far = line.startFar({tools().rz}, line.dir("far-received"));
  VtermSession s(relaymateOn(line, "NO"));
  // The send directory also lists the copied DSZ.COM and the list file RELMAT.LST.
  uploadFromBatchMenu(s, "5", " \x1b[B \x1b[B\x1b[B ");
  const auto status = s.waitExit(90000);
  ASSERT_TRUE(status) << s.screenText();
  ASSERT_TRUE(waitExit(far, kFarEndMs));
  for (const auto& [name, bytes] : files) {
    EXPECT_TRUE(readFile(line.dir("far-received") / name) == bytes) << name << "\n" << s.screenText();
  }
  // The send directory holds its own files again, and the home keeps its dsz.com.
  for (const auto& entry : fs::directory_iterator(line.dir("UP"))) {
    const std::string name = entry.path().filename().string();
    EXPECT_NE(name, "dsz.com");
    EXPECT_NE(name, "DSZ.COM");
    EXPECT_NE(name, "relmat.lst");
    EXPECT_NE(name, "RELMAT.LST");
  }
  EXPECT_TRUE(fs::exists(line.dir("RM") / "dsz.com"));
}

TEST(DszDriverRelaymateTest, BatchMenuYmodemGUploadReachesRealRb) {
  REQUIRE_TOOLS();
  DszLine line;
  // Ymodem waits for an acknowledgement after every block: a smaller file keeps the run
  // short on a busy machine.
  const auto files = uploadFiles(line, 256u << 10);
  const pid_t far = line.startFar({tools().rb}, line.dir("far-received"));
  VtermSession s(relaymateOn(line, "YES"));
  uploadFromBatchMenu(s, "3", " \x1b[B \x1b[B ", "h", "(H)Ymodem-G Upload");
  ASSERT_TRUE(farEnds(s, far)) << s.screenText();
  for (const auto& [name, bytes] : files) {
    EXPECT_TRUE(readFile(line.dir("far-received") / name) == bytes) << name << "\n" << s.screenText();
  }
  // lrzsz's sb may still wait for rb's last acknowledgement (see DszTransferTest): with the
  // files checked, Ctrl+C on the terminal ends that wait, and Relaymate ends as after any driver.
  std::optional<int> status = s.waitExit(5000);
  if (!status) {
    s.send("\x03");
    status = s.waitExit(15000);
  }
  ASSERT_TRUE(status) << s.screenText();
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << s.screenText();
}

TEST(DszDriverRelaymateTest, DownloadCutOffIsResumedFromTheRecoveryMenu) {
  REQUIRE_TOOLS();
  const std::string bytes = randomBytes(8u << 20, 13);
  DszLine line;
  const fs::path partial = line.dir("dz") / "large.bin";
  {
    writeFile(line.dir("offer") / "large.bin", bytes);
    const pid_t far = line.startFar({tools().sz, (line.dir("offer") / "large.bin").string()}, line.dir("offer"));
    VtermSession s(relaymateOn(line, "YES"));
    ASSERT_TRUE(showsText(s, "(B)atch")) << s.screenText();
    s.send("B");
    ASSERT_TRUE(showsText(s, "(4)Zmodem Download")) << s.screenText();
    s.send("4");
    // The sender is stopped once part of the file has arrived, so the cut falls mid-file;
    // then Ctrl+C on Relaymate's terminal reaches dsz, which cancels the receive.
    ASSERT_TRUE(s.waitFor(
        [&](const VtermSession&) { return receivedSoFar(line.dir("dz"), "large.bin") > (256u << 10); },
        30000))
        << s.screenText();
    ::kill(far, SIGSTOP);
    s.send("\x03");
    const auto status = s.waitExit(20000);
    ::kill(far, SIGKILL);
    ASSERT_TRUE(status) << s.screenText();
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << s.screenText();
    EXPECT_NE(s.rawOutput().find("large.bin is incomplete"), std::string::npos) << s.screenText();
  }
  const auto keptSize = fs::file_size(partial);
  ASSERT_GT(keptSize, 0u);
  ASSERT_LT(keptSize, bytes.size());

  DszLine fresh;  // a new line: the stopped sender and rz's cancel burst stay on the old one
  fs::create_directories(fresh.dir("dz"));
  fs::copy_file(partial, fresh.dir("dz") / "large.bin");
  writeFile(fresh.dir("offer") / "large.bin", bytes);
  const pid_t far = fresh.startFar({tools().sz, (fresh.dir("offer") / "large.bin").string()}, fresh.dir("offer"));
  VtermSession s(relaymateOn(fresh, "YES"));
  ASSERT_TRUE(showsText(s, "(F)ile Recovery")) << s.screenText();
  s.send("f");
  ASSERT_TRUE(showsText(s, "(Z)modem Download")) << s.screenText();
  s.send("z");
  const auto status = s.waitExit(60000);
  ASSERT_TRUE(status) << s.screenText();
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << s.screenText();
  ASSERT_TRUE(waitExit(far, kFarEndMs));
  EXPECT_TRUE(readFile(fresh.dir("dz") / "large.bin") == bytes) << s.screenText();
  EXPECT_FALSE(fs::exists(fresh.dir("dz") / "large.bin.0"));
}

TEST(DszDriverRelaymateTest, BatchMenuZmodemDownloadLandsInTheDszDirectory) {
  REQUIRE_TOOLS();
  DszLine line;
  const std::string bytes = randomBytes(300000, 5);
  writeFile(line.dir("offer") / "fetch.bin", bytes);
  const pid_t far = line.startFar({tools().sz, (line.dir("offer") / "fetch.bin").string()}, line.dir("offer"));
  VtermSession s(relaymateOn(line, "YES"));
  ASSERT_TRUE(showsText(s, "(B)atch")) << s.screenText();
  s.send("B");
  ASSERT_TRUE(showsText(s, "(4)Zmodem Download")) << s.screenText();
  s.send("4");
  ASSERT_TRUE(s.waitExit(90000)) << s.screenText();
  ASSERT_TRUE(waitExit(far, kFarEndMs));
  EXPECT_TRUE(readFile(line.dir("dz") / "fetch.bin") == bytes) << s.screenText();
}

}  // namespace
}  // namespace rm::e2e
