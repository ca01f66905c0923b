// SPDX-License-Identifier: MIT
#pragma once
// How long a transfer waits for its far end and when it gives up on it, judged from what the
// line has shown (line_log.h) at a moment: a pure function of a few facts, so that each rule
// can be tried as a table.
//
//   - A receive whose far end has not begun waits for it as long as a user takes to pick the
//     files to send in a terminal program (`wait`, five minutes by default). lrzsz's rz greets
//     such a far end with five ZRINITs ten seconds apart and then turns to Ymodem (its "C"),
//     which a Zmodem sender started later would then talk, slowly, while dsz said Zmodem:
//     dsz runs rz afresh halfway between its last greeting and its turn, so that the receive
//     stays Zmodem. lrzsz's rb gives up after ten of its "C"s, and is run afresh too.
//   - A far end that has begun and then falls silent is given up on after `silence`, as
//     before (by the receive's own watch, staging.h); so is a far sender that keeps opening
//     the session (ZRQINIT) without offering a file.
//   - A Ymodem send whose receiver answered and then fell silent is given up on after
//     `silence` (lrzsz's sb would send its block again once a minute, ten times), as lrzsz's
//     sz gives up on its own.

#include <string>

#include "dsz/command_line.h"
#include "dsz/line_log.h"

namespace dsz {

struct GuardLimits {
  double wait = 300;    // seconds a receive waits for a far end that has not begun
  double silence = 60;  // seconds a far end that has begun may go without being of use
};

// What the run's watch does now.
enum class GuardCall {
  goOn,
  rerun,  // lrzsz's program is ended quietly and run again: the far end has not begun
  stop,   // the transfer ends, for the reason given
};

enum class GuardReason {
  none,
  farNeverBegan,
  lineLostWaiting,
  openingsWithoutFile,
  receiverSilent
};

struct GuardVerdict {
  GuardCall call = GuardCall::goOn;
  GuardReason why = GuardReason::none;
};

// The moment judged: the transfer, the time, when its first program began, the line so far.
struct GuardMoment {
  Direction direction = Direction::receive;
  Protocol protocol = Protocol::zmodem;
  double now = 0;
  double waitingSince = 0;
  LineSummary line;
};

// While lrzsz's program runs.
GuardVerdict judgeRun(const GuardMoment& m, const GuardLimits& limits);

// Once lrzsz's program has ended by itself, on a line that is still there or (`lineGone`) has
// hung up: run it again (the far end has not begun, and the wait allows), or end for a reason
// of dsz's own to be told; goOn where its end tells itself.
GuardVerdict judgeEnd(const GuardMoment& m, const GuardLimits& limits, bool lineGone = false);

// dsz's closing line for a reason (CP437), "" for none.
std::string guardLine(GuardReason why, const GuardLimits& limits);

}  // namespace dsz
