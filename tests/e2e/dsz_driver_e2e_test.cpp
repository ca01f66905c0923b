// SPDX-License-Identifier: MIT
// The project's dsz driver against real lrzsz programs on the far end of a socat
// pseudo-terminal pair: uploads and downloads in Zmodem and Ymodem with identical checksums and
// the DSZLOG lines they leave, a broken-off download resumed, the file policy on receive, the
// failures it must report, and a far end that loses its closing bytes. Then its window and
// result lines in a pseudo-terminal read by libvterm, names from a hostile peer among them, and
// the same transfers through the real relaymate binary.
//
// The far programs run behind line_peer, which carries their input and output to the line
// through pipes, as a terminal program on a real serial line has them: lrzsz flushes its
// line's queues after every Ymodem block it acknowledges and when it ends, and on a bare
// pseudo-terminal that drops bytes already on their way (a serial port's queues have sent
// them by then).

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <ostream>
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
#include "host/disk/disk.h"
#include "host/line_holders.h"

namespace rm::e2e {
namespace {

namespace fs = std::filesystem;
using Env = ChildEnv;

const std::string kDsz = std::string(RELAYMATE_BUILD_DIR) + "/lib/relaymate/drivers/dsz";
const std::string kLinePeer = std::string(RELAYMATE_BUILD_DIR) + "/tools/line_peer";

// How long the far end may take to end after dsz did (it ends at once; this bounds a fault).
constexpr int kFarEndMs = 45000;

// Starts a program with the given standard streams, working directory and extra environment.
pid_t spawn(const std::vector<std::string>& argv, const std::string& cwd, const Env& env,
            const std::string& stdioPath, const std::string& stderrPath) {
  return spawnChild(argv, cwd, env, stdioPath, stderrPath, ErrorLog::truncate);
}

std::optional<int> waitExit(pid_t pid, int timeoutMs) { return waitChild(pid, timeoutMs); }

// Ends a process that may still run, and reaps it.
void stop(pid_t pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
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
  Env env() const {
    Env all = {{"RELAYMATE_DRIVES", "D=" + root_.string()},
               {"RELAYMATE_COM2", com2},
               {"DSZLOG", (root_ / "dsz-transfers.log").string()}};
    all.insert(all.end(), extraEnv.begin(), extraEnv.end());
    return all;
  }
  Env extraEnv;  // added to every program dsz is started as

  // Starts a real lrzsz program on the far end, in `cwd`, behind line_peer.
  pid_t startFar(const std::vector<std::string>& argv, const fs::path& cwd) {
    std::vector<std::string> peer{kLinePeer, "run", far};
    peer.insert(peer.end(), argv.begin(), argv.end());
    return startFarBare(peer, cwd, "/dev/null");
  }
  // Starts a far program with the line as its standard input and output, as it is.
  pid_t startFarBare(const std::vector<std::string>& argv, const fs::path& cwd,
                     const std::string& stdio = "") {
    fs::create_directories(cwd);
    const pid_t p =
        spawn(argv, cwd.string(), {}, stdio.empty() ? far : stdio, (root_ / "far.log").string());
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
  // The lines dsz appended to DSZLOG, each split at its blanks; a line without its CR LF
  // end has "(no CR LF)" as its last field.
  std::vector<std::vector<std::string>> transferLog() const {
    std::vector<std::vector<std::string>> lines;
    const std::string log = readFile(root_ / "dsz-transfers.log");
    for (std::size_t start = 0; start < log.size();) {
      const std::size_t end = log.find("\r\n", start);
      std::vector<std::string> fields;
      std::istringstream in(
          log.substr(start, end == std::string::npos ? std::string::npos : end - start));
      for (std::string field; in >> field;) fields.push_back(field);
      if (end == std::string::npos) fields.push_back("(no CR LF)");
      lines.push_back(fields);
      start = end == std::string::npos ? log.size() : end + 2;
    }
    return lines;
  }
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

// Gives a file a time of last change of its own, in whole seconds as the protocols carry it.
void setModified(const fs::path& file, std::time_t seconds) {
  const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0) << file;
}

// A file's time of last change in seconds; -1 when it cannot be read.
std::time_t modifiedOf(const fs::path& file) {
  struct stat st {};
  return ::stat(file.c_str(), &st) == 0 ? st.st_mtime : -1;
}

// The shown (8.3 or alias) names of the files in a DOS directory, as Relaymate lists them.
std::vector<std::string> shownNames(const DszLine& line, const std::string& dosDir) {
  PosixDisk disk;
  disk.configure(line.env()[0].second, "/");
  std::vector<std::string> names;
  FindData data;
  for (HostStatus st = disk.findFirst(dosDir + "\\*.*", 0, data); st.ok();
       st = disk.findNext(data)) {
    names.push_back(data.name());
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
  bool upload;             // dsz sends, the far end receives
  std::string farProgram;  // "sz", "sb", "rz" or "rb"
  const char* notice;      // the line dsz must show, or ""
  const char* logLetter;   // the status letter of its DSZLOG lines
};

// Every transfer dsz offers, against the matching real program on the far end.
const TransferCase kTransfers[] = {
    {"Zmodem download", {"port", "2", "rz", "D:\\DZ"}, false, "sz", "", "Z"},
    {"MobyTurbo download",
     {"port", "2", "rz", "-m", "D:\\DZ"},
     false,
     "sz",
     "standard Zmodem",
     "Z"},
    {"Ymodem-G download", {"port", "2", "rb", "-g", "D:\\DZ"}, false, "sb", "Ymodem is used", "B"},
    {"Ymodem-G upload",
     {"port", "2", "sb", "D:\\UP\\A.ZIP", "D:\\UP\\BIG.BIN"},
     true,
     "rb",
     "",
     "b"},
    {"MobyTurbo upload",
     {"port", "2", "sz", "-m", "D:\\UP\\A.ZIP", "D:\\UP\\BIG.BIN"},
     true,
     "rz",
     "standard Zmodem",
     "z"},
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
  // Times of their own, which a received file keeps.
  constexpr std::time_t kAZipTime = 981173106, kBigBinTime = 1262304000;
  setModified(line.dir("UP") / "a.zip", kAZipTime);
  setModified(line.dir("UP") / "big.bin", kBigBinTime);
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
  // dsz receives Ymodem-G as Ymodem, which answers every 1 KiB block before the next: the
  // big file is 1,024 round trips through two pseudo-terminals and socat, some 6 ms each on
  // a quiet machine and tens of ms on a loaded one.
  const std::optional<int> status = waitExit(dsz, 180000);
  ASSERT_TRUE(status) << line.dszLog();
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << line.dszLog();
  if (!c.upload) {
    ASSERT_TRUE(waitExit(far, kFarEndMs));
  }
  // Downloads land in the DSZ directory, made for them (in lower case, as new names are).
  const fs::path got = c.upload ? line.dir("far-received") : line.dir("dz");
  EXPECT_EQ(readFile(got / "a.zip"), a);
  EXPECT_TRUE(readFile(got / "big.bin") == big);
  EXPECT_EQ(modifiedOf(got / "a.zip"), kAZipTime);
  EXPECT_EQ(modifiedOf(got / "big.bin"), kBigBinTime);
  EXPECT_NE(line.dszFullLog().find(c.notice), std::string::npos) << line.dszLog();

  // One DSZLOG line per file, read as BBS software reads it: the letter first, the bytes
  // second, the cps fifth, the file's full DOS path eleventh.
  const auto log = line.transferLog();
  ASSERT_EQ(log.size(), 2u) << readFile(line.dir("dsz-transfers.log"));
  const std::string dosDir = c.upload ? "D:\\UP\\" : "D:\\DZ\\";
  const std::pair<std::string, std::size_t> expected[] = {{"A.ZIP", a.size()},
                                                          {"BIG.BIN", big.size()}};
  for (std::size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(expected[i].first);
    ASSERT_EQ(log[i].size(), 12u);
    EXPECT_EQ(log[i][0], c.logLetter);
    EXPECT_EQ(log[i][1], std::to_string(expected[i].second));
    EXPECT_EQ(log[i][3], "bps");
    EXPECT_GT(std::stoull(log[i][4]), 0u);
    EXPECT_EQ(log[i][5], "cps");
    EXPECT_EQ(log[i][10], dosDir + expected[i].first);
    EXPECT_EQ(log[i][11], "-1");
  }
}

INSTANTIATE_TEST_SUITE_P(EveryProtocol, DszTransferTest, ::testing::ValuesIn(kTransfers),
                         [](const ::testing::TestParamInfo<TransferCase>& param) {
                           std::string name = param.param.what;
                           std::erase_if(name, [](char ch) {
                             return !std::isalnum(static_cast<unsigned char>(ch));
                           });
                           return name;
                         });

TEST(DszDriverTest, ZmodemDownloadEndsPromptlyWhenTheSendersClosingBytesAreLost) {
  REQUIRE_TOOLS();
  // lrzsz's sz straight on the pseudo-terminal: on its way out it flushes the line, which
  // drops its closing "OO" whenever the pair has not carried it yet. rz would then wait
  // half a minute for it; dsz gives it in their place once the sender has gone quiet.
  for (int run = 0; run < 4; ++run) {
    SCOPED_TRACE(run);
    DszLine line;
    const std::string bytes = randomBytes(20000, 17 + run);
    writeFile(line.dir("offer") / "fetch.bin", bytes);
    const pid_t far = line.startFarBare({tools().sz, (line.dir("offer") / "fetch.bin").string()},
                                        line.dir("offer"));
    const auto status = waitExit(line.startDsz({"port", "2", "rz", "D:\\DZ"}), 10000);
    ASSERT_TRUE(status) << "dsz waited for the lost closing bytes\n" << line.dszLog();
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << line.dszLog();
    EXPECT_TRUE(readFile(line.dir("dz") / "fetch.bin") == bytes);
    ASSERT_TRUE(waitExit(far, kFarEndMs));
  }
}

TEST(DszDriverTest, ReceiveWithoutDirectoryLandsInTheCurrentOneAndKeepsExistingFiles) {
  REQUIRE_TOOLS();
  DszLine line;
  writeFile(line.dir("offer") / "note.txt", "new version\n");
  writeFile(line.dir("WORK") / "note.txt", "old version\n");
  const pid_t far =
      line.startFar({tools().sz, (line.dir("offer") / "note.txt").string()}, line.dir("offer"));
  const auto status =
      waitExit(line.startDsz({"port", "2", "rz"}, line.dir("WORK").string()), 60000);
  ASSERT_TRUE(status);
  EXPECT_EQ(WEXITSTATUS(*status), 0) << line.dszLog();
  ASSERT_TRUE(waitExit(far, kFarEndMs));
  // Nothing is lost: the existing file stays, the new one is kept under another name.
  EXPECT_EQ(readFile(line.dir("WORK") / "note.txt"), "old version\n");
  EXPECT_EQ(readFile(line.dir("WORK") / "note.txt.0"), "new version\n");
  // The result line says so, and the log names the file where it was stored.
  std::string storedAs;
  for (const std::string& name : shownNames(line, "D:\\WORK")) {
    if (name != "NOTE.TXT") storedAs = name;
  }
  ASSERT_FALSE(storedAs.empty());
  EXPECT_NE(line.dszFullLog().find("NOTE.TXT"), std::string::npos) << line.dszLog();
  EXPECT_NE(line.dszFullLog().find("complete, existing file kept, stored as " + storedAs),
            std::string::npos)
      << line.dszLog();
  const auto log = line.transferLog();
  ASSERT_EQ(log.size(), 1u);
  ASSERT_EQ(log[0].size(), 12u);
  EXPECT_EQ(log[0][0], "Z");
  EXPECT_EQ(log[0][10], "D:\\WORK\\" + storedAs);
}

TEST(DszDriverTest, InterruptedDownloadIsCancelledAndResumedToTheSameFile) {
  REQUIRE_TOOLS();
  DszLine line;
  const std::string bytes = randomBytes(48u << 20, 11);
  writeFile(line.dir("offer") / "large.bin", bytes);
  constexpr std::time_t kSendersTime = 981173106;
  setModified(line.dir("offer") / "large.bin", kSendersTime);
  const fs::path partial = line.dir("dz") / "large.bin";
  {
    const pid_t far =
        line.startFar({tools().sz, (line.dir("offer") / "large.bin").string()}, line.dir("offer"));
    const pid_t dsz = line.startDsz({"port", "2", "rz", "D:\\DZ"});
    for (int i = 0; i < 2000 && stagedBytes(line.dir("dz"), "large.bin") <= (1u << 20); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ::kill(dsz, SIGINT);  // as Ctrl+C on the terminal reaches it
    const auto status = waitExit(dsz, 15000);
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) != 0);
    EXPECT_NE(line.dszFullLog().find("cancelled"), std::string::npos) << line.dszLog();
    EXPECT_NE(line.dszFullLog().find("LARGE.BIN"), std::string::npos) << line.dszLog();
    EXPECT_NE(line.dszFullLog().find(" of " + std::to_string(bytes.size()) +
                                     " bytes; a Zmodem recovery resumes it"),
              std::string::npos)
        << line.dszLog();
    stop(far);
  }
  const auto kept = fs::file_size(partial);
  ASSERT_GT(kept, 0u);
  ASSERT_LT(kept, bytes.size());
  // The cut receive is logged as failed, with the bytes it kept.
  const auto cutLog = line.transferLog();
  ASSERT_EQ(cutLog.size(), 1u);
  ASSERT_EQ(cutLog[0].size(), 12u);
  EXPECT_EQ(cutLog[0][0], "E");
  EXPECT_EQ(cutLog[0][1], std::to_string(kept));
  EXPECT_EQ(cutLog[0][10], "D:\\DZ\\LARGE.BIN");
  // What the cut left is the true beginning of the file, or the resume would build on it.
  ASSERT_TRUE(readFile(partial) == bytes.substr(0, kept));
  // It keeps the time it was last written: only a whole file takes its sender's.
  EXPECT_NE(modifiedOf(partial), kSendersTime);

  DszLine fresh;  // a new line: the old far end's cancel burst is not part of the resume
  // The same folder, reached over the new line (a copy of the partial file elsewhere is not
  // one that dsz left incomplete, and is never resumed).
  fs::rename(line.dir("dz"), fresh.dir("dz"));
  writeFile(fresh.dir("offer") / "large.bin", bytes);
  setModified(fresh.dir("offer") / "large.bin", kSendersTime);
  const pid_t far =
      fresh.startFar({tools().sz, (fresh.dir("offer") / "large.bin").string()}, fresh.dir("offer"));
  EXPECT_EQ(fresh.runDsz({"port", "2", "rz", "-r", "D:\\DZ"}), 0) << fresh.dszLog();
  ASSERT_TRUE(waitExit(far, kFarEndMs));
  EXPECT_TRUE(readFile(fresh.dir("dz") / "large.bin") == bytes);
  EXPECT_EQ(modifiedOf(fresh.dir("dz") / "large.bin"), kSendersTime);
  EXPECT_FALSE(fs::exists(fresh.dir("dz") / "large.bin.0"));
  const auto resumedLog = fresh.transferLog();
  ASSERT_EQ(resumedLog.size(), 1u);
  ASSERT_EQ(resumedLog[0].size(), 12u);
  EXPECT_EQ(resumedLog[0][0], "Z");
}

struct FailureCase {
  const char* what;
  std::vector<std::string> words;
  Env env;  // added to the line's
  int exitCode;
  const char* message;
};

// Command lines and set-ups dsz must refuse, each with its message.
const FailureCase kFailures[] = {
    {"list naming a missing file",
     {"port", "2", "sz", "@D:\\RM\\relmat.lst"},
     {},
     1,
     "D:\\UP\\GONE.ZIP: file not found"},
    {"missing list file",
     {"port", "2", "sz", "@D:\\RM\\none.lst"},
     {},
     1,
     "none.lst: file not found"},
    {"missing device",
     {"port", "2", "rz"},
     {{"RELAYMATE_COM2", "/dev/no-such-line"}},
     1,
     "COM2 cannot be opened: /dev/no-such-line"},
    {"device that is no serial line",
     {"port", "2", "rz"},
     {{"RELAYMATE_COM2", "/dev/null"}},
     1,
     "not a serial device"},
    {"handed line that is no line",
     {"port", "2", "rz"},
     {{"RELAYMATE_LINE", "stdio"}},
     1,
     "the line on standard input and output is no terminal, pipe or socket"},
    {"unknown line setting",
     {"port", "2", "rz"},
     {{"RELAYMATE_LINE", "tty"}},
     1,
     "RELAYMATE_LINE=tty: the one setting is stdio"},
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
    const auto status =
        waitExit(spawn(argv, line.dir("RM").string(), env, "/dev/null", log), 10000);
    ASSERT_TRUE(status);
    EXPECT_EQ(WEXITSTATUS(*status), c.exitCode) << readFile(log);
    EXPECT_NE(readFile(log).find(c.message), std::string::npos) << readFile(log);
  }
}

// A folder of UUCP lock files of the test's own, and the lock file of the line in it.
struct LockFolder {
  explicit LockFolder(DszLine& line) : dir(line.dir("locks")) {
    fs::create_directories(dir);
    line.extraEnv.push_back({"RELAYMATE_LOCK_DIR", dir.string()});
    file = dir / ("LCK.." + uucpLockName(fs::canonical(line.com2).string()));
  }
  // The process id the lock file holds, 0 when there is none.
  pid_t holder() const { return readLockFile(file.string()); }
  fs::path dir;
  fs::path file;
};

// The far end of the line held open, to tell whether anything was sent on it.
class FarEndListener {
 public:
  explicit FarEndListener(const DszLine& line)
      : fd_(::open(line.far.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC)) {}
  ~FarEndListener() {
    if (fd_ >= 0) ::close(fd_);
  }
  FarEndListener(const FarEndListener&) = delete;
  FarEndListener& operator=(const FarEndListener&) = delete;
  // What reached the far end, read for a while after the sender ended.
  std::string received() const {
    std::string got;
    char buffer[4096];
    for (int quiet = 0; quiet < 30; ++quiet) {
      const ssize_t n = ::read(fd_, buffer, sizeof buffer);
      if (n > 0) {
        got.append(buffer, static_cast<std::size_t>(n));
        quiet = 0;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return got;
  }

 private:
  int fd_;
};

// Starts a copy of a system program under another name, so that it shows as that program.
pid_t startAs(DszLine& line, const std::string& name, const std::string& tool,
              const std::vector<std::string>& args, const std::string& stdio) {
  const fs::path copy = line.dir("bin") / name;
  fs::create_directories(copy.parent_path());
  fs::copy_file(findTool({tool.c_str()}), copy, fs::copy_options::overwrite_existing);
  std::vector<std::string> argv{copy.string()};
  argv.insert(argv.end(), args.begin(), args.end());
  return line.startFarBare(argv, line.dir("bin"), stdio);
}

// Waits until the condition holds, for at most `ms` milliseconds.
bool waitUntil(const std::function<bool()>& done, int ms) {
  for (int i = 0; i < ms / 10; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

struct HeldLineCase {
  const char* what;
  const char* program;  // the holder as dsz must name it
  bool byLockFile;      // a lock file names it; otherwise it reads the line itself
};

const HeldLineCase kHeldLines[] = {
    {"a terminal program's live lock file", "minicom", true},
    {"a second program reading the line", "cat", false},
};

TEST(DszLineLockTest, ALineAnotherProgramHoldsIsRefusedWithNothingSent) {
  REQUIRE_TOOLS();
  for (const HeldLineCase& c : kHeldLines) {
    SCOPED_TRACE(c.what);
    DszLine line;
    LockFolder locks(line);
    writeFile(line.dir("UP") / "a.zip", "small archive\n");
    pid_t holder = -1;
    if (c.byLockFile) {
      holder = startAs(line, c.program, "sleep", {"60"}, "/dev/null");
      char pid[16];
      std::snprintf(pid, sizeof pid, "%10d\n", static_cast<int>(holder));
      writeFile(locks.file, pid);
    } else {
      holder = line.startFarBare({findTool({"sh"}), "-c", "exec cat >/dev/null"}, line.dir("bin"),
                                 line.com2);
    }
    // Until its exec, the holder goes by the name of the program that started it.
    ASSERT_TRUE(waitUntil(
        [&] { return readProcFile(holder, "comm") == std::string(c.program) + "\n"; }, 5000));
    const FarEndListener far(line);
    EXPECT_EQ(line.runDsz({"port", "2", "sz", "D:\\UP\\A.ZIP"}, 20000), 1) << line.dszLog();
    const std::string log = line.dszFullLog();
    EXPECT_NE(log.find("in use by " + std::string(c.program) + " (pid " + std::to_string(holder)),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("quit it or suspend it"), std::string::npos) << log;
    EXPECT_EQ(far.received(), "") << "nothing is sent on a line another program holds";
    EXPECT_EQ(locks.holder(), c.byLockFile ? holder : 0) << "another's lock stays as it is";
  }
}

TEST(DszLineLockTest, TheProgramThatStartedDszIsNoThief) {
  // This test starts dsz and holds the line's device open meanwhile, as Relaymate does with
  // the descriptor minicom leaves it, waiting for dsz otherwise than in wait().
  REQUIRE_TOOLS();
  DszLine line;
  LockFolder locks(line);
  const int held = ::open(line.com2.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(held, 0);
  const std::string bytes = randomBytes(100000, 37);
  writeFile(line.dir("offer") / "held.bin", bytes);
  line.startFar({tools().sz, "held.bin"}, line.dir("offer"));
  EXPECT_EQ(line.runDsz({"port", "2", "rz", "D:\\DZ"}), 0) << line.dszLog();
  ::close(held);
  EXPECT_TRUE(readFile(line.dir("dz") / "held.bin") == bytes) << line.dszLog();
}

struct LockEndCase {
  const char* what;
  bool staleLockBefore;  // a lock file of a program that has ended is there at the start
  bool farSends;         // the far end sends a file; otherwise it is silent
  int signalToDsz;       // sent to dsz while it waits for the far end; 0 for none
  bool killFarEnd;       // the silent far end is killed while dsz waits for it
  int exitCode;          // dsz's
};

const LockEndCase kLockEnds[] = {
    {"a normal end, over a stale lock", true, true, 0, false, 0},
    {"SIGTERM to dsz", false, false, SIGTERM, false, 128 + SIGTERM},
    {"the far end killed", false, false, 0, true, 3},
};

TEST(DszLineLockTest, TheLockIsHeldForTheTransferAndGoneAtEveryEnd) {
  REQUIRE_TOOLS();
  for (const LockEndCase& c : kLockEnds) {
    SCOPED_TRACE(c.what);
    DszLine line;
    LockFolder locks(line);
    line.extraEnv.push_back({"RELAYMATE_DSZ_SILENCE", "2"});
    line.extraEnv.push_back({"RELAYMATE_DSZ_WAIT", "2"});  // a far end that never begins
    if (c.staleLockBefore) {
      const pid_t gone = startAs(line, "minicom", "true", {}, "/dev/null");
      ASSERT_TRUE(waitExit(gone, 5000));
      writeFile(locks.file, std::to_string(gone) + "\n");
    }
    const std::string bytes = randomBytes(200000, 3);
    writeFile(line.dir("offer") / "big.bin", bytes);
    const pid_t far = c.farSends
                          ? line.startFar({tools().sz, "big.bin"}, line.dir("offer"))
                          : line.startFarBare({findTool({"sleep"}), "60"}, line.dir("quiet"));
    const pid_t dsz = line.startDsz({"port", "2", "rz", "D:\\DZ"});
    if (!c.farSends) {
      EXPECT_TRUE(waitUntil([&] { return locks.holder() == dsz; }, 10000))
          << "the line is locked by dsz while it runs";
      if (c.signalToDsz != 0) ::kill(dsz, c.signalToDsz);
      if (c.killFarEnd) ::kill(far, SIGKILL);
    }
    const auto status = waitExit(dsz, 60000);
    ASSERT_TRUE(status) << line.dszLog();
    const int code = WIFEXITED(*status) ? WEXITSTATUS(*status) : 128 + WTERMSIG(*status);
    EXPECT_EQ(code, c.exitCode) << line.dszLog();
    EXPECT_FALSE(fs::exists(locks.file)) << "no lock is left behind";
    if (c.farSends) {
      // A receive folder that is missing is made, its name in lower case.
      EXPECT_TRUE(readFile(line.dir("dz") / "big.bin") == bytes) << line.dszLog();
    }
  }
}

// ---- The line handed on standard input and output ----

// dsz's words as a shell runs them with the line on its standard input and output
// (RELAYMATE_LINE=stdio), the shell holding the line open while it waits for dsz, as a
// terminal program that runs its protocol program does.
std::vector<std::string> dszUnderAShell(const DszLine& line,
                                        const std::vector<std::string>& words) {
  fs::create_directories(line.dir("RM"));  // where it runs
  std::vector<std::string> argv{findTool({"sh"}), "-c", "\"$0\" \"$@\"; exit $?", kDsz};
  argv.insert(argv.end(), words.begin(), words.end());
  return argv;
}

// How the handed line reaches dsz.
enum class Handed {
  pty,     // the pty itself (not the port's device: COM1 is never opened)
  socket,  // a socket pair that socat carries to and from the pty
};

struct HandedCase {
  const char* what;
  Handed how;
  bool send;  // dsz sends; otherwise it receives
};

const HandedCase kHandedCases[] = {
    {"a pty, receiving", Handed::pty, false},
    {"a pty, sending", Handed::pty, true},
    {"a socket, receiving", Handed::socket, false},
    {"a socket, sending", Handed::socket, true},
};

TEST(DszStdioLineTest, CarriesTheLineHandedOnItsStandardInputAndOutput) {
  REQUIRE_TOOLS();
  for (const HandedCase& c : kHandedCases) {
    SCOPED_TRACE(c.what);
    DszLine line;
    LockFolder locks(line);
    line.extraEnv.push_back({"RELAYMATE_LINE", "stdio"});
    line.extraEnv.push_back({"RELAYMATE_COM1", line.dir("no-such-port").string()});
    const std::string bytes = randomBytes(1u << 20, 31);
    writeFile(line.dir(c.send ? "UP" : "offer") / "big.bin", bytes);
    const pid_t far = c.send ? line.startFar({tools().rz}, line.dir("far-received"))
                             : line.startFar({tools().sz, "big.bin"}, line.dir("offer"));
    const std::vector<std::string> words =
        c.send ? std::vector<std::string>{"port", "1", "sz", "D:\\UP\\BIG.BIN"}
               : std::vector<std::string>{"port", "1", "rz", "D:\\DZ"};
    std::vector<std::string> argv = dszUnderAShell(line, words);
    if (c.how == Handed::socket) {
      // socat opens the pty and hands dsz a socket pair of its own (EXEC's default).
      const fs::path script = line.dir("bin") / "dsz-on-socket";
      std::string text = "#!/bin/sh\nexec '" + kDsz + "'";
      for (const std::string& w : words) text += " '" + w + "'";
      writeFile(script, text + "\n");
      fs::permissions(script, fs::perms::owner_all);
      argv = {tools().socat, "FILE:" + line.com2 + ",raw,echo=0", "EXEC:" + script.string()};
    }
    const std::string log = line.dir("dsz.log").string();
    const pid_t dsz = spawn(argv, line.dir("RM").string(), line.env(),
                            c.how == Handed::pty ? line.com2 : "/dev/null", log);
    const auto status = waitExit(dsz, 60000);
    ASSERT_TRUE(status) << line.dszLog();
    if (c.how == Handed::pty) {
      EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << line.dszLog();
    }
    ASSERT_TRUE(waitExit(far, kFarEndMs)) << line.dszLog();
    EXPECT_TRUE(readFile(line.dir(c.send ? "far-received" : "dz") / "big.bin") == bytes)
        << line.dszLog();
    EXPECT_NE(line.dszFullLog().find("BIG.BIN"), std::string::npos) << "the window is on stderr";
    EXPECT_FALSE(fs::exists(locks.file)) << "no lock is left behind";
  }
}

TEST(DszStdioLineTest, TheHandedLineIsLockedUnderItsOwnNameAndItsHolderIsNoThief) {
  REQUIRE_TOOLS();
  DszLine line;
  LockFolder locks(line);
  line.extraEnv.push_back({"RELAYMATE_LINE", "stdio"});
  line.extraEnv.push_back({"RELAYMATE_DSZ_WAIT", "2"});  // a far end that never begins
  line.startFarBare({findTool({"sleep"}), "60"}, line.dir("quiet"));
  // The shell that handed the line on holds it open and waits: no thief.
  const pid_t shell =
      spawn(dszUnderAShell(line, {"port", "1", "rz", "D:\\DZ"}), line.dir("RM").string(),
            line.env(), line.com2, line.dir("dsz.log").string());
  EXPECT_TRUE(waitUntil(
      [&] {
        const pid_t holder = locks.holder();
        return holder != 0 && holder != shell && readProcFile(holder, "comm") == "dsz\n";
      },
      10000))
      << "dsz locks the line it was handed: " << line.dszLog();
  const auto status = waitExit(shell, 30000);
  ASSERT_TRUE(status) << line.dszLog();
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 3) << line.dszLog();
  EXPECT_FALSE(fs::exists(locks.file));
}

TEST(DszStdioLineTest, NothingOfDszGoesDownTheHandedLine) {
  REQUIRE_TOOLS();
  struct Case {
    const char* what;
    bool secondReader;  // another program reads the line: refused, naming it
  };
  for (const Case& c :
       {Case{"standard error on the line too", false}, Case{"another reader of the line", true}}) {
    SCOPED_TRACE(c.what);
    DszLine line;
    line.extraEnv.push_back({"RELAYMATE_LINE", "stdio"});
    writeFile(line.dir("UP") / "a.zip", "small archive\n");
    pid_t reader = -1;
    if (c.secondReader) {
      reader = line.startFarBare({findTool({"sh"}), "-c", "exec cat >/dev/null"}, line.dir("bin"),
                                 line.com2);
      ASSERT_TRUE(waitUntil([&] { return readProcFile(reader, "comm") == "cat\n"; }, 5000));
    }
    const FarEndListener far(line);
    // With standard error on the line, a name that leads to no file: dsz's message about it
    // goes to no terminal, and never down the line.
    const std::string file = c.secondReader ? "D:\\UP\\A.ZIP" : "D:\\UP\\NONE.ZIP";
    const std::string log = c.secondReader ? line.dir("dsz.log").string() : line.com2;
    const auto status = waitExit(
        spawn({kDsz, "port", "1", "sz", file}, line.dir("UP").string(), line.env(), line.com2, log),
        20000);
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1);
    EXPECT_EQ(far.received(), "") << "nothing is sent on the line";
    if (c.secondReader) {
      EXPECT_NE(line.dszFullLog().find("in use by cat (pid " + std::to_string(reader) + ")"),
                std::string::npos)
          << line.dszFullLog();
    }
  }
}

struct AliasCase {
  const char* what;
  std::vector<std::string> added;  // files that appear in the send folder after the choice
  bool chosenDeleted;              // the chosen file is deleted after the choice
};

// Changes to the send folder between the choice of a long-named file and dsz's run.
const AliasCase kAliasCases[] = {
    {"ChosenFileDeleted", {}, true},
    {"FileAddedBefore", {"longname_a.txt"}, false},
    {"FileAddedAfter", {"longname_c.txt"}, false},
    {"FilesOfTheSameFirstSixLetters", {"longna_q.txt", "longnamf.txt", "LONGNAME.TXT"}, false},
    {"ChosenFileDeletedAndAnotherAdded", {"longname_a.txt"}, true},
};

void PrintTo(const AliasCase& c, std::ostream* os) { *os << c.what; }

class DszAliasTest : public ::testing::TestWithParam<AliasCase> {};

// Waits until a file holds the bytes given; true when it does in time.
bool fileHolds(const fs::path& p, const std::string& bytes, int timeoutMs) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < until) {
    if (fs::exists(p) && readFile(p) == bytes) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// dsz sends the file the alias stood for when it was chosen, or refuses and sends nothing.
TEST_P(DszAliasTest, SendsTheFileChosenOrNothing) {
  REQUIRE_TOOLS();
  const AliasCase& c = GetParam();
  DszLine line;
  const std::string chosenBytes = randomBytes(20000, 17);
  writeFile(line.dir("UP") / "longname_b.txt", chosenBytes);
  writeFile(line.dir("UP") / "longname_d.txt", "another file\n");
  // The list as the chooser writes it after the user marked longname_b.txt.
  PosixDisk disk;
  disk.configure(line.env()[0].second, "/");
  std::string chosen;
  for (const auto& name : shownNames(line, "D:\\UP")) {
    if (disk.resolve("D:\\UP\\" + name).hostPath == (line.dir("UP") / "longname_b.txt").string()) {
      chosen = "D:\\UP\\" + name;
    }
  }
  ASSERT_FALSE(chosen.empty());
  writeFile(line.dir("RM") / "relmat.lst", chosen + " \r\n");
  for (const auto& name : c.added) writeFile(line.dir("UP") / name, "added: " + name + "\n");
  if (c.chosenDeleted) fs::remove(line.dir("UP") / "longname_b.txt");

  const fs::path received = line.dir("far-received");
  line.startFar({tools().rz}, received);
  const int code = line.runDsz({"port", "2", "sz", "@D:\\RM\\relmat.lst"});
  if (c.chosenDeleted) {
    EXPECT_EQ(code, 1) << line.dszLog();
    EXPECT_NE(line.dszFullLog().find(chosen + ": file not found"), std::string::npos)
        << line.dszLog();
    EXPECT_NE(line.dszFullLog().find("nothing sent"), std::string::npos) << line.dszLog();
  } else {
    EXPECT_EQ(code, 0) << line.dszLog();
    EXPECT_TRUE(fileHolds(received / "longname_b.txt", chosenBytes, 20000)) << line.dszLog();
  }
  // Nothing but the chosen file ever reaches the far end.
  for (const auto& entry : fs::directory_iterator(received)) {
    EXPECT_EQ(entry.path().filename(), "longname_b.txt");
    EXPECT_FALSE(c.chosenDeleted) << entry.path();
  }
}

INSTANTIATE_TEST_SUITE_P(SendFolderChanged, DszAliasTest, ::testing::ValuesIn(kAliasCases),
                         [](const ::testing::TestParamInfo<AliasCase>& param) {
                           return std::string(param.param.what);
                         });

TEST(DszDriverTest, ALogThatCannotBeOpenedIsSaidAndTheTransferGoesOn) {
  REQUIRE_TOOLS();
  DszLine line;
  writeFile(line.dir("UP") / "a.zip", "logged nowhere\n");
  const pid_t far = line.startFar({tools().rz}, line.dir("far-received"));
  Env env = line.env();
  env.emplace_back("DSZLOG", "D:\\NONE\\DSZ.LOG");  // set after the line's own, so it counts
  const std::string log = line.dir("dsz.log").string();
  const auto status = waitExit(spawn({kDsz, "port", "2", "sz", "D:\\UP\\A.ZIP"},
                                     line.dir("UP").string(), env, "/dev/null", log),
                               60000);
  ASSERT_TRUE(status);
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << readFile(log);
  EXPECT_NE(readFile(log).find("dsz: DSZLOG D:\\NONE\\DSZ.LOG: path not found; no log is written."),
            std::string::npos)
      << readFile(log);
  ASSERT_TRUE(waitExit(far, kFarEndMs));
  EXPECT_EQ(readFile(line.dir("far-received") / "a.zip"), "logged nowhere\n");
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

// ---- dsz's window, in a pseudo-terminal read by libvterm ----

// dsz with these words in an 80 x 25 terminal of its own, on the line.
VtermSession::Options dszInTerminal(const DszLine& line, const std::vector<std::string>& words) {
  fs::create_directories(line.dir("RM"));
  VtermSession::Options o;
  o.binary = kDsz;
  o.args = words;
  o.env = line.env();
  o.cwd = line.dir("RM").string();
  return o;
}

// The first number in a text, or none.
std::optional<std::uint64_t> firstNumber(const std::string& text) {
  const std::size_t at = text.find_first_of("0123456789");
  if (at == std::string::npos) return std::nullopt;
  return std::stoull(text.substr(at));
}

// What the window showed, frame by frame, while the transfer ran.
struct WindowSeen {
  std::vector<std::string> rows;        // every row of every frame
  std::vector<std::uint64_t> bigBytes;  // the Bytes row while the big file was under way
  std::vector<int> bigBar;              // the bar's filled cells meanwhile
  bool seenAnywhere(const std::string& text) const {
    return std::any_of(rows.begin(), rows.end(),
                       [&](const std::string& r) { return r.find(text) != std::string::npos; });
  }
};

// Reads the window until dsz ends (or the time is up), noting what it shows.
WindowSeen watchWindow(VtermSession& s, const std::string& bigName, int timeoutMs) {
  WindowSeen seen;
  s.waitFor(
      [&](const VtermSession& v) {
        if (v.cell(1, 1).ch != U'╔') return false;  // not the window (yet, or any more)
        for (int row = 1; row <= 25; ++row) seen.rows.push_back(v.rowText(row));
        if (v.rowText(5).find(bigName) != std::string::npos) {
          const std::string bytesRow = v.rowText(7);
          if (const auto n = firstNumber(bytesRow.substr(bytesRow.find("Bytes") + 5))) {
            if (seen.bigBytes.empty() || seen.bigBytes.back() != *n) seen.bigBytes.push_back(*n);
          }
          int filled = 0;
          for (int col = 1; col <= 80; ++col) filled += v.cell(9, col).ch == U'█' ? 1 : 0;
          if (seen.bigBar.empty() || seen.bigBar.back() != filled) seen.bigBar.push_back(filled);
        }
        return false;
      },
      timeoutMs);
  return seen;
}

struct WindowCase {
  const char* what;
  bool upload;
  const char* letter;  // of the DSZLOG lines
};

const WindowCase kWindowCases[] = {{"Zmodem upload", true, "z"}, {"Zmodem download", false, "Z"}};

void PrintTo(const WindowCase& c, std::ostream* os) { *os << c.what; }

class DszWindowTest : public ::testing::TestWithParam<WindowCase> {};

TEST_P(DszWindowTest, ShowsEachFileItsBytesRisingAndTheBarMovingThenLeavesTheResults) {
  REQUIRE_TOOLS();
  const WindowCase& c = GetParam();
  DszLine line;
  // The big file last: the two small ones end within moments, and the window lists them
  // while the big one goes.
  const auto made = uploadFiles(line, 50u << 20);  // a.zip, big.bin of 50 MiB, LongFileName.text
  const std::vector<std::pair<std::string, std::string>> files = {made[0], made[2], made[1]};
  std::string longAlias;  // the alias the long name is shown by
  for (const auto& shown : shownNames(line, "D:\\UP")) {
    if (shown.find('~') != std::string::npos) longAlias = shown;
  }
  ASSERT_FALSE(longAlias.empty());
  const std::string names[] = {"A.ZIP", longAlias, "BIG.BIN"};
  pid_t far = -1;
  std::vector<std::string> words;
  fs::path landed;
  if (c.upload) {
    far = line.startFar({tools().rz}, line.dir("far-received"));
    words = {"port", "2", "sz", "D:\\UP\\A.ZIP", "D:\\UP\\" + longAlias, "D:\\UP\\BIG.BIN"};
    landed = line.dir("far-received");
  } else {
    std::vector<std::string> argv{tools().sz};
    for (const auto& [name, bytes] : files) argv.push_back((line.dir("UP") / name).string());
    far = line.startFar(argv, line.dir("UP"));
    words = {"port", "2", "rz", "D:\\DZ"};
    landed = line.dir("dz");
  }
  VtermSession s(dszInTerminal(line, words));
  const WindowSeen seen = watchWindow(s, "BIG.BIN", 120000);
  const auto status = s.waitExit(60000);
  ASSERT_TRUE(status) << s.screenText();
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << s.screenText();
  if (c.upload) {
    ASSERT_TRUE(waitExit(far, kFarEndMs));
  }

  for (const std::string& name : names) EXPECT_TRUE(seen.seenAnywhere(name)) << name;
  EXPECT_TRUE(seen.seenAnywhere(c.upload ? "file 3 of 3" : "file 3"));
  // The bytes rise and the bar moves while the big file goes.
  ASSERT_GE(seen.bigBytes.size(), 2u) << s.screenText();
  EXPECT_TRUE(std::is_sorted(seen.bigBytes.begin(), seen.bigBytes.end()));
  EXPECT_LT(seen.bigBytes.front(), files[2].second.size());
  ASSERT_GE(seen.bigBar.size(), 2u);
  EXPECT_TRUE(std::is_sorted(seen.bigBar.begin(), seen.bigBar.end()));

  // The result lines stay; the terminal is given back with its cursor shown.
  for (int i = 0; i < 3; ++i) {
    const std::string row = s.rowText(i + 1);
    EXPECT_TRUE(row.starts_with(names[i])) << s.screenText();
    EXPECT_TRUE(row.ends_with("complete")) << s.screenText();
    EXPECT_NE(row.find(std::to_string(files[static_cast<std::size_t>(i)].second.size()) + " bytes"),
              std::string::npos)
        << s.screenText();
  }
  EXPECT_TRUE(s.cursorVisible());
  EXPECT_EQ(s.cell(1, 1).pcForeground(), 15);
  EXPECT_EQ(s.cell(1, 1).pcBackground(), 0);

  for (const auto& [name, bytes] : files) EXPECT_TRUE(readFile(landed / name) == bytes) << name;
  const auto log = line.transferLog();
  ASSERT_EQ(log.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    ASSERT_EQ(log[i].size(), 12u);
    EXPECT_EQ(log[i][0], c.letter);
    EXPECT_EQ(log[i][1], std::to_string(files[i].second.size()));
    EXPECT_EQ(log[i][10], std::string(c.upload ? "D:\\UP\\" : "D:\\DZ\\") + names[i]);
  }
}

INSTANTIATE_TEST_SUITE_P(Zmodem, DszWindowTest, ::testing::ValuesIn(kWindowCases),
                         [](const ::testing::TestParamInfo<WindowCase>& param) {
                           return param.param.upload ? "Upload" : "Download";
                         });

// Why the bytes sent to a terminal are not only text and the renderer's own sequences (cursor
// moves, reverse index among them, colours, clearing, the cursor shown and hidden); "" when
// they are. A name's own line
// ends would still show as the name itself, which the test looks for separately.
std::string strayControls(const std::string& out) {
  for (std::size_t i = 0; i < out.size();) {
    const auto b = static_cast<unsigned char>(out[i]);
    if (b == 0x1b) {
      if (i + 1 < out.size() && (out[i + 1] == '[' || out[i + 1] == '(' || out[i + 1] == 'M')) {
        i += 2;
        continue;
      }
      return "an escape sequence other than CSI at byte " + std::to_string(i);
    }
    // Carriage return, line feed and backspace are the renderer's short cursor moves.
    if (b == '\r' || b == '\n' || b == '\b') {
      ++i;
      continue;
    }
    if (b < 0x20 || b == 0x7f)
      return "control byte " + std::to_string(b) + " at byte " + std::to_string(i);
    const std::size_t length = b < 0x80 ? 1 : b >= 0xf0 ? 4 : b >= 0xe0 ? 3 : b >= 0xc2 ? 2 : 0;
    if (length == 0 || i + length > out.size()) return "invalid UTF-8 at byte " + std::to_string(i);
    char32_t ch = length == 1 ? b : b & (0x7f >> length);
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(out[i + k]);
      if ((next & 0xc0) != 0x80) return "invalid UTF-8 at byte " + std::to_string(i);
      ch = (ch << 6) | (next & 0x3f);
    }
    if (ch >= 0x80 && ch < 0xa0) return "a C1 control at byte " + std::to_string(i);
    i += length;
  }
  return "";
}

TEST(DszWindowTest, NamesFromAHostilePeerReachTheTerminalOnlyAsGlyphs) {
  REQUIRE_TOOLS();
  DszLine line;
  const std::string names[] = {"t\x1b]0;x\x07itle", "c\x1b[2Jlear",   "cr\rlf\ntab\tx",
                               "c1\x9bx",           "bad\xff\xfeutf", "u8c1\xc2\x9bz"};
  // Files large enough that the window shows each name while it comes.
  std::vector<std::string> contents;
  std::vector<std::string> argv{tools().sz};
  for (std::size_t i = 0; i < std::size(names); ++i) {
    contents.push_back(randomBytes(4u << 20, static_cast<unsigned>(20 + i)));
    writeFile(line.dir("offer") / names[i], contents.back());
    argv.push_back((line.dir("offer") / names[i]).string());
  }
  line.startFar(argv, line.dir("offer"));
  VtermSession s(dszInTerminal(line, {"port", "2", "rz", "D:\\DZ"}));
  const auto status = s.waitExit(90000);
  ASSERT_TRUE(status) << s.screenText();
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << s.screenText();

  // Every byte dsz wrote is text or the renderer's own: no title set, no screen cleared by a
  // name, no raw line ends, tabs, bells or C1 controls.
  const std::string& out = s.rawOutput();
  EXPECT_EQ(strayControls(out), "");
  for (const std::string& name : names) EXPECT_EQ(out.find(name), std::string::npos);
  // The files still land intact, under lrzsz's restricted names (here the names as sent).
  for (std::size_t i = 0; i < std::size(names); ++i) {
    EXPECT_TRUE(readFile(line.dir("dz") / names[i]) == contents[i]) << i;
  }
  const auto log = line.transferLog();
  ASSERT_EQ(log.size(), std::size(names));
  for (const auto& fields : log) {
    ASSERT_EQ(fields.size(), 12u);
    EXPECT_EQ(fields[0], "Z");
    EXPECT_TRUE(fields[10].starts_with("D:\\DZ\\")) << fields[10];
  }
}

// ---- Through the real relaymate binary ----

// A Relaymate home for the line: param.dat with port 2, the home D:\RM holding dsz.com,
// uploads from D:\UP, DSZ downloads into D:\DZ; `dszDirect` "NO" runs DSZ from D:\WORK.
VtermSession::Options relaymateOn(const DszLine& line, const std::string& dszDirect) {
  fs::create_directories(line.dir("RM"));
  std::ofstream(line.dir("RM") / "param.dat", std::ios::binary)
      << "2\r\nD:\\RM\r\nD:\\DL\r\nYES\r\nD:\\UP\r\nD:\\DZ\r\n"
      << dszDirect << "\r\nD:\\WORK\r\n";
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
  return s.waitFor(
      [&](const VtermSession& v) { return v.screenText().find(text) != std::string::npos; },
      timeoutMs);
}

// Waits for a far-end program to end while reading the session's screen, so that the
// driver's progress never stalls on a full terminal; true when it ended in time.
bool farEnds(VtermSession& s, pid_t far, int timeoutMs = kFarEndMs) {
  if (s.waitFor([&](const VtermSession&) { return ::waitpid(far, nullptr, WNOHANG) == far; },
                timeoutMs))
    return true;
  // Relaymate ended first (dsz may end a moment before the far end does).
  return waitExit(far, timeoutMs).has_value();
}

// From the main menu: batch, the upload on `key` (Zmodem by default), mark the files with
// the keys given, Esc.
void uploadFromBatchMenu(VtermSession& s, const std::string& count, const std::string& marks,
                         const std::string& key = "E",
                         const std::string& item = "(E)Zmodem Upload") {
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
  uploadFromBatchMenu(s, "3", " \x1b[B \x1b[B ");  // A.ZIP, BIG.BIN, LONG~5J3.TEX
  const auto status = s.waitExit(90000);
  ASSERT_TRUE(status) << s.screenText();
  ASSERT_TRUE(waitExit(far, kFarEndMs));
  for (const auto& [name, bytes] : files) {
    EXPECT_TRUE(readFile(line.dir("far-received") / name) == bytes) << name << "\n"
                                                                    << s.screenText();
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
    EXPECT_TRUE(readFile(line.dir("far-received") / name) == bytes) << name << "\n"
                                                                    << s.screenText();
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
    EXPECT_TRUE(readFile(line.dir("far-received") / name) == bytes) << name << "\n"
                                                                    << s.screenText();
  }
  const auto status = s.waitExit(30000);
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
    const pid_t far =
        line.startFar({tools().sz, (line.dir("offer") / "large.bin").string()}, line.dir("offer"));
    VtermSession s(relaymateOn(line, "YES"));
    ASSERT_TRUE(showsText(s, "(B)atch")) << s.screenText();
    s.send("B");
    ASSERT_TRUE(showsText(s, "(4)Zmodem Download")) << s.screenText();
    s.send("4");
    // The sender is stopped once part of the file has arrived, so the cut falls mid-file;
    // then Ctrl+C on Relaymate's terminal reaches dsz, which cancels the receive.
    ASSERT_TRUE(s.waitFor(
        [&](const VtermSession&) {
          return stagedBytes(line.dir("dz"), "large.bin") > (256u << 10);
        },
        30000))
        << s.screenText();
    ::kill(far, SIGSTOP);
    s.send("\x03");
    EXPECT_TRUE(hitAnyKey(s, 20000)) << s.screenText();
    const auto status = s.waitExit(20000);
    ::kill(far, SIGKILL);
    ASSERT_TRUE(status) << s.screenText();
    // The cancelled dsz's status ends Relaymate, and is shown below dsz's result lines.
    ASSERT_TRUE(WIFEXITED(*status)) << s.screenText();
    EXPECT_NE(WEXITSTATUS(*status), 0) << s.screenText();
    EXPECT_NE(s.screenText().find("dsz ended with status " + std::to_string(WEXITSTATUS(*status))),
              std::string::npos)
        << s.screenText();
    EXPECT_NE(s.rawOutput().find("LARGE.BIN"), std::string::npos) << s.screenText();
    EXPECT_NE(s.rawOutput().find("a Zmodem recovery resumes it"), std::string::npos)
        << s.screenText();
  }
  const auto keptSize = fs::file_size(partial);
  ASSERT_GT(keptSize, 0u);
  ASSERT_LT(keptSize, bytes.size());

  DszLine fresh;  // a new line: the stopped sender and rz's cancel burst stay on the old one
  fs::rename(line.dir("dz"), fresh.dir("dz"));  // the same folder, reached over the new line
  writeFile(fresh.dir("offer") / "large.bin", bytes);
  const pid_t far =
      fresh.startFar({tools().sz, (fresh.dir("offer") / "large.bin").string()}, fresh.dir("offer"));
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
  const pid_t far =
      line.startFar({tools().sz, (line.dir("offer") / "fetch.bin").string()}, line.dir("offer"));
  VtermSession s(relaymateOn(line, "YES"));
  ASSERT_TRUE(showsText(s, "(B)atch")) << s.screenText();
  s.send("B");
  ASSERT_TRUE(showsText(s, "(4)Zmodem Download")) << s.screenText();
  s.send("4");
  ASSERT_TRUE(s.waitExit(90000)) << s.screenText();
  ASSERT_TRUE(waitExit(far, kFarEndMs));
  EXPECT_TRUE(readFile(line.dir("dz") / "fetch.bin") == bytes) << s.screenText();
}

// The processes whose parent is `parent`, read from /proc.
std::vector<pid_t> childrenOf(pid_t parent) {
  std::vector<pid_t> children;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
    const std::string stat = readProcFile(static_cast<pid_t>(std::stoi(name)), "stat");
    // pid (comm) state ppid ...: the name in parentheses may hold blanks.
    const auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 1));
    std::string state;
    pid_t ppid = 0;
    rest >> state >> ppid;
    if (ppid == parent) children.push_back(static_cast<pid_t>(std::stoi(name)));
  }
  return children;
}

// True when no process of this id is left.
bool processGone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

// A receive from the work directory, ended from outside while dsz and lrzsz receive from a
// real sender: SIGTERM to Relaymate, or its terminal hanging up (0).
class DszDriverRelaymateEndTest : public ::testing::TestWithParam<int> {};

TEST_P(DszDriverRelaymateEndTest, AReceiveEndedFromOutsideLeavesNoDszBehind) {
  REQUIRE_TOOLS();
  const std::string bytes = randomBytes(8u << 20, 21);
  DszLine line;
  writeFile(line.dir("offer") / "large.bin", bytes);
  fs::create_directories(line.dir("WORK"));
  const pid_t far =
      line.startFar({tools().sz, (line.dir("offer") / "large.bin").string()}, line.dir("offer"));
  VtermSession s(relaymateOn(line, "NO"));
  ASSERT_TRUE(showsText(s, "(B)atch")) << s.screenText();
  s.send("B");
  ASSERT_TRUE(showsText(s, "(4)Zmodem Download")) << s.screenText();
  s.send("4");
  // The sender is stopped once part of the file has arrived: the receive is under way.
  ASSERT_TRUE(s.waitFor(
      [&](const VtermSession&) {
        return stagedBytes(line.dir("WORK"), "large.bin") > (256u << 10);
      },
      30000))
      << s.screenText();
  ::kill(far, SIGSTOP);
  ASSERT_TRUE(fs::exists(line.dir("WORK") / "dsz.com"));
  std::vector<pid_t> programs = childrenOf(s.pid());  // dsz, and lrzsz under it
  ASSERT_EQ(programs.size(), 1u);
  const auto lrzsz = childrenOf(programs[0]);
  programs.insert(programs.end(), lrzsz.begin(), lrzsz.end());

  const int signo = GetParam();
  const auto endedAt = std::chrono::steady_clock::now();
  if (signo != 0) {
    s.signal(signo);
  } else {
    s.hangUp();
  }
  const auto status = s.waitExit(6000);
  ::kill(far, SIGKILL);
  ASSERT_TRUE(status.has_value()) << "Relaymate still runs 6 s after the end came";
  EXPECT_LT(std::chrono::steady_clock::now() - endedAt, std::chrono::seconds(6));
  EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == (signo != 0 ? signo : SIGHUP))
      << *status;
  for (const pid_t p : programs) EXPECT_TRUE(processGone(p)) << p << " still runs";
  EXPECT_FALSE(fs::exists(line.dir("WORK") / "dsz.com"));
  EXPECT_FALSE(fs::exists(line.dir("WORK") / "DSZ.COM"));
  EXPECT_TRUE(fs::exists(line.dir("RM") / "dsz.com"));

  // A second start works at once.
  VtermSession again(relaymateOn(line, "NO"));
  ASSERT_TRUE(showsText(again, "(B)atch")) << again.screenText();
  again.send("\x1b");
  const auto secondEnd = again.waitExit();
  ASSERT_TRUE(secondEnd.has_value());
  EXPECT_TRUE(WIFEXITED(*secondEnd) && WEXITSTATUS(*secondEnd) == 0);
}

INSTANTIATE_TEST_SUITE_P(Ends, DszDriverRelaymateEndTest, ::testing::Values(SIGTERM, 0),
                         [](const ::testing::TestParamInfo<int>& p) {
                           return std::string(p.param == SIGTERM ? "Sigterm" : "HangUp");
                         });

}  // namespace
}  // namespace rm::e2e
