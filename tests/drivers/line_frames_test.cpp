// SPDX-License-Identifier: MIT
// Zmodem's and Ymodem's frames read as they pass on the line: headers told only with a right
// check, the file header of a ZFILE frame and of Ymodem's block 0, data skipped up to its
// frame ends, and the bytes between frames; fed whole and one byte at a time.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "drivers/zmodem_encoding.h"
#include "dsz/file_header.h"
#include "dsz/frame_crc.h"
#include "dsz/ymodem_blocks.h"
#include "dsz/zmodem_frames.h"

namespace dsz {
namespace {

using namespace std::string_literals;
using namespace test;

TEST(FrameCrcTest, TheChecksAreThoseOfTheProtocols) {
  // The nine digits are the customary input for published CRC check values, so both results can be
  // held against the protocols' own figures and not just against each other.
  const std::string check = "123456789";
  const auto* p = reinterpret_cast<const unsigned char*>(check.data());
  EXPECT_EQ(crc16(p, check.size()), 0x31C3);  // CRC-16/XMODEM
  // crc32Register gives back the running register, not the finished check: the caller inverts it.
  // Leaving the inversion out of the function is what lets its result go straight back in as the
  // start of the next piece.
  EXPECT_EQ(~crc32Register(p, check.size()), 0xCBF43926u);
  // Pieces continue where the last one ended.
  EXPECT_EQ(crc16(p + 4, 5, crc16(p, 4)), 0x31C3);
  // Only the last result is inverted. Inverting the register after the first four digits too would
  // start the next five from the wrong state.
  EXPECT_EQ(~crc32Register(p + 4, 5, crc32Register(p, 4)), 0xCBF43926u);
}

TEST(FileHeaderTest, NameSizeAndTheRest) {
  struct Case {
    std::string data;
    bool read;
    std::string name;
    bool sizeKnown;
    std::uint64_t size;
    // Zero stands for a time that is not known, so the cases that give no time can leave this out.
    std::uint32_t modified = 0;
  };
  // The size is read as decimal and the time as octal, which is why the expected times are C++
  // octal literals with a leading 0. The size 4294967296 is 2^32, one more than 32 bits hold, so
  // it would come back as 0 if it were cut to that width. A block of zero bytes is still a header,
  // with an empty name and no known size, while data without a zero byte after the name is no
  // header at all.
  const Case cases[] = {
      {"a.zip\0"s
       "14 15312104036 100644 0 1 14\0"s,
       true, "a.zip", true, 14, 015312104036},
      {"big.bin\0"s
       "4294967296"s,
       true, "big.bin", true, 4294967296u},
      {"nosize\0\0\0"s, true, "nosize", false, 0},
      {std::string(128, '\0'), true, "", false, 0},  // the end of a Ymodem batch
      {"dir/x.txt\0"s
       "7 0 0"s,
       true, "dir/x.txt", true, 7},
      {"no end of its name", false, "", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto header = readFileHeader(c.data);
    ASSERT_EQ(header.has_value(), c.read);
    // Reached without a header only where the case expects none, since the assertion above has
    // ended the test on a mismatch. There are then no fields to compare.
    if (!header) continue;
    EXPECT_EQ(header->name, c.name);
    EXPECT_EQ(header->sizeKnown, c.sizeKnown);
    EXPECT_EQ(header->size, c.size);
    EXPECT_EQ(header->modified, c.modified);
  }
}

TEST(FileHeaderTest, TheSendersTimeIsKnownOnlyWhenItIsSound) {
  struct Case {
    const char* what;
    std::string afterName;  // what follows the name's zero byte
    std::uint32_t modified;
  };
  // A time counts only as octal digits after exactly one blank behind the size, ended by a blank,
  // a zero byte or the end of the data. The limit is 32 bits: 37777777777 is 2^32 - 1 and is kept,
  // 40000000000 is 2^32 and gives 0. A sender's real 0 also comes out as 0, so it cannot be told
  // from no time.
  const Case cases[] = {
      {"time and mode", "5 15312104036 100644", 015312104036},
      {"time at the end", "5 1234", 01234},
      {"time before a zero byte",
       "5 1234\0"s
       "99",
       01234},
      {"the latest time there is", "5 37777777777", 0xFFFFFFFF},
      {"no time", "5", 0},
      {"no size before it", " 1234", 0},
      {"zero", "5 0 644", 0},
      {"a digit that is not octal", "5 1238 644", 0},
      {"a letter in it", "5 12x4", 0},
      {"a sign", "5 -1234", 0},
      {"past 32 bits", "5 40000000000", 0},
      {"digits that overflow any number", "5 " + std::string(60, '7'), 0},
      {"two blanks before it", "5  1234", 0},
      {"a tab before it", "5\t1234", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto header = readFileHeader("f.bin\0"s + c.afterName);
    // A bad time spoils only itself: the header must still be read, or a transfer would lose the
    // file's name over it.
    ASSERT_TRUE(header);
    EXPECT_EQ(header->modified, c.modified);
  }
}

// What a reader told, one line per event: "header 4 0", "file a.zip 14", "stray C", "cancel".
std::vector<std::string> readZmodem(const std::string& bytes, bool byteByByte) {
  // Filled by the callback while feed runs, and returned with no closing call to the reader, so an
  // event has to be told as soon as its last byte is in.
  std::vector<std::string> told;
  ZmodemReader reader([&](const ZmodemEvent& e) {
    switch (e.kind) {
      case ZmodemEvent::Kind::header:
        told.push_back("header " + std::to_string(e.type) + " " + std::to_string(e.position));
        break;
      case ZmodemEvent::Kind::fileHeader:
        told.push_back("file " + e.file.name + " " +
                       (e.file.sizeKnown ? std::to_string(e.file.size) : "?"));
        break;
      case ZmodemEvent::Kind::stray:
        told.push_back("stray " + std::string(1, static_cast<char>(e.byte)));
        break;
      case ZmodemEvent::Kind::cancel:
        told.push_back("cancel");
        break;
    }
  });
  if (byteByByte) {
    // The view covers one loop variable that changes with the next byte, so the reader has to
    // carry its own state from call to call and cannot look back at earlier input.
    for (char c : bytes) reader.feed(std::string_view(&c, 1));
  } else {
    reader.feed(bytes);
  }
  return told;
}

struct ZmodemCase {
  const char* what;
  std::string bytes;
  std::vector<std::string> told;
};

TEST(ZmodemReaderTest, HeadersFileHeadersAndTheBytesBetweenFrames) {
  // A file's data holding every byte value, ZDLE and a header's look among them.
  std::string data;
  // As 7 is odd, i * 7 runs through all 256 byte values in each 256 steps, so the 4096 bytes hold
  // every value 16 times.
  for (int i = 0; i < 4096; ++i) data += static_cast<char>(i * 7);
  // The text has the form of a ZFIN header in hex. Taken for a real one it would add a "header 8
  // 0" in the middle of the file's data. The literal is split after \x18 because a hex escape
  // swallows every hex digit that follows, the B and the zeros included.
  data +=
      "**\x18"
      "B0800000000022d";
  // After the type 01 come the four position bytes 00 00 00 23, lowest first. That makes
  // 0x23000000, the 587202560 expected below.
  const std::string zrinit =
      "**\x18"
      "B0100000023be50\r\x8a\x11"s;  // as lrzsz's rz writes it
  std::string badCheck = hexHeader(zmodem::kZrinit, 0);
  // With the layout of the header above, index 5 is the second digit of the type, so 01 becomes 00
  // while the check stays that of 01. The new digit is still valid hex, which leaves the check as
  // the only thing that can give the header away.
  badCheck[5] = badCheck[5] == '0' ? '1' : '0';
  const ZmodemCase cases[] = {
      // Its flags stand where a position would.
      {"rz's ZRINIT", zrinit, {"header 1 587202560"}},
      {"a hex header with a wrong check: none, and its line end is no part of one",
       badCheck,
       {"stray \r", "stray \x8a"}},
      {"a session: ZFILE with its header, data, ZEOF, ZFIN, OO",
       "rz\r"s + hexHeader(zmodem::kZrqinit, 0) + binaryHeader32(zmodem::kZfile, 0) +
           subpacket32("a.zip\0"s
                       "14 15312104036 100644 0 1 14\0"s,
                       'k') +
           binaryHeader32(zmodem::kZdata, 0) + subpacket32(data.substr(0, 1024), 'i') +
           subpacket32(data.substr(1024), 'h') + binaryHeader32(zmodem::kZeof, 4111) +
           hexHeader(zmodem::kZfin, 0) + "OO",
       {"stray r", "stray z", "stray \r", "header 0 0", "header 4 0", "file a.zip 14",
        "header 10 0", "header 11 4111", "header 8 0", "stray O", "stray O"}},
      {"16-bit binary headers and data",
       binaryHeader16(zmodem::kZfile, 0) +
           subpacket16("b.txt\0"s
                       "9"s,
                       'k') +
           binaryHeader16(zmodem::kZdata, 0) + subpacket16("123456789", 'h'),
       {"header 4 0", "file b.txt 9", "header 10 0"}},
      {"a ZFILE whose data check is wrong tells no file",
       [] {
         std::string s = binaryHeader32(zmodem::kZfile, 0) + subpacket32(
                                                                 "c.txt\0"s
                                                                 "1"s,
                                                                 'k');
         // One bit of the subpacket's last byte is turned, in its check. The ZFILE header before
         // it has a check of its own and is still told, but the name must not be.
         s[s.size() - 1] ^= 1;
         return s;
       }(),
       {"header 4 0"}},
      {"a header that breaks into a subpacket",
       binaryHeader32(zmodem::kZdata, 2048) + zdle(data.substr(0, 300)) +
           hexHeader(zmodem::kZrpos, 2048),
       {"header 10 2048", "header 9 2048"}},
      {"a cancel",
       "\x18\x18\x18\x18\x18\x18\x18\x18\b\b\b\b\b\b\b\b"s,
       {"cancel", "stray \b", "stray \b", "stray \b", "stray \b", "stray \b", "stray \b",
        "stray \b", "stray \b"}},
      {"rz turned to Ymodem", zrinit + "C", {"header 1 587202560", "stray C"}},
      {"flow control is never a stray byte", "\x11\x13\x91\x93"s, {}},
  };
  for (const ZmodemCase& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(readZmodem(c.bytes, false), c.told);
    // The same events are wanted however the bytes are cut, so a header, an escape pair or a check
    // may be split at any point.
    EXPECT_EQ(readZmodem(c.bytes, true), c.told) << "one byte at a time";
  }
}

// Whether each piece of a session, fed in turn, was streamed file data wanting no answer:
// only data of a ZDATA frame whose subpackets end in ZCRCG, only pieces that hold nothing
// else, and only once a ZCRCG has ended the subpacket after one that wanted an answer.
TEST(ZmodemReaderTest, TellsThePiecesThatAreAStreamOfDataWantingNoAnswer) {
  constexpr int kZack = 3;  // the receiver's acknowledgement
  std::string data;
  for (int i = 0; i < 3000; ++i) data += static_cast<char>(i * 13);  // ZDLE among them
  // The letter given to subpacket32 is the frame end: i is ZCRCG, j is ZCRCQ, k is ZCRCW and h is
  // ZCRCE.
  const std::string g = subpacket32(data.substr(0, 1000), 'i');
  const std::string more = subpacket32(data.substr(1000, 1000), 'i');
  struct Piece {
    const char* what;
    std::string bytes;
    bool streaming;
  };
  // The pieces are one session in order, and each answer depends on those before it, so none can
  // be moved or dropped alone. One subpacket is cut over four pieces: 700 bytes, then 300 with the
  // ZDLE of its end, then the i, then the check, which covers those 1000 bytes and the i. Later a
  // header is cut after its ZDLE: the piece holding just its start still counts as stream, and the
  // next one, beginning with the C of a 32-bit binary header, does not.
  const Piece pieces[] = {
      {"the receiver's greeting is no data", hexHeader(zmodem::kZrqinit, 0), false},
      {"a file's header",
       binaryHeader32(zmodem::kZfile, 0) + subpacket32("a\0"s
                                                       "9000"s,
                                                       'k'),
       false},
      {"the data frame's header, with data", binaryHeader32(zmodem::kZdata, 0) + g, false},
      {"a subpacket ending in ZCRCG", more, true},
      {"a piece ending inside a subpacket", zdle(data.substr(0, 700)), true},
      {"its end, and a piece ending on a ZDLE", zdle(data.substr(700, 300)) + "\x18"s, true},
      {"a ZCRCG end whose check is still to come", "i"s, true},
      {"the check, and more data", zdle(check32(data.substr(0, 1000) + "i")) + zdle("abc"), true},
      {"a subpacket that asks for an answer (ZCRCQ)", subpacket32("def", 'j'), false},
      {"data after it", zdle(data.substr(0, 500)), false},
      {"its end, a ZCRCG", subpacket32(data.substr(500, 200), 'i'), false},
      {"a stream again", more, true},
      {"a subpacket that waits for an answer (ZCRCW)", subpacket32("ghi", 'k'), false},
      {"the receiver's answer is no data", hexHeader(kZack, 0), false},
      {"a data frame again", binaryHeader32(zmodem::kZdata, 4000) + g, false},
      {"a header's start ends a piece", zdle(data.substr(0, 100)) + "*\x18"s, true},
      {"the header itself",
       "C"s + zdle(headerBytes(zmodem::kZdata, 5000) + check32(headerBytes(zmodem::kZdata, 5000))),
       false},
      {"data", more, true},
      {"a cancel in the data", "\x18\x18\x18\x18\x18"s, false},
      {"a data frame after the cancel", binaryHeader32(zmodem::kZdata, 0) + more, false},
      {"data", more, true},
      {"the file's last subpacket (ZCRCE) and its ZEOF",
       subpacket32("end", 'h') + binaryHeader32(zmodem::kZeof, 9000), false},
  };
  // One reader serves all pieces, since what it remembers between them is being tested. Its events
  // are of no interest here.
  ZmodemReader reader([](const ZmodemEvent&) {});
  for (const Piece& p : pieces) {
    SCOPED_TRACE(p.what);
    reader.feed(p.bytes);
    // The answer is about the piece just fed, so it has to be asked for before the next one goes
    // in.
    EXPECT_EQ(reader.streaming(), p.streaming);
  }
}

// What a Ymodem reader told: "block 0 a.zip", "block 1", "eot", "cancel", "noise".
std::vector<std::string> readYmodem(const std::string& bytes, bool crc, bool byteByByte) {
  std::vector<std::string> told;
  YmodemReader reader([&](const YmodemEvent& e) {
    switch (e.kind) {
      case YmodemEvent::Kind::block: {
        std::string line = "block " + std::to_string(e.number);
        if (!e.numbered) line += " misnumbered";
        // Only a block 0 with a sound number is read as a file header. For other blocks the line
        // leaves out whether the check was right, so a damaged data block would still read "block
        // 1".
        if (e.number == 0 && e.numbered) {
          const auto header = readFileHeader(e.data);
          // "unchecked" covers both a wrong check and data that is no header. The zero block that
          // ends a batch has an empty name and size 0, which gives "block 0  0" with two blanks.
          line += e.checked && header ? " " + header->name + " " + std::to_string(header->size)
                                      : " unchecked";
        }
        told.push_back(line);
        break;
      }
      case YmodemEvent::Kind::eot:
        told.push_back("eot");
        break;
      case YmodemEvent::Kind::cancel:
        told.push_back("cancel");
        break;
      case YmodemEvent::Kind::noise:
        told.push_back("noise");
        break;
    }
  });
  // Set before the first byte, because a block does not say whether two CRC bytes or one checksum
  // byte follow its data. With the wrong setting the reader would lose its place after the first
  // block.
  reader.setCrc(crc);
  if (byteByByte) {
    for (char c : bytes) reader.feed(std::string_view(&c, 1));
  } else {
    reader.feed(bytes);
  }
  return told;
}

TEST(YmodemReaderTest, BlocksTheirNumbersAndTheBatchHeader) {
  for (bool crc : {true, false}) {
    SCOPED_TRACE(crc ? "CRC blocks" : "checksum blocks");
    const std::string header = ymodemBlock(0,
                                           "report.txt\0"s
                                           "3000 15312104036 100644"s,
                                           crc);
    std::string wrong = header;
    // Three bytes precede the data, so index 40 is data byte 37, behind the 34 bytes of name,
    // size, time and mode. The header text stays readable, and only the check shows the damage.
    wrong[40] ^= 1;
    // The three data blocks carry 1024 + 1024 + 952 = 3000 bytes, the size announced. Blocks 2 and
    // 3 are filled with 0x01 and 0x02, the bytes that start a block, so a reader that did not
    // count its way through the data would find blocks inside them.
    const std::string batch = header + ymodemBlock(1, std::string(1024, 'x'), crc) +
                              ymodemBlock(2, std::string(1024, '\x01'), crc) +
                              ymodemBlock(3, std::string(952, '\x02'), crc) + "\x04" +
                              ymodemBlock(0, std::string(128, '\0'), crc);
    const std::vector<std::string> told = {
        "block 0 report.txt 3000", "block 1", "block 2", "block 3", "eot", "block 0  0"};
    for (bool bytewise : {false, true}) {
      EXPECT_EQ(readYmodem(batch, crc, bytewise), told);
      EXPECT_EQ(readYmodem(wrong, crc, bytewise), std::vector<std::string>{"block 0 unchecked"});
    }
  }
  std::string misnumbered = ymodemBlock(5, "data", true);
  // Byte 2 is the complement of the number in byte 1: for 5 it should be 0xFA, and 0 breaks the
  // pair.
  misnumbered[2] = 0;
  // The misnumbered block is still told and taken in full, so the CAN after it is seen between
  // blocks, where this one byte is enough for a cancel. Any other byte there, such as the z, is
  // noise.
  EXPECT_EQ(readYmodem(misnumbered + "\x18"
                                     "z",
                       true, false),
            (std::vector<std::string>{"block 5 misnumbered", "cancel", "noise"}));
}

}  // namespace
}  // namespace dsz
