// SPDX-License-Identifier: MIT
// The closing-exchange watcher fed the bytes of real lrzsz sessions: it supplies the peer's
// lost closing bytes only after the last file is complete and the peer has stayed silent,
// and never in the middle of a file.

#include "dsz/transfer_end.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace dsz {
namespace {

using namespace std::string_literals;

// Headers as lrzsz's rz writes them.
const std::string kZrinit =
    "**\x18"
    "B0100000023be50\r\x8a\x11"s;
const std::string kZfin =
    "**\x18"
    "B0800000000022d\r\x8a"s;

// One step of a session: bytes from the program or from the line, at a time.
struct Step {
  bool fromProgram;
  std::string bytes;
  double at;
};

// Feeds the steps and returns what is due at `askAt`.
std::string dueAfter(EndWatch watch, const std::vector<Step>& steps, double askAt) {
  TransferEnd end(watch, 0.5);
  for (const auto& s : steps) {
    if (s.fromProgram) {
      end.fromProgram(s.bytes, s.at);
    } else {
      end.fromLine(s.bytes, s.at);
    }
    EXPECT_EQ(end.due(s.at), "") << "nothing is due while the exchange goes on";
  }
  return end.due(askAt);
}

struct ZmodemCase {
  const char* what;
  std::vector<Step> steps;
  double askAt;
  std::string due;
};

TEST(TransferEndTest, ZmodemReceiverGetsTheSendersOverAndOutOnlyAfterItsZfin) {
  const std::string badCrc =
      "**\x18"
      "B0800000000022e\r\x8a"s;
  const ZmodemCase cases[] = {
      {"ZFIN answered, the sender's OO lost",
       {{true, kZrinit, 0}, {false, "data", 0.1}, {true, kZfin, 1}},
       1.5,
       "OO"},
      {"not before the grace time", {{true, kZfin, 1}}, 1.4, ""},
      {"the sender's OO arrives", {{true, kZfin, 1}, {false, "OO", 1.01}}, 5, ""},
      {"one O is enough for rz", {{true, kZfin, 1}, {false, "O", 1.01}}, 5, ""},
      {"a ZFIN written in pieces",
       {{true, kZfin.substr(0, 7), 1}, {true, kZfin.substr(7), 1}},
       1.5,
       "OO"},
      {"a header with a wrong CRC", {{true, badCrc, 1}}, 5, ""},
      {"only ZRINIT: files still coming", {{true, kZrinit, 1}}, 60, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(dueAfter(EndWatch::zmodemReceiver, c.steps, c.askAt), c.due);
  }
}

TEST(TransferEndTest, SuppliesOnlyOnceAndOnlyForTheWatchedProgram) {
  TransferEnd end(EndWatch::zmodemReceiver, 0.5);
  end.fromProgram(kZfin, 1);
  EXPECT_DOUBLE_EQ(end.deadline(), 1.5);
  EXPECT_EQ(end.due(2), "OO");
  EXPECT_EQ(end.due(3), "");
  EXPECT_LT(end.deadline(), 0);

  TransferEnd none(EndWatch::none, 0.5);
  none.fromProgram(kZfin, 1);
  EXPECT_EQ(none.due(10), "");
}

// A Ymodem block as sb writes it: SOH or STX, number, its complement, data, CRC (two bytes)
// or checksum (one).
std::string block(int number, const std::string& data, bool crc = true) {
  const std::size_t size = data.size() <= 128 ? 128 : 1024;
  std::string b(1, size == 128 ? '\x01' : '\x02');
  b += static_cast<char>(number & 0xff);
  b += static_cast<char>(~number & 0xff);
  b += data;
  b.append(size - data.size(), '\x1a');
  b.append(crc ? 2 : 1, '\x5a');
  return b;
}

// The end-of-batch block: an empty name; sb leaves stray bytes at its end.
std::string endOfBatch(bool crc = true) {
  std::string data(128, '\0');
  data[126] = '\x07';
  data[127] = '\x33';
  return block(0, data, crc);
}

// A batch of one small file up to its EOT and the receiver's ACK of it.
std::vector<Step> oneFile(bool crc = true) {
  const std::string ask = crc ? "C" : "\x15";
  return {{false, ask, 0},
          {true,
           block(0,
                 "a.zip\0"s
                 "14 15312104036 100644 0 1 14"s,
                 crc),
           0.01},
          {false, "\x06" + ask, 0.02},
          {true, block(1, "small archive\n", crc), 0.03},
          {false, "\x06", 0.04},
          {true, "\x04", 0.05},
          {false, "\x06", 1.05},
          {false, ask, 2.05}};
}

struct YmodemCase {
  const char* what;
  std::vector<Step> steps;
  double askAt;
  std::string due;
};

TEST(TransferEndTest, YmodemSenderGetsTheAckOfTheEndOfBatchBlockOnlyAfterTheLastEot) {
  auto with = [](std::vector<Step> steps, const std::vector<Step>& more) {
    steps.insert(steps.end(), more.begin(), more.end());
    return steps;
  };
  // A 1K block full of what looks like an EOT and an end-of-batch block, and a data block
  // numbered 0 (as block 256 is) with a zero first byte.
  const std::string lookAlike = "\x04"s + std::string("\x01\x00\xff", 3) + std::string(200, '\0');
  const YmodemCase cases[] = {
      {"the receiver's last ACK lost", with(oneFile(), {{true, endOfBatch(), 2.06}}), 2.56, "\x06"},
      {"not before the grace time", with(oneFile(), {{true, endOfBatch(), 2.06}}), 2.5, ""},
      {"the receiver acknowledges",
       with(oneFile(), {{true, endOfBatch(), 2.06}, {false, "\x06", 2.07}}), 9, ""},
      {"a NAK: sb sends the block again, which is watched anew",
       with(oneFile(),
            {{true, endOfBatch(), 2.06}, {false, "\x15", 2.07}, {true, endOfBatch(), 2.08}}),
       2.58, "\x06"},
      {"checksum blocks", with(oneFile(false), {{true, endOfBatch(false), 2.06}}), 2.56, "\x06"},
      {"a cancel from the receiver",
       with(oneFile(), {{false, "\x18\x18", 2.055}, {true, endOfBatch(), 2.06}}), 9, ""},
      {"mid-file: data that looks like the end",
       {{false, "C", 0},
        {true,
         block(0,
               "big.bin\0"s
               "300000"s),
         0.01},
        {false,
         "\x06"
         "C",
         0.02},
        {true, block(1, lookAlike), 0.03}},
       9,
       ""},
      {"mid-file: a data block numbered 0",
       {{false, "C", 0},
        {true,
         block(0,
               "big.bin\0"s
               "300000"s),
         0.01},
        {false,
         "\x06"
         "C",
         0.02},
        {true, block(0, std::string(128, '\0')), 0.03}},
       9,
       ""},
      {"the next file's header after an EOT",
       with(oneFile(), {{true,
                         block(0,
                               "b.txt\0"s
                               "9"s),
                         2.06}}),
       9, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(dueAfter(EndWatch::ymodemSender, c.steps, c.askAt), c.due);
  }
}

TEST(TransferEndTest, YmodemBytesThatAreNoFramesStopTheWatch) {
  auto steps = oneFile();
  steps.push_back({true, "garbage", 2.055});
  steps.push_back({true, endOfBatch(), 2.06});
  EXPECT_EQ(dueAfter(EndWatch::ymodemSender, steps, 9), "");
}

}  // namespace
}  // namespace dsz
