// SPDX-License-Identifier: MIT
#include "dsz/run_guard.h"

#include <algorithm>
#include <cmath>

namespace dsz {

namespace {

// lrzsz's rz greets a far end that has not begun this many times (ten seconds apart, unless its
// timeout is set otherwise), and then turns to Ymodem. It is run afresh halfway through its
// wait after the last greeting.
constexpr int kRzGreetings = 5;
// After rz asked for Ymodem, a far end that sends nothing for this long is no Ymodem sender:
// rz is run afresh to stay Zmodem.
constexpr double kYmodemAnswerSeconds = 1;

// True when the far end has sent a frame (or answered a sender).
bool began(const LineSummary& line) { return line.farFirstFrameAt >= 0; }

// True when rz is about to turn to Ymodem, or has, on a far end that has not begun.
bool rzTurning(const LineSummary& line, double now) {
  if (line.askedYmodemAt >= 0) return true;
  return line.greetings >= kRzGreetings && now - line.lastGreetingAt >= line.greetingGap / 2;
}

// True when the far sender has kept opening the session without offering a file for `span`.
bool openingsOnly(const LineSummary& line, double now, double span) {
  return line.openingsSince >= 0 && line.openings >= 2 && now - line.openingsSince >= span;
}

// "5 minutes", "90 seconds".
std::string spanText(double seconds) {
  const auto whole = static_cast<long long>(std::llround(seconds));
  if (whole >= 120 && whole % 60 == 0) return std::to_string(whole / 60) + " minutes";
  return std::to_string(whole) + (whole == 1 ? " second" : " seconds");
}

}  // namespace

GuardVerdict judgeRun(const GuardMoment& m, const GuardLimits& limits) {
  const LineSummary& line = m.line;
  if (m.direction == Direction::send) {
    // Zmodem's sz gives up on a silent receiver by itself; Ymodem's sb would wait ten minutes.
    if (m.protocol == Protocol::ymodem && began(line) &&
        m.now - std::max(line.farLastAt, line.senderMovedAt) >= limits.silence) {
      return {GuardCall::stop, GuardReason::receiverSilent};
    }
    return {};
  }
  if (!began(line)) {
    if (m.now - m.waitingSince >= limits.wait) return {GuardCall::stop, GuardReason::farNeverBegan};
    if (m.protocol == Protocol::zmodem && rzTurning(line, m.now)) return {GuardCall::rerun};
    return {};
  }
  if (m.protocol != Protocol::zmodem) return {};
  if (openingsOnly(line, m.now, limits.silence)) {
    return {GuardCall::stop, GuardReason::openingsWithoutFile};
  }
  // rz turned to Ymodem on a far end that opened the session but sends nothing more: no
  // Ymodem sender answers it, so it is run afresh, in Zmodem.
  if (line.askedYmodemAt >= 0 && line.files == 0 && line.farLastAt < line.askedYmodemAt &&
      m.now - line.askedYmodemAt >= kYmodemAnswerSeconds) {
    return {GuardCall::rerun};
  }
  return {};
}

GuardVerdict judgeEnd(const GuardMoment& m, const GuardLimits& limits, bool lineGone) {
  if (m.direction == Direction::send) return {};
  if (!began(m.line)) {
    if (lineGone) return {GuardCall::stop, GuardReason::lineLostWaiting};
    if (m.now - m.waitingSince < limits.wait) return {GuardCall::rerun};
    return {GuardCall::stop, GuardReason::farNeverBegan};
  }
  // lrzsz gave up by itself on a far sender that kept opening the session.
  if (m.line.files == 0 && m.line.openings >= 2) {
    return {GuardCall::stop, GuardReason::openingsWithoutFile};
  }
  return {};
}

std::string guardLine(GuardReason why, const GuardLimits& limits) {
  switch (why) {
    case GuardReason::none:
      return "";
    case GuardReason::farNeverBegan:
      return "dsz: the far end did not begin to send within " + spanText(limits.wait) +
             "; nothing was received.";
    case GuardReason::lineLostWaiting:
      return "dsz: the line was lost before the far end began to send; nothing was received.";
    case GuardReason::openingsWithoutFile:
      return "dsz: the far end kept opening the transfer (ZRQINIT) but offered no file; transfer "
             "cancelled.";
    case GuardReason::receiverSilent:
      return "dsz: the receiver answered nothing for " + spanText(limits.silence) +
             "; transfer cancelled.";
  }
  return "";
}

}  // namespace dsz
