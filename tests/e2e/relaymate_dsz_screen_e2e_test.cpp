// SPDX-License-Identifier: MIT
// The real relaymate binary running the real dsz over a line to a real lrzsz sender, on
// terminals of 80 x 24 and 80 x 25: dsz's window is whole at both heights, and after the
// successful transfer the closing cls leaves a cleared screen whose former lines, dsz's
// result lines among them, went into the terminal's scrollback.

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "e2e/far_line.h"
#include "e2e/relaymate_home.h"
#include "e2e/vterm_session.h"

namespace rm::e2e {
namespace {

namespace fs = std::filesystem;

// dsz's window as a terminal of `rows` rows shows it: on 24 rows the blank row under the
// title's line is left out and the window ends on row 24.
bool windowWhole(const VtermSession& v, int rows) {
  const int shift = rows < 25 ? 1 : 0;
  return textAt(v, 1, 1, 1) == "╔" &&
         v.rowText(2).find("dsz  Zmodem download  COM2") != std::string::npos &&
         textAt(v, 3, 1, 1) == "╟" && textAt(v, 5 - shift, 4, 4) == "File" &&
         textAt(v, 7 - shift, 4, 5) == "Bytes" && textAt(v, 14 - shift, 4, 7) == "Message" &&
         textAt(v, 17 - shift, 1, 1) == "╟" &&
         v.rowText(24 - shift).find("Ctrl+C cancels the transfer") != std::string::npos &&
         textAt(v, 25 - shift, 1, 1) == "╚" && textAt(v, 25 - shift, 80, 1) == "╝";
}

class RelaymateDszScreenE2eTest : public ::testing::TestWithParam<int> {};

TEST_P(RelaymateDszScreenE2eTest, TheWindowIsWholeAndItsResultsStayInTheScrollback) {
  const int rows = GetParam();
  RelaymateHome home({.paramLines = standardParam(), .drivers = {}});
  std::mt19937 random(5);
  std::string bytes(32u << 20, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  home.writeFile("fetch.bin", bytes);
  FarLine far(home, {"lsz", "sz"}, {home.hostPath("fetch.bin")}, "");
  if (!far.ready()) GTEST_SKIP() << "socat and lrzsz are needed (apt-get install socat lrzsz)";

  VtermSession s(far.session(rows));
  ASSERT_TRUE(waitForScreen(s, "(B)atch")) << s.screenText();
  s.send("B");
  ASSERT_TRUE(waitForScreen(s, "(4)Zmodem Download")) << s.screenText();
  s.send("4");
  EXPECT_TRUE(s.waitFor([&](const VtermSession& v) { return windowWhole(v, rows); }, 30000))
      << s.screenText();
  EXPECT_TRUE(exitsWith(s, 0, 90000)) << s.screenText();
  EXPECT_EQ(home.readFile("DZ/fetch.bin"), bytes);

  // The closing cls: a cleared screen, and dsz's result line the last line above it.
  EXPECT_EQ(s.screenText().find_first_not_of('\n'), std::string::npos) << s.screenText();
  std::string last;
  for (const std::string& line : s.scrollback()) {
    if (!line.empty()) last = line;
  }
  EXPECT_TRUE(last.starts_with("FETCH.BIN") && last.ends_with("complete"))
      << "the last line scrolled back: " << last;
  EXPECT_NE(last.find(std::to_string(bytes.size()) + " bytes"), std::string::npos) << last;
}

INSTANTIATE_TEST_SUITE_P(Heights, RelaymateDszScreenE2eTest, ::testing::Values(24, 25),
                         [](const ::testing::TestParamInfo<int>& p) {
                           return std::to_string(p.param) + "Rows";
                         });

}  // namespace
}  // namespace rm::e2e
