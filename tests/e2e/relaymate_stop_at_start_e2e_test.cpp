// SPDX-License-Identifier: MIT
// A stop typed the moment a driver starts: the real relaymate binary in a pseudo-terminal (as
// the leader of its own session, so nobody could continue it), Ctrl+Z sent 0.1 to 2 ms after
// the protocol key. Whether the stop reaches Relaymate, the child before its exec, or the
// driver, the driver must run, and SIGTERM must still end the run.

#include <signal.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "e2e/relaymate_home.h"
#include "e2e/vterm_session.h"

namespace rm::e2e {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kRuns = 100;
constexpr int kShards = 4;  // run side by side by ctest
constexpr double kFirstGapMs = 0.1;
constexpr double kLastGapMs = 2.0;
// How long Relaymate and its driver may take to be gone after SIGTERM.
constexpr int kGoneWithinMs = 6000;

// Waits `ms` milliseconds without sleeping, as a sleep this short is not kept to.
void spinFor(double ms) {
  const auto until = Clock::now() + std::chrono::duration<double, std::milli>(ms);
  while (Clock::now() < until) {
  }
}

class RelaymateStopAtStartE2eTest : public ::testing::TestWithParam<int> {};

TEST_P(RelaymateStopAtStartE2eTest, TheDriverStillRunsAndSigtermStillEndsTheRun) {
  RelaymateHome home({.paramLines = standardParam()});
  for (int run = GetParam(); run < kRuns; run += kShards) {
    const double gapMs = kFirstGapMs + (kLastGapMs - kFirstGapMs) * run / (kRuns - 1);
    SCOPED_TRACE("run " + std::to_string(run) + ", stop " + std::to_string(gapMs) +
                 " ms after the key");
    const std::size_t recordsBefore = home.records().size();
    VtermSession s(home.session({{"RECORD_WAIT", "1"}}));
    ASSERT_TRUE(waitForMainMenu(s)) << s.screenText();
    s.send("B");
    ASSERT_TRUE(s.waitForText(6, "Batch Transfer")) << s.screenText();
    s.send("0");  // the Lynx download: lynx runs at once
    spinFor(gapMs);
    s.send("\x1a");
    ASSERT_TRUE(waitForRecords(s, home, recordsBefore + 1))
        << "the driver never ran: Relaymate hangs\n"
        << s.screenText();

    const auto endedAt = Clock::now();
    s.signal(SIGTERM);
    const auto status = s.waitExit(kGoneWithinMs);
    ASSERT_TRUE(status.has_value()) << "still running " << kGoneWithinMs << " ms after SIGTERM";
    EXPECT_LT(Clock::now() - endedAt, std::chrono::milliseconds(kGoneWithinMs));
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGTERM) << *status;
  }
}

INSTANTIATE_TEST_SUITE_P(Shards, RelaymateStopAtStartE2eTest, ::testing::Range(0, kShards));

}  // namespace
}  // namespace rm::e2e
