// SPDX-License-Identifier: MIT
#include "screen/prompt_input.h"

#include <gtest/gtest.h>

#include "host/sim/sim_host.h"

namespace rm {
namespace {

// Tests the line prompt at two levels: cutAnswer alone, which turns a typed line into an answer or
// refuses it, and promptInput, which echoes keys, handles editing and asks again after a refusal.
// An empty optional means refused, while an empty string is a valid answer.
struct CutCase {
  const char* line;
  std::optional<std::string> answer;
};

class PromptAnswer : public testing::TestWithParam<CutCase> {};

TEST_P(PromptAnswer, CutsTheAnswerOrRefusesTheLine) {
  EXPECT_EQ(cutAnswer(GetParam().line), GetParam().answer) << GetParam().line;
}

// An unquoted answer loses leading blanks and tabs but only spaces at its end, and a comma refuses
// the line. An opening quote keeps everything up to the closing one, or to the end of the line if
// there is none; after a closing quote only blanks may follow.
INSTANTIATE_TEST_SUITE_P(
    Lines, PromptAnswer,
    testing::Values(CutCase{"DATA.ZIP", "DATA.ZIP"}, CutCase{"  \t DATA.ZIP   ", "DATA.ZIP"},
                    CutCase{"", ""}, CutCase{"     ", ""}, CutCase{"a b", "a b"},
                    CutCase{"C:\\DL,NEW", std::nullopt}, CutCase{"abc,", std::nullopt},
                    CutCase{"\"C:\\DL,NEW\"", "C:\\DL,NEW"}, CutCase{"  \" a, b \"   ", " a, b "},
                    CutCase{"\"abc\" x", std::nullopt}, CutCase{"\"abc\",", std::nullopt},
                    CutCase{"\"unclosed, to the end  ", "unclosed, to the end  "},
                    CutCase{"\"\"", ""}, CutCase{"x\"y", "x\"y"}, CutCase{"name\t", "name\t"},
                    CutCase{"; rm -rf x", "; rm -rf x"}));

TEST(PromptInput, EchoesEditsAndMovesToTheNextLine) {
  SimHost host;
  host.console.color(15, 0);
  host.console.cls();
  host.type("ab");
  // Backspace removes the "b"; the extended key and control character 1 add nothing, so "c.zip"
  // joins onto "a".
  host.typeKeys({"\b", SimHost::extended(75), "\x01"});
  host.typeLine("c.zip");
  EXPECT_EQ(promptInput(host, "Filename"), "ac.zip");
  EXPECT_EQ(rowText(host.grid, 1).substr(0, 17), "Filename? ac.zip ");
  EXPECT_EQ(host.grid.cursorRow(), 2);
  EXPECT_EQ(host.grid.cursorCol(), 1);
  EXPECT_EQ(host.grid.at(1, 1).attr, 0x0F);
}

TEST(PromptInput, RedoesFromStartUntilTheLineHoldsOnlyTheAnswer) {
  SimHost host;
  host.typeLine("C:\\DL,NEW");
  host.typeLine("\"C:\\DL,NEW\"");
  EXPECT_EQ(promptInput(host, "Pathname"), "C:\\DL,NEW");
  EXPECT_EQ(rowText(host.grid, 1).substr(0, 20), "Pathname? C:\\DL,NEW ");
  EXPECT_EQ(rowText(host.grid, 2).substr(0, 16), "Redo from start ");
  // The refused line stays on screen and the question is asked again below the message. The echo
  // keeps the quotes that the returned answer drops.
  EXPECT_EQ(rowText(host.grid, 3).substr(0, 23), "Pathname? \"C:\\DL,NEW\"  ");
  EXPECT_EQ(host.grid.cursorRow(), 4);
}

TEST(PromptInput, BackspaceAcrossARowStartAndEscClearTheLine) {
  SimHost host;
  host.console.locate(1, 70);
  host.type(std::string(15, 'x'));  // "P? " + 15 characters runs into row 2
  // From column 73, eight characters fit on row 1 and seven go to row 2, so seven backspaces bring
  // the input back to the row boundary. Esc then has to erase "yz" on row 2 and the eight left on
  // row 1.
  host.typeKeys({"\b", "\b", "\b", "\b", "\b", "\b", "\b"});
  host.type("yz");
  host.typeKeys({"\x1b"});
  host.typeLine("ok");
  EXPECT_EQ(promptInput(host, "P"), "ok");
  EXPECT_EQ(rowText(host.grid, 1).substr(69), "P? ok      ");
  EXPECT_EQ(rowText(host.grid, 2).substr(0, 6), "      ");
}

}  // namespace
}  // namespace rm
