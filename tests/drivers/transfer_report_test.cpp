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

// Every case below starts from this result, and the expected texts rest on its fixed figures: 1000
// bytes over 4 seconds gives 250 cps and 00:04, and 49152 bytes gives the log's 12288 cps.
// Changing the seconds, errors, block size or names here breaks the result line and log tests
// together.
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

// One row of the result line table. An empty `storedAs` or `error` leaves that part of the line
// out, and `ends` is matched against the line's tail only.
struct ResultCase {
  FileOutcome outcome;
  Direction direction;
  Protocol protocol;
  const char* storedAs;
  const char* error;
  const char* ends;  // how the line ends
};

// The advice to resume needs three things at once: a broken-off file, the receiving side and
// Zmodem. The Ymodem and send rows differ from the first incomplete row in one of these and must
// end without it.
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
    // Each row gets 1000 of 5000 bytes, even the complete ones, so the wording has to follow the
    // outcome and not a comparison of the two counts.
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
  // With a host path set, the failed line also tells how many bytes were kept. The failed row of
  // the table has no host path and ends right after the error.
  full.hostPath = "/dl/large.bin";
  EXPECT_TRUE(resultLine(full, Direction::receive, Protocol::zmodem)
                  .ends_with("failed: Disk full; 1000 bytes kept"));
  // Why a file is stored under another name, when it is not only that the name was taken.
  FileResult dotted = file(FileOutcome::storedAside, 1000, 1000);
  dotted.storedAs = "_PROFILE";
  // The reason given here takes the place of "existing file kept", which the table's row with an
  // empty `storedWhy` shows.
  dotted.storedWhy = "name began with a dot";
  EXPECT_TRUE(resultLine(dotted, Direction::receive, Protocol::zmodem)
                  .ends_with("complete, name began with a dot, stored as _PROFILE"));
  // Zmodem carries no file of 4 GiB or more whole: no recovery is advised for one.
  FileResult huge = file(FileOutcome::incomplete, 4294967296, 5368709120);
  // 4294967296 is 2^32, exactly 4 GiB, and the size is 5 GiB. Outcome, direction and protocol are
  // those of the first incomplete row, so the large figures alone change the ending.
  EXPECT_TRUE(resultLine(huge, Direction::receive, Protocol::zmodem)
                  .ends_with("incomplete, 4294967296 of 5368709120 bytes; Zmodem cannot carry "
                             "files of 4 GiB or more"));
  FileResult hostile = file(FileOutcome::complete, 1, 1);
  // The last two bytes are the UTF-8 form of the control U+009B. It must come out as the single
  // byte 9B, while ESC stays as it is; the blank in the expected text shows that the name ends
  // there.
  hostile.dosName = "\x1b[2J\xc2\x9b";
  EXPECT_TRUE(
      resultLine(hostile, Direction::receive, Protocol::zmodem).starts_with("\x1b[2J\x9b "));
}

TEST(TransferReportTest, TimesAndRates) {
  EXPECT_EQ(clockText(0), "00:00");
  // Rounding comes before the split into minutes and seconds: 59.6 becomes 60 and carries into the
  // minute, where splitting first would show 00:60.
  EXPECT_EQ(clockText(59.6), "01:00");
  // 3725 is 3600 + 2 * 60 + 5. From an hour on a third field appears, and its hours are not
  // padded.
  EXPECT_EQ(clockText(3725), "1:02:05");
  FileResult instant = file(FileOutcome::complete, 6, 6);
  instant.seconds = 0;
  EXPECT_EQ(charsPerSecond(instant), 6000u);  // no measurable time counts as a millisecond
}

// A transfer and the rate expected of it. `what` labels a failing row, and a `lineSpeed` of 0
// means the speed is not known, so no limit applies.
struct CpsCase {
  const char* what;
  std::uint64_t bytes, resumedFrom;
  double seconds;
  long lineSpeed;
  std::uint64_t cps;
};

TEST(TransferReportTest, CpsIsWhatTheFileCarriedOverItsTimeNeverMoreThanTheLineCarries) {
  // A line carries a tenth of its bit rate in characters, so 38400 bit/s caps the rate at 3840.
  // Without a cap, 1048576 bytes in 0.071 s give 14768676. A resume counts only the bytes past its
  // start, 5000 - 4000 = 1000; where the start lies beyond the bytes, 100 - 200 would wrap around
  // in unsigned arithmetic, and 0 is expected instead.
  const CpsCase cases[] = {
      {"a fast line of no known speed", 1048576, 0, 0.071, 0, 14768676},
      {"no more than a 38400 bit/s line carries", 1048576, 0, 0.071, 38400, 3840},
      {"nor when no time could be measured", 1048576, 0, 0, 38400, 3840},
      {"a line carrying all it can", 3840, 0, 1, 38400, 3840},
      {"a slow file on a fast line", 1000, 0, 4, 115200, 250},
      {"a resume counts what it carried", 5000, 4000, 1, 0, 1000},
      {"a resume that carried nothing", 100, 200, 1, 0, 0},
  };
  for (const CpsCase& c : cases) {
    SCOPED_TRACE(c.what);
    FileResult f = file(FileOutcome::complete, c.bytes, c.bytes);
    f.resumedFrom = c.resumedFrom;
    f.seconds = c.seconds;
    EXPECT_EQ(charsPerSecond(f, c.lineSpeed), c.cps);
  }
}

