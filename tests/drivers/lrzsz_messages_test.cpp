// SPDX-License-Identifier: MIT
// lrzsz's messages as dsz reads them: a table of lines captured from lrzsz 0.12.21 (sz and sb
// at -vv, rz and rb at -vvv, over a pseudo-terminal pair), and the cutting of its output
// into lines.

#include "dsz/lrzsz_messages.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace dsz {
namespace {

// Checks two layers apart from each other. parseLrzszLine gets one line that is already cut and
// returns a message, so the table rows need no reader. LrzszMessageReader gets raw output and
// calls back with a message for each line it cuts. The reader tests go through readAll, which
// feeds the pieces in order, finishes the reader and returns what was collected, so kinds, names
// and text can be compared by position. Each readAll call builds its own reader, so nothing
// carries over between tests.
struct LineCase {
  const char* line;
  MessageKind kind;
  // Empty for lines that carry no name, but also for "Receiving: ", where the name itself is
  // empty; only the kind tells the two apart.
  const char* name;
  // For a blocks line this holds the block count as printed, 27 for "Blocks received: 27", not a
  // size in bytes.
  std::uint64_t bytes;
  // Stays 0 when the line prints no total: "Bytes Sent:20000000" gives 0, while "Bytes received:
  // 20000000/20000000" gives 20000000.
  std::uint64_t total;
};

// Real lines, as they stand between lrzsz's CR and LF line ends.
const LineCase kLines[] = {
    {"Sending: big.bin", MessageKind::fileStart, "big.bin", 0, 0},
    {"Receiving: exist.txt.0", MessageKind::fileStart, "exist.txt.0", 0, 0},
    {"Sending: ", MessageKind::batchEnd, "", 0, 0},  // sb's end of the batch
    {"Bytes Sent:   1024/ 300000   BPS:1112974  ETA 00:00  ", MessageKind::progress, "", 1024,
     300000},
    {"Bytes Sent: 100352/ 300000   BPS:22369621 ETA 00:00  ", MessageKind::progress, "", 100352,
     300000},
    {"Bytes Sent:  11264/20000000   BPS:10241630 ETA 00:01  ", MessageKind::progress, "", 11264,
     20000000},
    {"Bytes Sent:20000000   BPS:47880127                        ", MessageKind::fileDone, "",
     20000000, 0},
    {"Bytes Sent:      3   BPS:2703                            ", MessageKind::fileDone, "", 3, 0},
    {"Bytes Sent: 200064   BPS:12461                           ", MessageKind::fileDone, "", 200064,
     0},
    {"Bytes received:    1024/20000000   BPS:2541400 ETA 00:07  ", MessageKind::progress, "", 1024,
     20000000},
    {"Bytes received: 20000000/20000000   BPS:45004807                ", MessageKind::fileDone, "",
     20000000, 20000000},
    {"Bytes received:  200000/ 200000   BPS:12448                 ", MessageKind::fileDone, "",
     200000, 200000},
    {"Ymodem sectors/kbytes sent:  17/ 2k", MessageKind::progress, "", 17 * 128, 0},
    {"Blocks received: 27", MessageKind::blocks, "", 27, 0},
    {"Blocks received: -10", MessageKind::noise, "", 0, 0},
    {"Retry 0: NAK on sector", MessageKind::retry, "", 0, 0},
    {"Retry 0: Timeout on sector ACK", MessageKind::retry, "", 0, 0},
    {"sz: skipped: exist.txt", MessageKind::fileSkipped, "exist.txt", 0, 0},
    {"file exists, skipped: exist.txt", MessageKind::fileSkipped, "exist.txt", 0, 0},
    {"sz: cannot open big.bin: No such file or directory", MessageKind::fileUnreadable, "big.bin",
     0, 0},
    // Names the receiver cannot take, each skipped on its own (a name may also be empty).
    {"Receiving: ", MessageKind::fileStart, "", 0, 0},
    {"rz: cannot open : No such file or directory", MessageKind::fileSkipped, "", 0, 0},
    {"lrz: cannot open long.0: File name too long", MessageKind::fileSkipped, "long.0", 0, 0},
    {"file name ends with a /, skipped: dir/", MessageKind::fileSkipped, "dir/", 0, 0},
    {"Skippedfile name ends with a /, skipped: a/", MessageKind::fileSkipped, "a/", 0, 0},
    {"Skipped", MessageKind::note, "", 0, 0},
    {"Transfer complete", MessageKind::transferEnd, "", 0, 0},
    {"Transfer incomplete", MessageKind::transferEnd, "", 0, 0},
    {"rz waiting to receive.", MessageKind::note, "", 0, 0},
    {"rz: huge.bin removed.", MessageKind::note, "", 0, 0},
    {"Can't open any requested files.", MessageKind::note, "", 0, 0},
    {"rz 0.12.21rc", MessageKind::noise, "", 0, 0},
    {"mode:1", MessageKind::noise, "", 0, 0},
    {"zmanag=0, Lzmanag=8", MessageKind::noise, "", 0, 0},
    {"zshhdr: ZRPOS 0zgethdr: ZDATA 0zrdat32: 4 ZCRCEzgethdr: ZEOF 4rzfile: normal EOF",
     MessageKind::noise, "", 0, 0},
    {"rzfile: zrdata returned 16", MessageKind::noise, "", 0, 0},
    {"                                                                     ", MessageKind::noise,
     "", 0, 0},
    // A size beyond 64 bits stays at the largest, and nothing overflows.
    {"Bytes received: 99999999999999999999999/1   BPS:1 ETA 00:00", MessageKind::progress, "",
     ~std::uint64_t{0}, 1},
};

TEST(LrzszMessageTest, ReadsEveryLineLrzszWrites) {
  for (const LineCase& c : kLines) {
    // All rows share the same assertions, so the trace is what names the failing line.
    SCOPED_TRACE(c.line);
    const LrzszMessage m = parseLrzszLine(c.line);
    // Similar wording can mean different kinds. "cannot open" is fileUnreadable from sz but
    // fileSkipped from rz or lrz, and an empty name ends the batch after "Sending: " but starts a
    // file after "Receiving: ".
    EXPECT_EQ(m.kind, c.kind);
    EXPECT_EQ(m.name, c.name);
    // Ymodem progress is counted from the sectors at 128 bytes each, so 17 sectors give 2176; the
    // rounded "2k" beside them is not used.
    EXPECT_EQ(m.bytes, c.bytes);
    EXPECT_EQ(m.total, c.total);
  }
  // Both endings have the kind transferEnd, so this flag alone tells success from failure.
  EXPECT_TRUE(parseLrzszLine("Transfer complete").complete);
  EXPECT_FALSE(parseLrzszLine("Transfer incomplete").complete);
  // Why the receiver skipped a file it could not take.
  EXPECT_EQ(parseLrzszLine("rz: cannot open : No such file or directory").reason, "no name");
  // Here the reason is the text after the file's name, passed on word for word, unlike the fixed
  // wordings expected for an empty name and for a trailing slash.
  EXPECT_EQ(parseLrzszLine("rz: cannot open x.0: File name too long").reason, "File name too long");
  EXPECT_EQ(parseLrzszLine("file name ends with a /, skipped: d/").reason, "a folder's name");
}

// Debug output can follow a note with no line end between them. The note must still be recognised,
// and its text must stop before "zshhdr:".
TEST(LrzszMessageTest, ANoteLosesTheDebugOutputWrittenOntoIt) {
  const LrzszMessage m =
      parseLrzszLine("rz waiting to receive.zshhdr: ZRINIT 23000000zgethdr: ZRQINIT 0");
  EXPECT_EQ(m.kind, MessageKind::note);
  EXPECT_EQ(m.text, "rz waiting to receive.");
}

// Everything a reader hands on, fed in the pieces given.
std::vector<LrzszMessage> readAll(const std::vector<std::string>& pieces) {
  std::vector<LrzszMessage> got;
  // The callback holds a reference to got, which is therefore declared before the reader and
  // outlives it.
  LrzszMessageReader reader([&](const LrzszMessage& m) { got.push_back(m); });
  for (const std::string& piece : pieces) reader.feed(piece);
  // Input may stop without a line end, as the "Bytes received:  5/  5" line below does; finishing
  // the reader lets that last line be handed on before got is returned.
  reader.finish();
  return got;
}

// A stretch of real sz output: two files, progress behind CRs, the end.
const std::string kSzOutput =
    "Sending: big.bin\n\rBytes Sent:   1024/ 300000   BPS:1112974  ETA 00:00  "
    "\rBytes Sent: 299008/ 300000   BPS:33794035 ETA 00:00  \rBytes Sent: 300000   BPS:29922267"
    "                        \nSending: a.txt\n\rBytes Sent:      0/      3   BPS:0        ETA "
    "00:00  "
    "\rBytes Sent:      3   BPS:4161                            \n\r\nTransfer complete\n";

// A read from a terminal can stop at any byte, so the cut must not depend on where pieces begin.
// One whole piece and one piece per byte are the two extremes.
TEST(LrzszMessageTest, CutsOutputIntoLinesWhateverThePiecesItComesIn) {
  const auto whole = readAll({kSzOutput});
  std::vector<std::string> bytes;
  for (char c : kSzOutput) bytes.emplace_back(1, c);
  const auto byByte = readAll(bytes);
  // The loop below indexes byByte by the size of whole, so a difference in length has to stop the
  // test here.
  ASSERT_EQ(whole.size(), byByte.size());
  for (std::size_t i = 0; i < whole.size(); ++i) EXPECT_EQ(whole[i].text, byByte[i].text);

  std::vector<MessageKind> kinds;
  for (const auto& m : whole) kinds.push_back(m.kind);
  // Eight messages in all: the empty stretches in "\n\r" and "\n\r\n" yield none. The first file
  // goes 1024, 299008, then 300000 without a total, which makes it fileDone.
  const std::vector<MessageKind> expected = {MessageKind::fileStart, MessageKind::progress,
                                             MessageKind::progress,  MessageKind::fileDone,
                                             MessageKind::fileStart, MessageKind::progress,
                                             MessageKind::fileDone,  MessageKind::transferEnd};
  EXPECT_EQ(kinds, expected);
}

// A CR ends a progress line but not a line that carries a name. Cutting at both alike would
// shorten this name to "cr" and turn the rest into a separate line.
TEST(LrzszMessageTest, ANameLineEndsAtLineFeedOnlySoACarriageReturnInANameStays) {
  // lrzsz writes the far peer's name as it came; CR and TAB are part of it.
  const auto got = readAll({"\r      \rReceiving: cr\rlf\ttab\n\rBytes received:  5/  5   BPS:9"});
  ASSERT_EQ(got.size(), 3u);
  // Six blanks between two CRs do count as a line, unlike the empty stretch before the first CR.
  EXPECT_EQ(got[0].kind, MessageKind::noise);
  EXPECT_EQ(got[1].kind, MessageKind::fileStart);
  // The "lf" in the name is two plain letters; the line feed that ends the line comes after "tab".
  EXPECT_EQ(got[1].name, "cr\rlf\ttab");
  // Received equals total, 5 of 5, which makes this fileDone and not progress.
  EXPECT_EQ(got[2].kind, MessageKind::fileDone);
}

// The progress line ends in "0k" with "Retry" directly behind it, so the reader has to split where
// no line end stands.
TEST(LrzszMessageTest, ARetryWrittenOntoAProgressLineIsALineOfItsOwn) {
  const auto got = readAll({"\rYmodem sectors/kbytes sent:   1/ 0kRetry 0: NAK on sector\n"});
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].kind, MessageKind::progress);
  // One sector is 128 bytes, although the line itself shows 0k.
  EXPECT_EQ(got[0].bytes, 128u);
  EXPECT_EQ(got[1].kind, MessageKind::retry);
  EXPECT_EQ(got[1].text, "Retry 0: NAK on sector");
}

// Without a bound, a stream that never ends a line would make the reader hold ever more text. An
// input of exactly three times kMaxLine gives three full lines and no empty fourth one.
TEST(LrzszMessageTest, OutputWithoutLineEndsIsCutIntoBoundedLines) {
  const auto got = readAll({std::string(3 * LrzszMessageReader::kMaxLine, 'x')});
  ASSERT_EQ(got.size(), 3u);
  for (const auto& m : got) EXPECT_EQ(m.text.size(), LrzszMessageReader::kMaxLine);
}

}  // namespace
}  // namespace dsz
