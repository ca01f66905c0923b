// SPDX-License-Identifier: MIT
#include "dsz/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace dsz {
namespace {

// A command line and what dsz makes of it: a transfer, a reply, or a refusal.
struct LineCase {
  std::vector<std::string> words;
  enum { transfer, reply, refused } outcome;
  const char* found;  // the reply's or the refusal's text holds this ("" for a transfer)
};

class DszCommandLine : public testing::TestWithParam<LineCase> {};

TEST_P(DszCommandLine, IsTakenAnsweredOrRefused) {
  const LineCase& c = GetParam();
  const ParseResult r = parseDszCommand(c.words);
  EXPECT_EQ(r.command.has_value(), c.outcome == LineCase::transfer);
  EXPECT_EQ(r.reply.has_value(), c.outcome == LineCase::reply);
  if (c.outcome == LineCase::reply) {
    EXPECT_NE(r.reply->find(c.found), std::string::npos) << *r.reply;
    EXPECT_EQ(r.reply->back(), '\n');
  }
  if (c.outcome == LineCase::refused) {
    EXPECT_NE(r.error.find(c.found), std::string::npos) << r.error;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Lines, DszCommandLine,
    testing::Values(
        LineCase{{"port", "2", "sz", "@C:\\RM\\relmat.lst"}, LineCase::transfer, ""},
        LineCase{{"PORT", "1", "RZ", "-R", "C:\\DZ"}, LineCase::transfer, ""},
        LineCase{{"port", "4", "rb", "-g"}, LineCase::transfer, ""},
        LineCase{{"--help"}, LineCase::reply, "Exit status:"},
        LineCase{{"--version"}, LineCase::reply, "dsz (relaymate) "},
        // The answers stand alone: with anything else they are no transfer.
        LineCase{{"--help", "port", "2"}, LineCase::refused, "\"port N\" first"},
        LineCase{{"port", "2", "sz", "--help"}, LineCase::refused, "\"--help\" is not taken"},
        LineCase{{"port", "5", "sz", "A"}, LineCase::refused, "1 to 4"},
        LineCase{{"port", "2", "rz", "-g"}, LineCase::refused, "\"-g\" is not taken by rz"},
        LineCase{{"port", "2", "rz", "-m", "-r"}, LineCase::refused, "\"-r\" is not taken"},
        LineCase{{"port", "2", "rb", "A", "B"}, LineCase::refused, "one receive directory"}));

// The help names every exit status dsz ends with, and the usage that a refused line gets.
TEST(DszHelp, HoldsTheUsageAndEveryExitStatus) {
  const std::string help = dszHelp();
  EXPECT_EQ(help.rfind(dszUsage(), 0), 0u);
  for (const char* status : {"\n  0 ", "\n  1 ", "\n  2 ", "\n  3 ", "\n  128 + N "}) {
    EXPECT_NE(help.find(status), std::string::npos) << status;
  }
  for (const char* variable :
       {"RELAYMATE_COMn", "RELAYMATE_DRIVES", "DSZLOG", "RELAYMATE_DSZ_SILENCE"}) {
    EXPECT_NE(help.find(variable), std::string::npos) << variable;
  }
}

}  // namespace
}  // namespace dsz
