// SPDX-License-Identifier: MIT
// What the relay's observer makes of a session's frames, both ways, in each role: when the far
// end began and last spoke, the receiving program's greetings and its turn to Ymodem, a far
// sender's openings, a Ymodem sender's new blocks, and each file with its name, size, its
// sender's time, the times its header and end went by and where its data began.

#include "dsz/line_log.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "drivers/zmodem_encoding.h"
#include "dsz/transfer_end.h"

namespace dsz {
namespace {

using namespace std::string_literals;
using namespace test;

// One step of a session: bytes from the program or from the line, at a time.
struct Step {
  bool fromProgram;
  std::string bytes;
  double at;
};

void play(TransferEnd& end, const std::vector<Step>& steps) {
  for (const Step& s : steps) {
    if (s.fromProgram) {
      end.fromProgram(s.bytes, s.at);
    } else {
      end.fromLine(s.bytes, s.at);
    }
  }
}

const std::string kZrinit = hexHeader(zmodem::kZrinit, 0x23000000);

// A Zmodem sender's offer of a file: ZFILE with its header.
std::string zfile(const std::string& name, std::uint64_t size) {
  return binaryHeader32(zmodem::kZfile, 0) +
         subpacket32(name + "\0"s + std::to_string(size) + " 15312104036 100644 0 1 " +
                         std::to_string(size) + "\0"s,
                     'k');
}

// A file's data from `from`, in one subpacket.
std::string zdata(std::uint32_t from, std::size_t bytes) {
  return binaryHeader32(zmodem::kZdata, from) + subpacket32(std::string(bytes, 'd'), 'h');
}

TEST(LineLogTest, AZmodemReceiveTellsItsFilesAndWhenTheyWentBy) {
  LineLog log({Protocol::zmodem, false});
  TransferEnd end(EndWatch::zmodemReceiver, &log);
  play(end, {{true, kZrinit, 0},
             {false, "rz\r"s + hexHeader(zmodem::kZrqinit, 0), 1},
             {true, kZrinit, 1.01}});
  LineSummary s = log.summary();
  EXPECT_EQ(s.farFirstFrameAt, 1);
  EXPECT_EQ(s.greetings, 2);
  EXPECT_DOUBLE_EQ(s.greetingGap, 1.01);
  EXPECT_EQ(s.openings, 1);
  EXPECT_EQ(s.openingsSince, 1);

  play(end, {{false, zfile("a.zip", 2048), 2},
             {false, zdata(0, 2048), 2.5},
             {false, binaryHeader32(zmodem::kZeof, 2048), 3},
             // The next file's offer is repeated (its answer was lost), then resumed at 100.
             {false, zfile("b.bin", 300), 3.5},
             {false, zfile("b.bin", 300), 3.6},
             {false, zdata(100, 200), 3.7}});
  s = log.summary();
  EXPECT_EQ(s.files, 2u);
  EXPECT_EQ(s.openings, 0);
  EXPECT_LT(s.openingsSince, 0);
  EXPECT_EQ(s.farLastAt, 3.7);
  const std::vector<LineFileAt> first = log.takeFiles();
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(first[0].index, 0u);
  EXPECT_EQ(first[0].file.name, "a.zip");
  EXPECT_EQ(first[0].file.size, 2048u);
  EXPECT_EQ(first[0].file.modified, 015312104036u);
  EXPECT_EQ(first[0].file.offeredAt, 2);
  EXPECT_EQ(first[0].file.endedAt, 3);
  EXPECT_EQ(first[1].file.offeredAt, 3.5);
  EXPECT_EQ(first[1].file.startedFrom, 100u);
  EXPECT_LT(first[1].file.endedAt, 0);

  // What was handed on is let go; the file under way comes again as it then stands.
  play(end, {{false, binaryHeader32(zmodem::kZeof, 300), 4}});
  const std::vector<LineFileAt> then = log.takeFiles();
  ASSERT_EQ(then.size(), 1u);
  EXPECT_EQ(then[0].index, 1u);
  EXPECT_EQ(then[0].file.endedAt, 4);
  EXPECT_TRUE(log.takeFiles().empty());
}

TEST(LineLogTest, AReceiverThatTurnsToYmodemAndTheFarEndThatAnswersInIt) {
  LineLog log({Protocol::zmodem, false});
  TransferEnd end(EndWatch::zmodemReceiver, &log);
  play(end, {{true, kZrinit, 0}, {true, kZrinit, 10}, {true, "C", 51}});
  EXPECT_EQ(log.summary().askedYmodemAt, 51);
  EXPECT_LT(log.summary().farFirstFrameAt, 0);
  play(end, {{false,
              ymodemBlock(0,
                          "late.txt\0"s
                          "5"s,
                          true),
              51.2},
             {false, ymodemBlock(1, "hello", true), 51.3},
             {false, "\x04", 51.4}});
  const LineSummary s = log.summary();
  EXPECT_TRUE(s.ymodemUsed);
  EXPECT_EQ(s.farFirstFrameAt, 51.2);
  const auto files = log.takeFiles();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].file.protocol, Protocol::ymodem);
  EXPECT_EQ(files[0].file.name, "late.txt");
  EXPECT_EQ(files[0].file.endedAt, 51.4);