TEST(TransferReportTest, FiguresTooWideForTheirColumnsKeepTheResultLineInShape) {
  EXPECT_EQ(fittedCount(99999999, 8), "99999999");
  // Nine digits do not fit in eight places, so the count is given in thousands. The units are
  // decimal: 1048576000 becomes 1048576k, which fills the width exactly.
  EXPECT_EQ(fittedCount(100000000, 8), "100000k");
  EXPECT_EQ(fittedCount(1048576000, 8), "1048576k");
  // The smallest unit that fits is taken, and the figure is rounded: in millions it would still
  // need ten places, so 123456.789 thousand million becomes 123457G.
  EXPECT_EQ(fittedCount(123456789012345, 8), "123457G");
  EXPECT_EQ(fittedCount(18446744073709551615u, 8), "18447P");
  // The shape is measured against an ordinary line with the same outcome, so the test holds no
  // column numbers of its own.
  const std::string usual = resultLine(file(FileOutcome::complete, 1000, 1000), Direction::receive,
                                       Protocol::zmodem);
  FileResult huge = file(FileOutcome::complete, 4000000000000, 4000000000000);
  huge.seconds = 400 * 3600.0;  // 400 hours
  FileResult fast = file(FileOutcome::complete, 1048576, 1048576);
  // 1048576 bytes in a millisecond make 1048576000 cps, which strains the rate column, while
  // `huge` strains the byte and time columns.
  fast.seconds = 0.001;
  for (const FileResult& f : {huge, fast}) {
    const std::string line = resultLine(f, Direction::receive, Protocol::zmodem);
    SCOPED_TRACE(line);
    EXPECT_EQ(line.size(), usual.size());
    EXPECT_EQ(line.find(" bytes "), usual.find(" bytes "));
    EXPECT_EQ(line.find(" cps  "), usual.find(" cps  "));
    EXPECT_TRUE(line.ends_with("  complete"));
  }
  // Written out as 400:00:00 the time would take nine places; whole hours stand in for it.
  EXPECT_NE(resultLine(huge, Direction::receive, Protocol::zmodem).find(" 400h "),
            std::string::npos);
}

// The blank-separated fields of a line.
std::vector<std::string> fieldsOf(const std::string& line) {
  std::istringstream in(line);
  // The stream splits at any white space, so the closing CR LF adds no field, but a blank inside a
  // path would make one more.
  return {std::istream_iterator<std::string>(in), {}};
}

struct LogCase {
  FileOutcome outcome;
  Direction direction;
  Protocol protocol;
  char letter;
};

// Capitals stand for receiving and small letters for sending, except that a lost line is L both
// ways. A file stored aside counts as complete, and incomplete, failed and refused share one
// letter.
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
        dszLogLine(file(c.outcome, 49152, 65536), c.direction, c.protocol, 230400);
    SCOPED_TRACE(line);
    ASSERT_TRUE(line.ends_with("\r\n"));
    // The first CR or LF found must be the closing pair, so no line end can sit inside the record
    // and split it in two.
    EXPECT_EQ(line.find_first_of("\r\n"), line.size() - 2);
    const auto fields = fieldsOf(line);
    // This has to stop the test on a mismatch, because the checks below index up to field 11.
    ASSERT_EQ(fields.size(), 12u);
    EXPECT_EQ(line[0], c.letter);
    EXPECT_EQ(fields[1], "49152");
    EXPECT_EQ(fields[2], "230400");
    EXPECT_EQ(fields[3], "bps");
    // 49152 / 4 is 12288, below the 23040 that 230400 bit/s allows, so the limit plays no part
    // here.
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
    // A writable array is needed, since mkdtemp replaces the X's in place.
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
  // The temporary stream is destroyed at the end of this statement, so the old line is on file
  // before the log is opened.
  std::ofstream(dir_ / "logs" / "dsz.log", std::ios::binary)
      << "Z  1 2400 bps 1 cps 0 errors 0 1024 C:\\OLD -1\r\n";
  {
    DszLog log((dir_ / "logs" / "dsz.log").string(), disk_);  // a host path
    ASSERT_TRUE(log.open()) << log.error();
    EXPECT_TRUE(log.append({"first\r\n"}));
  }
  {
    // The path is in capitals while the folder and file on the host are in small letters, so the
    // lookup has to match names regardless of case.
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
  // Only part of the message is compared, as the folder's name differs from run to run.
  EXPECT_NE(aFolder.error().find("Is a directory"), std::string::npos) << aFolder.error();
}

}  // namespace
}  // namespace dsz
