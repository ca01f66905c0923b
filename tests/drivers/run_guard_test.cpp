// SPDX-License-Identifier: MIT
// How long a transfer waits for its far end, and when it runs lrzsz afresh or gives up, judged
// from what the line has shown at a moment.

#include "dsz/run_guard.h"

#include <gtest/gtest.h>

#include <string>

namespace dsz {
namespace {

// Limits of 300 seconds' wait and 60 of silence.
const GuardLimits kLimits{300, 60};

// One moment of a transfer and the verdict expected for it. The tables fill it by position, so a
// new or moved field has to keep the order of the existing rows; lineGone comes last with a
// default, so that only the row that needs it names it.
struct GuardCase {
  const char* what;
  Direction direction;
  Protocol protocol;
  // In seconds, on the same clock as the times in `line`. The tests hand over 0 beside it for each
  // case, so the 300 second wait is over at 300.
  double now;
  LineSummary line;
  GuardCall call;
  // The rows give a reason with stop alone; goOn and rerun come with none.
  GuardReason why;
  bool lineGone = false;  // lrzsz ended as the line hung up
};

// The line as a case sets it: defaults but for the fields given.
LineSummary line(void (*set)(LineSummary&)) {
  // Whatever a case leaves unset keeps the default of LineSummary, so a change of those defaults
  // changes what the cases mean. `set` is a plain function pointer: a lambda passed here cannot
  // capture.
  LineSummary s;
  set(s);
  return s;
}

// rz's fifth greeting at 40, ten seconds after its fourth.
void fifthGreeting(LineSummary& s) {
  s.greetings = 5;
  s.lastGreetingAt = 40;
  // Half of this gap after the last greeting is the turning point: 40 + 10 / 2 = 45, hence goOn at
  // 44.9 and rerun at 45.
  s.greetingGap = 10;
}

// Cases for judgeRun, with lrzsz still at work. Many come in pairs just before and just at a
// limit, so moving a time by a fraction can empty a case of its point.
const GuardCase kRunning[] = {
    {"a receive waits for a far end that has not begun", Direction::receive, Protocol::zmodem, 30,
     line([](LineSummary& s) {
       // Half a gap has passed here too (20 + 5 = 25, and it is 30), so it is the count of three
       // that keeps the receive waiting.
       s.greetings = 3;
       s.lastGreetingAt = 20;
       s.greetingGap = 10;
     }),
     GuardCall::goOn, GuardReason::none},
    {"rz has greeted five times: not yet halfway to its turn", Direction::receive, Protocol::zmodem,
     44.9, line(fifthGreeting), GuardCall::goOn, GuardReason::none},
    {"rz has greeted five times and is halfway to its turn to Ymodem", Direction::receive,
     Protocol::zmodem, 45, line(fifthGreeting), GuardCall::rerun, GuardReason::none},
    {"rz already asked for Ymodem", Direction::receive, Protocol::zmodem, 51,
     line([](LineSummary& s) { s.askedYmodemAt = 51; }), GuardCall::rerun, GuardReason::none},
    {"rz with short timeouts is judged by its own pace", Direction::receive, Protocol::zmodem, 4.5,
     line([](LineSummary& s) {
       s.greetings = 5;
       s.lastGreetingAt = 4;
       // The same rule at a tenth of the pace: 4 + 1 / 2 = 4.5.
       s.greetingGap = 1;
     }),
     GuardCall::rerun, GuardReason::none},
    {"rb is never run afresh while it asks", Direction::receive, Protocol::ymodem, 299,
     line([](LineSummary&) {}), GuardCall::goOn, GuardReason::none},
    {"the wait is over", Direction::receive, Protocol::zmodem, 300, line(fifthGreeting),
     GuardCall::stop, GuardReason::farNeverBegan},
    {"the wait is over for rb too", Direction::receive, Protocol::ymodem, 300,
     line([](LineSummary&) {}), GuardCall::stop, GuardReason::farNeverBegan},
    {"a far sender that keeps opening the session, for less than the limit", Direction::receive,
     Protocol::zmodem, 69, line([](LineSummary& s) {
       s.farFirstFrameAt = 10;
       s.farLastAt = 68;
       // 69 - 10 = 59 seconds of openings, one short of the limit of 60.
       s.openingsSince = 10;
       s.openings = 58;
     }),
     GuardCall::goOn, GuardReason::none},
    {"a far sender that keeps opening the session, for the limit", Direction::receive,
     Protocol::zmodem, 70, line([](LineSummary& s) {
       s.farFirstFrameAt = 10;
       s.farLastAt = 69;
       // 70 - 10 = 60 reaches the limit, though the far end was heard a second ago: the openings
       // are timed from the first, not the silence from the last.
       s.openingsSince = 10;
       s.openings = 59;
     }),
     GuardCall::stop, GuardReason::openingsWithoutFile},
    {"one opening and then silence is the receive's own watch's to judge", Direction::receive,
     Protocol::zmodem, 500, line([](LineSummary& s) {
       s.farFirstFrameAt = 10;
       s.farLastAt = 10;
       s.openingsSince = 10;
       // A single opening does not count as repeating, even 490 seconds on, and as the far end has
       // begun, the 300 second wait no longer applies.
       s.openings = 1;
     }),
     GuardCall::goOn, GuardReason::none},
    {"rz turned to Ymodem and the far end says nothing more", Direction::receive, Protocol::zmodem,
     21, line([](LineSummary& s) {
       s.farFirstFrameAt = 10;
       // Last heard at 19, before the turn at 20, so nothing has answered the request for Ymodem.
       s.farLastAt = 19;
       s.askedYmodemAt = 20;
     }),
     GuardCall::rerun, GuardReason::none},
    {"rz turned to Ymodem and the far end answers in it", Direction::receive, Protocol::zmodem, 21,
     line([](LineSummary& s) {
       s.farFirstFrameAt = 10;
       // Just after the turn at 20, which is enough to let rz go on.
       s.farLastAt = 20.1;
       s.askedYmodemAt = 20;
     }),
     GuardCall::goOn, GuardReason::none},
    {"a Ymodem receiver that answered and fell silent", Direction::send, Protocol::ymodem, 62,
     line([](LineSummary& s) {
       s.farFirstFrameAt = 0;
       s.farLastAt = 1;
       // The silence counts from the later of the two times: 62 - 2 = 60, the limit.
       s.senderMovedAt = 2;
     }),
     GuardCall::stop, GuardReason::receiverSilent},
    {"a Ymodem receiver silent while the blocks go", Direction::send, Protocol::ymodem, 62,
     line([](LineSummary& s) {
       s.farFirstFrameAt = 0;
       s.farLastAt = 1;
       // The receiver has been silent for 61 seconds, but the sender moved half a second ago.
       s.senderMovedAt = 61.5;
     }),
     GuardCall::goOn, GuardReason::none},
    {"a Ymodem receiver that never answered: sb gives up by itself", Direction::send,
     Protocol::ymodem, 1000, line([](LineSummary&) {}), GuardCall::goOn, GuardReason::none},
    {"a Zmodem receiver fallen silent: sz gives up by itself", Direction::send, Protocol::zmodem,
     1000, line([](LineSummary& s) {
       s.farFirstFrameAt = 0;
       s.farLastAt = 1;
     }),
     GuardCall::goOn, GuardReason::none},
};

// Cases for judgeEnd, once lrzsz is no longer running. Here goOn means that the guard adds no
// verdict of its own, and rerun that lrzsz is started again.
const GuardCase kEnded[] = {
    {"rb gave up on a far end that has not begun", Direction::receive, Protocol::ymodem, 110,
     line([](LineSummary&) {}), GuardCall::rerun, GuardReason::none},
    {"and the wait is over", Direction::receive, Protocol::ymodem, 300, line([](LineSummary&) {}),
     GuardCall::stop, GuardReason::farNeverBegan},
    {"it ended as the line hung up: nothing is run again", Direction::receive, Protocol::zmodem, 20,
     line([](LineSummary&) {}), GuardCall::stop, GuardReason::lineLostWaiting, true},
    {"rz gave up on a far sender that only opened the session", Direction::receive,
     Protocol::zmodem, 40, line([](LineSummary& s) {
       s.farFirstFrameAt = 1;
       s.openingsSince = 1;
       // Only 39 seconds of openings, under the limit of 60, yet it stops: with rz ended there is
       // nothing left to wait for.
       s.openings = 12;
     }),
     GuardCall::stop, GuardReason::openingsWithoutFile},
    {"a receive that ended after its files tells its end itself", Direction::receive,
     Protocol::zmodem, 40, line([](LineSummary& s) {
       s.farFirstFrameAt = 1;
       // Files came over, so the openings rule and the wait do not apply.
       s.files = 2;
     }),
     GuardCall::goOn, GuardReason::none},
    {"a send tells its end itself", Direction::send, Protocol::zmodem, 40,
     line([](LineSummary&) {}), GuardCall::goOn, GuardReason::none},
};

void check(const GuardCase& c, GuardVerdict v) {
  // Names the failing row, as all rows share the two checks below.
  SCOPED_TRACE(c.what);
  EXPECT_EQ(v.call, c.call);
  EXPECT_EQ(v.why, c.why);
}

TEST(RunGuardTest, WhileLrzszRuns) {
  for (const GuardCase& c : kRunning) {
    check(c, judgeRun({c.direction, c.protocol, c.now, 0, c.line}, kLimits));
  }
}

TEST(RunGuardTest, OnceLrzszEndedByItself) {
  for (const GuardCase& c : kEnded) {
    // Only this call reads lineGone; setting it in a row of kRunning would change nothing.
    check(c, judgeEnd({c.direction, c.protocol, c.now, 0, c.line}, kLimits, c.lineGone));
  }
}

TEST(RunGuardTest, EachReasonHasItsLine) {
  EXPECT_EQ(guardLine(GuardReason::farNeverBegan, kLimits),
            "dsz: the far end did not begin to send within 5 minutes; nothing was received.");
  // A wait of 300 is told as minutes and one of 8 as seconds, so both forms are checked.
  EXPECT_EQ(guardLine(GuardReason::farNeverBegan, {8, 60}),
            "dsz: the far end did not begin to send within 8 seconds; nothing was received.");
  EXPECT_EQ(guardLine(GuardReason::lineLostWaiting, kLimits),
            "dsz: the line was lost before the far end began to send; nothing was received.");
  // The silence limit, unlike the wait, is told in seconds even at a full minute.
  EXPECT_EQ(guardLine(GuardReason::receiverSilent, kLimits),
            "dsz: the receiver answered nothing for 60 seconds; transfer cancelled.");
  EXPECT_EQ(guardLine(GuardReason::openingsWithoutFile, kLimits),
            "dsz: the far end kept opening the transfer (ZRQINIT) but offered no file; transfer "
            "cancelled.");
  EXPECT_EQ(guardLine(GuardReason::none, kLimits), "");
}

}  // namespace
}  // namespace dsz