  // A run of the program afresh counts its greetings afresh.
  log.programStarted();
  EXPECT_EQ(log.summary().greetings, 0);
  EXPECT_LT(log.summary().askedYmodemAt, 0);
}

TEST(LineLogTest, AYmodemSendTellsTheReceiversAnswersAndTheNewBlocks) {
  LineLog log({Protocol::ymodem, true});
  TransferEnd end(EndWatch::ymodemSender, &log);
  const std::string header = ymodemBlock(0,
                                         "up.bin\0"s
                                         "2048"s,
                                         true);
  play(end, {{false, "C", 0},
             {true, header, 0.1},
             {false,
              "\x06"
              "C",
              0.2},
             {true, ymodemBlock(1, std::string(1024, 'a'), true), 0.3},
             {false, "\x15", 0.4},
             {true, ymodemBlock(1, std::string(1024, 'a'), true), 0.5}});  // sent again
  LineSummary s = log.summary();
  EXPECT_EQ(s.farFirstFrameAt, 0);
  EXPECT_EQ(s.farLastAt, 0.4);
  EXPECT_EQ(s.senderMovedAt, 0.3) << "a block sent again is no new one";
  play(end, {{false, "\x06", 0.6},
             {true, ymodemBlock(2, std::string(1024, 'b'), true), 0.7},
             {true, "\x04", 0.8}});
  s = log.summary();
  EXPECT_EQ(s.senderMovedAt, 0.8);
  const auto files = log.takeFiles();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].file.name, "up.bin");
  EXPECT_EQ(files[0].file.offeredAt, 0.1);
  EXPECT_EQ(files[0].file.endedAt, 0.8);
}

TEST(LineLogTest, AYmodemReceiveTakesTheSizeFromTheBatchHeader) {
  for (bool crc : {true, false}) {
    SCOPED_TRACE(crc ? "CRC" : "checksum");
    LineLog log({Protocol::ymodem, false});
    TransferEnd end(EndWatch::none, &log);
    play(end, {{true, crc ? "C" : "\x15", 0},
               {false,
                ymodemBlock(0,
                            "down.txt\0"s
                            "3000 1 644"s,
                            crc),
                1},
               {true, "\x06", 1.1},
               {false, ymodemBlock(1, std::string(1024, 'x'), crc), 1.2},
               {false, "\x04", 2},
               {false, ymodemBlock(0, std::string(128, '\0'), crc), 3}});  // the batch's end
    EXPECT_EQ(log.summary().farFirstFrameAt, 1);
    const auto files = log.takeFiles();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].file.name, "down.txt");
    EXPECT_TRUE(files[0].file.sizeKnown);
    EXPECT_EQ(files[0].file.size, 3000u);
    EXPECT_EQ(files[0].file.modified, 1u);
    EXPECT_EQ(files[0].file.endedAt, 2);
  }
}

TEST(LineLogTest, AZmodemSendToAYmodemReceiverIsTold) {
  LineLog log({Protocol::zmodem, true});
  TransferEnd end(EndWatch::none, &log);
  play(end, {{true, "rz\r"s + hexHeader(zmodem::kZrqinit, 0), 0},
             {false, "C", 0.5},
             {true,
              ymodemBlock(0,
                          "a.bin\0"s
                          "5000"s,
                          true),
              0.6}});
  EXPECT_TRUE(log.summary().ymodemUsed);
  const auto files = log.takeFiles();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].file.protocol, Protocol::ymodem);

  LineLog zmodemOnly({Protocol::zmodem, true});
  TransferEnd plain(EndWatch::none, &zmodemOnly);
  play(plain, {{true, hexHeader(zmodem::kZrqinit, 0), 0},
               {false, kZrinit, 0.1},
               {true, zfile("a.bin", 10) + zdata(0, 10), 0.2}});
  EXPECT_EQ(zmodemOnly.summary().farFirstFrameAt, 0.1);
  EXPECT_FALSE(zmodemOnly.summary().ymodemUsed);
  EXPECT_EQ(zmodemOnly.takeFiles().size(), 1u);
}

}  // namespace
}  // namespace dsz
