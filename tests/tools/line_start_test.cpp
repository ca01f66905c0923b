// SPDX-License-Identifier: MIT
// What the line peer starts for the first bytes of the other end.

#include "line_start.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// A Ymodem sender's first block (block 0, its complement, then the data and two check
// bytes), its check bytes as given.
std::string blockZero(char lead, const std::string& check) {
  std::string block = std::string(1, lead) + '\x00' + '\xff' + "README.TXT" + '\0' + "54 ";
  block.resize(3 + 128, '\0');
  return block + check;
}

TEST(LinePeerStartTest, TheFirstBytesTellWhatToStart) {
  const struct {
    const char* what;
    std::string got;
    bool pinged;
    Start start;
  } cases[] = {
      {"a Zmodem sender's ZRQINIT",
       "rz\r**\x18"
       "B00000000000000\r\n",
       false, Start::zmodemUpload},
      {"a Zmodem receiver's ZRINIT",
       "**\x18"
       "B0100000023be50\r\n",
       false, Start::zmodemDownload},
      {"a Zmodem header still coming", "**\x18", false, Start::none},
      {"a Ymodem receiver's C", "C", false, Start::ymodemDownload},
      {"a Ymodem-G receiver's G", "G", false, Start::ymodemDownload},
      {"an Xmodem receiver's NAK", "\x15", false, Start::ymodemDownload},
      {"block 0 answering the C", blockZero('\x01', "\x12\x34"), true, Start::ymodemUpload},
      {"a 1K block 0 answering the C", blockZero('\x02', "\x12\x34"), true, Start::ymodemUpload},
      // Its check bytes are whatever the name, size and time make them.
      {"block 0 whose check byte is a *", blockZero('\x01', "*\x10"), true, Start::ymodemUpload},
      {"block 0 whose check byte is a C",
       blockZero('\x01',
                 "\x10"
                 "C"),
       true, Start::ymodemUpload},
      {"a block nobody asked for", blockZero('\x01', "\x12\x34"), false, Start::none},
  };
  for (const auto& c : cases) EXPECT_EQ(startFor(c.got, c.pinged), c.start) << c.what;
}

}  // namespace
