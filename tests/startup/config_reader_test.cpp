// SPDX-License-Identifier: MIT
#include "startup/config_reader.h"

#include <gtest/gtest.h>

#include <random>

namespace rm {
namespace {

// Checks how parseConfigItems cuts raw bytes into items. A table pairs each input with the exact
// items it must give, and two further tests go beyond it with very long items and with
// pseudo-random bytes. Each call asks for at most 8 items.
struct CutCase {
  const char* name;
  std::string bytes;
  std::vector<std::string> items;
};

class ConfigItems : public testing::TestWithParam<CutCase> {};

TEST_P(ConfigItems, CutsItemsByTheRules) {
  const auto& c = GetParam();
  EXPECT_EQ(parseConfigItems(c.bytes, 8), c.items);
}

using namespace std::string_literals;

// In BareLineFeedsSwallowOneCr the two line feeds after "a" vanish and take the CR behind them
// along, so "b" joins "a" and only the next CR ends the item. NulBytesDropped needs the s suffix:
// as a plain literal the input would stop at its first NUL and be just "Y".
INSTANTIATE_TEST_SUITE_P(
    Cases, ConfigItems,
    testing::Values(
        CutCase{"CrLfLines", "2\r\nC:\\RM\r\n\r\nYES  \r\n", {"2", "C:\\RM", "", "YES"}},
        CutCase{"BareCrEndsItem", "a\rb\r", {"a", "b"}},
        CutCase{"CommaSeparates", "C:\\DL,NEW\r\n", {"C:\\DL", "NEW"}},
        CutCase{"QuotedKeepsCommaAndBlanks", "\" C:\\DL,NEW \"\r\nx\r\n", {" C:\\DL,NEW ", "x"}},
        CutCase{"QuotedKeepsLineEnds", "\"a\r\nb\"\r\nc", {"a\r\nb", "c"}},
        CutCase{"BlanksAfterQuoteThenComma", "\"a\"   ,b", {"a", "b"}},
        CutCase{"TextAfterQuoteBeginsNextItem", "\"a\"b,c", {"a", "b", "c"}},
        CutCase{"UnclosedQuoteRunsToEnd", "\"abc,\r\ndef", {"abc,\r\ndef"}},
        CutCase{"LeadingBlanksSkipped", "   a\r\n  \"b\"\r\n", {"a", "b"}},
        CutCase{"BareLineFeedsJoinItems", "one\ntwo\nthree\n", {"onetwothree"}},
        CutCase{"BareLineFeedsSwallowOneCr", "a\n\n\rb\r\nc", {"ab", "c"}},
        CutCase{"LfAfterCrBelongsToLineEnd", "a\r\n\nb\r", {"a", "b"}},
        CutCase{"NulBytesDropped", "Y\0E\0S\r\n\0\0"s, {"YES"}},
        CutCase{"EmptyBetweenCommas", "a,,b", {"a", "", "b"}},
        CutCase{"EndOfFileEndsItem", "a\r\nb", {"a", "b"}},
        CutCase{"NothingAfterLastLineEnd", "a\r\n", {"a"}},
        CutCase{"TrailingCommaAtEnd", "a,", {"a"}},
        CutCase{"TextAfterEighthIgnored",
                "1,2,3,4,5,6,7,8,9,10",
                {"1", "2", "3", "4", "5", "6", "7", "8"}},
        CutCase{"TabsAreText", "\ta\t\r\n", {"\ta\t"}}),
    [](const testing::TestParamInfo<CutCase>& caseInfo) {
      // GoogleTest builds the test name from this text, so each name must be unique in the table
      // and free of blanks and punctuation.
      return std::string(caseInfo.param.name);
    });

TEST(ConfigItems, HasNoLengthLimit) {
  const std::string big(3 << 20, 'x');
  // One item is plain and one quoted, 3,145,728 bytes each, so both ways of reading an item are
  // held to having no limit.
  const auto items = parseConfigItems(big + "\r\n\"" + big + "\"\r\n", 8);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].size(), big.size());
  EXPECT_EQ(items[1].size(), big.size());
}

// Any bytes at all: the reader never crashes, never returns more than asked, and an item never
// holds a NUL byte or more bytes than the file.
TEST(ConfigItems, RandomBytesNeverBreakTheReader) {
  // The fixed seed gives the same inputs on each run, so a failure can be repeated.
  std::mt19937 rng(1234);
  const std::string alphabet = "\r\n\" ,ab\0\t\xff"s;
  for (int round = 0; round < 3000; ++round) {
    std::string bytes(rng() % 200, ' ');
    for (char& c : bytes) {
      // About one byte in four may have any value; the rest come from the characters the cutting
      // rules treat specially, so that quotes, commas and line ends meet often.
      c = rng() % 4 == 0 ? static_cast<char>(rng() % 256) : alphabet[rng() % alphabet.size()];
    }
    const auto items = parseConfigItems(bytes, 8);
    ASSERT_LE(items.size(), 8u);
    for (const auto& item : items) {
      ASSERT_LE(item.size(), bytes.size());
      ASSERT_EQ(item.find('\0'), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace rm
