// SPDX-License-Identifier: MIT
// The result lines a transfer leaves on the screen, and the DSZLOG lines as BBS software
// reads them: fields split at blanks, the 11th the file's name, the 5th its cps, the first
// character the outcome; appended, CR LF ended.

#include "dsz/transfer_report.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace dsz {
namespace {

namespace fs = std::filesystem;

FileResult file(FileOutcome outcome, std::uint64_t bytes, std::uint64_t size) {
  FileResult f;
  f.dosName = "LARGE.BIN";
  f.dosPath = "D:\\DZ\\LARGE.BIN";
  f.outcome = outcome;
  f.bytes = bytes;
  f.size = size;
  f.seconds = 4;
  f.errors = 2;
  f.blockSize = 1024;
  return f;
}

struct ResultCase {
  FileOutcome outcome;
  Direction direction;
  Protocol protocol;
  const char* storedAs;
  const char* error;
  const char* ends;  // how the line ends
};

const ResultCase kResults[] = {
    {FileOutcome::complete, Direction::receive, Protocol::zmodem, "", "", "  complete"},
    {FileOutcome::incomplete, Direction::receive, Protocol::zmodem, "", "",
     "incomplete, 1000 of 5000 bytes; a Zmodem recovery resumes it"},
    {FileOutcome::incomplete, Direction::receive, Protocol::ymodem, "", "",
     "incomplete, 1000 of 5000 bytes"},
    {FileOutcome::incomplete, Direction::send, Protocol::zmodem, "", "",
     "incomplete, 1000 of 5000 bytes"},
    {FileOutcome::refused, Direction::send, Protocol::zmodem, "", "", "  refused"},
    {FileOutcome::storedAside, Direction::receive, Protocol::zmodem, "LARGEB~1.0", "",
     "complete, existing file kept, stored as LARGEB~1.0"},
    {FileOutcome::lineLost, Direction::receive, Protocol::zmodem, "", "Line lost",
     "incomplete (Line lost), 1000 of 5000 bytes; a Zmodem recovery resumes it"},
    {FileOutcome::lineLost, Direction::receive, Protocol::ymodem, "", "Peer silent",
     "incomplete (Peer silent), 1000 of 5000 bytes"},
    {FileOutcome::failed, Direction::receive, Protocol::zmodem, "", "Disk full",
     "failed: Disk full"},
    // A broken-off file kept under another name says where the recovery finds it.
    {FileOutcome::incomplete, Direction::receive, Protocol::zmodem, "_PROFILE", "",
     "incomplete, 1000 of 5000 bytes, stored as _PROFILE; a Zmodem recovery resumes it"},
};

TEST(TransferReportTest, AResultLineSaysWhatBecameOfTheFile) {
  for (const ResultCase& c : kResults) {
    FileResult f = file(c.outcome, 1000, 5000);
    f.storedAs = c.storedAs;
    f.error = c.error;
    const std::string line = resultLine(f, c.direction, c.protocol);
    SCOPED_TRACE(line);
    EXPECT_TRUE(line.starts_with("LARGE.BIN           1000 bytes    00:04      250 cps  "));
    EXPECT_TRUE(line.ends_with(c.ends));
  }
  FileResult full = file(FileOutcome::failed, 1000, 5000);
  full.error = "Disk full";
  full.hostPath = "/dl/large.bin";
  EXPECT_TRUE(resultLine(full, Direction::receive, Protocol::zmodem)
                  .ends_with("failed: Disk full; 1000 bytes kept"));
  // Why a file is stored under another name, when it is not only that the name was taken.
  FileResult dotted = file(FileOutcome::storedAside, 1000, 1000);
  dotted.storedAs = "_PROFILE";
  dotted.storedWhy = "name began with a dot";
  EXPECT_TRUE(resultLine(dotted, Direction::receive, Protocol::zmodem)
                  .ends_with("complete, name began with a dot, stored as _PROFILE"));
  // Zmodem carries no file of 4 GiB or more whole: no recovery is advised for one.
  FileResult huge = file(FileOutcome::incomplete, 4294967296, 5368709120);
  EXPECT_TRUE(resultLine(huge, Direction::receive, Protocol::zmodem)
                  .ends_with("incomplete, 4294967296 of 5368709120 bytes; Zmodem cannot carry "
                             "files of 4 GiB or more"));
  FileResult hostile = file(FileOutcome::complete, 1, 1);
  hostile.dosName = "\x1b[2J\xc2\x9b";
  EXPECT_TRUE(
      resultLine(hostile, Direction::receive, Protocol::zmodem).starts_with("\x1b[2J\x9b "));
}

TEST(TransferReportTest, TimesAndRates) {
  EXPECT_EQ(clockText(0), "00:00");
  EXPECT_EQ(clockText(59.6), "01:00");
  EXPECT_EQ(clockText(3725), "1:02:05");
  FileResult instant = file(FileOutcome::complete, 6, 6);
  instant.seconds = 0;
  EXPECT_EQ(charsPerSecond(instant), 6000u);  // no measurable time counts as a millisecond
}

// The blank-separated fields of a line.
std::vector<std::string> fieldsOf(const std::string& line) {
  std::istringstream in(line);
  return {std::istream_iterator<std::string>(in), {}};
}

struct LogCase {
  FileOutcome outcome;
  Direction direction;
  Protocol protocol;
  char letter;
};

const LogCase kLetters[] = {
    {FileOutcome::complete, Direction::receive, Protocol::zmodem, 'Z'},
    {FileOutcome::complete, Direction::send, Protocol::zmodem, 'z'},
    {FileOutcome::complete, Direction::receive, Protocol::ymodem, 'B'},
    {FileOutcome::storedAside, Direction::receive, Protocol::ymodem, 'B'},
    {FileOutcome::complete, Direction::send, Protocol::ymodem, 'b'},
    {FileOutcome::incomplete, Direction::receive, Protocol::zmodem, 'E'},
    {FileOutcome::failed, Direction::receive, Protocol::ymodem, 'E'},
    {FileOutcome::refused, Direction::receive, Protocol::zmodem, 'E'},
    {FileOutcome::incomplete, Direction::send, Protocol::zmodem, 'e'},
    {FileOutcome::refused, Direction::send, Protocol::ymodem, 'e'},
    {FileOutcome::lineLost, Direction::receive, Protocol::zmodem, 'L'},
    {FileOutcome::lineLost, Direction::send, Protocol::ymodem, 'L'},
};

TEST(TransferReportTest, TheDszLogLineReadsAsBbsSoftwareReadsIt) {
  for (const LogCase& c : kLetters) {
    const std::string line =
        dszLogLine(file(c.outcome, 49152, 65536), c.direction, c.protocol, 19200);
    SCOPED_TRACE(line);
    ASSERT_TRUE(line.ends_with("\r\n"));
    EXPECT_EQ(line.find_first_of("\r\n"), line.size() - 2);
    const auto fields = fieldsOf(line);
    ASSERT_EQ(fields.size(), 12u);
    EXPECT_EQ(line[0], c.letter);
    EXPECT_EQ(fields[1], "49152");
    EXPECT_EQ(fields[2], "19200");
    EXPECT_EQ(fields[3], "bps");
    EXPECT_EQ(fields[4], "12288");
    EXPECT_EQ(fields[5], "cps");
    EXPECT_EQ(fields[6], "2");
    EXPECT_EQ(fields[7], "errors");
    EXPECT_EQ(fields[8], "0");
    EXPECT_EQ(fields[9], "1024");
    EXPECT_EQ(fields[10], "D:\\DZ\\LARGE.BIN");
    EXPECT_EQ(fields[11], "-1");
  }
}

// A folder of its own, mapped as drive D:.
class DszLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/rm-dszlog-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    fs::create_directories(dir_ / "logs");
    disk_.configure("D=" + dir_.string(), dir_.string());
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string read(const std::string& name) const {
    std::ifstream in(dir_ / name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  fs::path dir_;
  rm::PosixDisk disk_;
};

TEST_F(DszLogTest, LinesAreAppendedAfterWhatTheLogHolds) {
  std::ofstream(dir_ / "logs" / "dsz.log", std::ios::binary)
      << "Z  1 2400 bps 1 cps 0 errors 0 1024 C:\\OLD -1\r\n";
  {
    DszLog log((dir_ / "logs" / "dsz.log").string(), disk_);  // a host path
    ASSERT_TRUE(log.open()) << log.error();
    EXPECT_TRUE(log.append({"first\r\n"}));
  }
  {
    DszLog log("D:\\LOGS\\DSZ.LOG", disk_);  // a DOS path, through the drive table
    ASSERT_TRUE(log.open()) << log.error();
    EXPECT_TRUE(log.append({"second\r\n", "third\r\n"}));
  }
  EXPECT_EQ(read("logs/dsz.log"),
            "Z  1 2400 bps 1 cps 0 errors 0 1024 C:\\OLD -1\r\nfirst\r\nsecond\r\nthird\r\n");
}

TEST_F(DszLogTest, ALogThatCannotBeOpenedSaysWhy) {
  EXPECT_FALSE(DszLog("", disk_).open());
  EXPECT_TRUE(DszLog("", disk_).error().empty());  // no log asked for is nothing wrong

  const DszLog noFolder("D:\\NONE\\DSZ.LOG", disk_);
  EXPECT_FALSE(noFolder.open());
  EXPECT_EQ(noFolder.error(), "DSZLOG D:\\NONE\\DSZ.LOG: path not found");

  const DszLog aFolder((dir_ / "logs").string(), disk_);
  EXPECT_FALSE(aFolder.open());
  EXPECT_NE(aFolder.error().find("Is a directory"), std::string::npos) << aFolder.error();
}

}  // namespace
}  // namespace dsz
