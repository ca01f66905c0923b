// SPDX-License-Identifier: MIT
// The order a person reads host names in: pairs in their order, and sorts by the eight-byte
// prefixes with the whole comparison on ties agreeing with the whole comparison alone.

#include "host/disk/natural_order.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace rm {
namespace {

TEST(NaturalOrder, PairsComeInTheOrderAPersonReadsThem) {
  struct Pair {
    const char* what;
    std::string first;
    std::string second;
  };
  const Pair pairs[] = {
      {"numbers by value", "extra file number 9.txt", "extra file number 10.txt"},
      {"long numbers by value", "f99999999999999999999", "f100000000000000000000"},
      {"a number after a shorter text", "file", "file1"},
      {"letters ignoring case", "apple.txt", "Banana.txt"},
      {"capitals in the middle", "readme2", "README10"},
      {"case twins: the name's own bytes decide", "README", "readme"},
      {"the same number with leading zeros", "a01.txt", "a1.txt"},
      {"zero before one", "a000", "a1"},
      {"a dot before a number", "a.txt", "a1.txt"},
      {"a number before a letter", "a1", "aa"},
      {"a blank before a number", "file 2", "file2"},
      {"numbers at the start", "2 notes", "10 notes"},
      {"numbers that share their first digits", "a12x", "a123"},
      {"numbers that part after their first digit", "a19", "a109"},
      {"a capital right where the names part",
       "x\xc3\x89"
       "a",
       "x\xc3\xa9"
       "b"},
      {"Latin-1 capitals folded", "\xc3\xa9t\xc3\xa9 b", "\xc3\x89T\xc3\x89 c"},
      {"the multiplication sign is no capital", "\xc3\x97", "\xc3\xb7"},
      {"other UTF-8 by code point", "z", "\xce\xb1"},
  };
  for (const Pair& p : pairs) {
    SCOPED_TRACE(p.what);
    EXPECT_LT(compareNaturally(p.first, p.second), 0);
    EXPECT_GT(compareNaturally(p.second, p.first), 0);
    EXPECT_EQ(compareNaturally(p.first, p.first), 0);
  }
}

TEST(NaturalOrder, PrefixesNeverContradictTheWholeComparison) {
  // Names made of few characters, so that prefixes often tie and numbers often meet.
  const std::string alphabet = "aA0019. zZ";
  std::mt19937 rng(7);
  std::vector<std::string> names;
  for (int i = 0; i < 4000; ++i) {
    std::string n;
    const int length = 1 + static_cast<int>(rng() % 14);
    for (int k = 0; k < length; ++k) n += alphabet[rng() % alphabet.size()];
    names.push_back(n);
  }
  std::vector<std::string> whole = names;
  std::sort(whole.begin(), whole.end(),
            [](const std::string& a, const std::string& b) { return compareNaturally(a, b) < 0; });
  std::vector<std::string> byPrefix = names;
  std::sort(byPrefix.begin(), byPrefix.end(), [](const std::string& a, const std::string& b) {
    const std::uint64_t pa = naturalPrefix(a);
    const std::uint64_t pb = naturalPrefix(b);
    return pa != pb ? pa < pb : compareNaturally(a, b) < 0;
  });
  EXPECT_EQ(byPrefix, whole);
  // A numbered name's number lies within its prefix: no two of them tie there.
  EXPECT_LT(naturalPrefix("f0000009.dat"), naturalPrefix("f0000010.dat"));
  EXPECT_LT(naturalPrefix("f999999.dat"), naturalPrefix("f1000000.dat"));
}

}  // namespace
}  // namespace rm
