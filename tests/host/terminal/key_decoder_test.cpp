// SPDX-License-Identifier: MIT
// The key decoder: byte strings and the keys and mouse events they must give, whole and one
// byte at a time; the lone Esc; fuzzing with random input.

#include "host/terminal/key_decoder.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace rm {
namespace {

// The tests feed byte strings to a decoder, collect the events it queues and compare them with
// expected ones. The short builders here make the expected events, and both sides are turned into
// text by describe before they are compared. Time matters because an Esc may be a key of its own
// or the start of a sequence, so Fixture gives the decoder a clock that moves only when a test
// moves it. Work therefore runs in the order feed, advance the clock, expire, drain. The table
// covers the mappings, and the tests after it cover the delays, reset and noise.
InputEvent K(std::string key) { return {InputEvent::Kind::Key, std::move(key), {}}; }
// An extended key is two characters, NUL and then the scan code, so X(72) is cursor up. The braces
// build the string character by character; a C string would end at the NUL.
InputEvent X(int scan) { return K(std::string{'\0', static_cast<char>(scan)}); }
// Buttons are a bit mask: 1 left, 2 right, 4 middle. Right and middle held together give 6.
InputEvent M(int col, int row, int buttons) {
  return {InputEvent::Kind::Mouse, "", MouseEvent{col, row, buttons}};
}
// A wheel notch at a cell, the buttons held staying as they are.
InputEvent W(int col, int row, int buttons, int wheel) {
  // Wheel is -1 for a notch up and 1 for a notch down.
  return {InputEvent::Kind::Mouse, "", MouseEvent{col, row, buttons, wheel}};
}

// Text makes a failed comparison readable: X(72) then K("a") becomes "scan72 char97 ".
std::string describe(const std::vector<InputEvent>& events) {
  std::string s;
  for (const auto& e : events) {
    if (e.kind == InputEvent::Kind::Mouse) {
      s += "mouse(" + std::to_string(e.mouse.col) + "," + std::to_string(e.mouse.row) + "," +
           std::to_string(e.mouse.buttons) + "," + std::to_string(e.mouse.wheel) + ") ";
    } else if (e.key.size() == 2 && e.key[0] == '\0') {
      // Without the cast to unsigned char, scan code 133 (F11) would print as -123 where char is
      // signed.
      s += "scan" + std::to_string(static_cast<unsigned char>(e.key[1])) + " ";
    } else {
      for (char c : e.key) s += "char" + std::to_string(static_cast<unsigned char>(c)) + " ";
    }
  }
  return s;
}

// A decoder on a clock the test moves.
struct Fixture {
  double now = 100.0;
  // The lambda reads `now` through `this`, so a Fixture has to stay where it was built; in a copy
  // the decoder would still read the first one's clock.
  KeyDecoder decoder{[this] { return now; }};
  std::vector<InputEvent> drain() {
    std::vector<InputEvent> out;
    while (decoder.hasEvent()) out.push_back(decoder.nextEvent());
    return out;
  }
  // Everything settles once a second has passed.
  std::vector<InputEvent> settle() {
    // One second is well beyond both the Esc delay, at most 0.05 s, and the 0.6 s after which an
    // unfinished sequence is given up in a test below.
    now += 1.0;
    decoder.expire();
    return drain();
  }
};

struct Case {
  const char* what;
  // A std::string made from a literal stops at the first NUL, which is why the NUL row uses the
  // count constructor.
  std::string bytes;
  std::vector<InputEvent> events;
};

const std::vector<Case>& cases() {
  // Some literals are split because a hex escape takes every hex digit after it: "\x1ba" would be
  // one escape, not Esc and a. In X10 reports each value is sent plus 32: in "\x1b[M !!" the blank
  // is button code 0 and each "!" is 33, so column 1, row 1. In the other form the codes add up:
  // 81 is 64 for the wheel, 16 for a modifier and 1 for down.
  static const std::vector<Case> kCases = {
      {"printable", "aZ~", {K("a"), K("Z"), K("~")}},
      {"CR and LF are Enter", "\r\n", {K("\r"), K("\r")}},
      {"DEL and ^H are Backspace", std::string("\x7f\x08"), {K("\b"), K("\b")}},
      {"Tab", "\t", {K("\t")}},
      {"Ctrl+C and Ctrl+Z are plain keys", "\x03\x1a", {K("\x03"), K("\x1a")}},
      {"NUL is Ctrl+@", std::string(1, '\0'), {X(3)}},
      {"cursor keys, normal", "\x1b[A\x1b[B\x1b[C\x1b[D", {X(72), X(80), X(77), X(75)}},
      {"cursor keys, application", "\x1bOA\x1bOB\x1bOC\x1bOD", {X(72), X(80), X(77), X(75)}},
      {"modified cursor keys", "\x1b[1;5A\x1b[1;2B\x1b[1;3C\x1bO5D", {X(72), X(80), X(77), X(75)}},
      {"Home forms", "\x1b[1~\x1b[H\x1bOH\x1b[7~\x1b[1;5H", {X(71), X(71), X(71), X(71), X(71)}},
      {"End forms", "\x1b[4~\x1b[F\x1bOF\x1b[8~", {X(79), X(79), X(79), X(79)}},
      {"Ins Del PgUp PgDn", "\x1b[2~\x1b[3~\x1b[5~\x1b[6~", {X(82), X(83), X(73), X(81)}},
      {"modified editing keys", "\x1b[3;5~\x1b[5;2~\x1b[7^\x1b[8$", {X(83), X(73), X(71), X(79)}},
      {"F1-F4, vt100 form", "\x1bOP\x1bOQ\x1bOR\x1bOS", {X(59), X(60), X(61), X(62)}},
      {"F1-F5, vt220 form",
       "\x1b[11~\x1b[12~\x1b[13~\x1b[14~\x1b[15~",
       {X(59), X(60), X(61), X(62), X(63)}},
      {"F6-F12",
       "\x1b[17~\x1b[18~\x1b[19~\x1b[20~\x1b[21~\x1b[23~\x1b[24~",
       {X(64), X(65), X(66), X(67), X(68), X(133), X(134)}},
      {"modified and Linux console function keys",
       "\x1b[1;2P\x1b[15;5~\x1b[[A\x1b[[E",
       {X(59), X(63), X(59), X(63)}},
      {"Alt letters, either case",
       "\x1bq\x1bQ\x1bp\x1b"
       "a\x1bl\x1bz\x1bM",
       {X(16), X(16), X(25), X(30), X(38), X(44), X(50)}},
      {"Alt digits",
       "\x1b"
       "1\x1b"
       "9\x1b"
       "0",
       {X(120), X(128), X(129)}},
      {"Alt with a key the PC has no code for", "\x1b;\x1b\r", {}},
      {"lone Esc after the delay", "\x1b", {K("\x1b")}},
      {"Esc Esc is one Esc", "\x1b\x1b", {K("\x1b")}},
      {"Esc O alone is Alt+O", "\x1bO", {X(24)}},
      {"Esc [ alone is nothing", "\x1b[", {}},
      {"UTF-8 to CP437",
       "\xc3\xa9\xe2\x95\x94\xe2\x98\xba\xc2\xa0",
       {K("\x82"), K("\xc9"), K("\x01"), K("\xff")}},
      {"characters CP437 lacks are dropped",
       "a\xe2\x82\xac\xf0\x9f\x98\x80"
       "b",
       {K("a"), K("b")}},
      {"broken UTF-8 is dropped", "\xff\xc3(\xc0\xaf\xed\xa0\x80z", {K("("), K("z")}},
      {"Alt with a non-ASCII character", "\x1b\xc3\xa9x", {K("x")}},
      {"left press and release", "\x1b[<0;10;5M\x1b[<0;10;5m", {M(10, 5, 1), M(10, 5, 0)}},
      {"right and middle",
       "\x1b[<2;1;1M\x1b[<1;3;4M\x1b[<2;3;4m",
       {M(1, 1, 2), M(3, 4, 6), M(3, 4, 4)}},
      {"motion without buttons", "\x1b[<35;20;7M", {M(20, 7, 0)}},
      {"drag with the left button",
       "\x1b[<0;1;1M\x1b[<32;2;1M\x1b[<0;2;1m",
       {M(1, 1, 1), M(2, 1, 1), M(2, 1, 0)}},
      {"modifier bits keep the button", "\x1b[<16;3;3M", {M(3, 3, 1)}},
      {"wheel notches up and down, with modifiers too",
       "\x1b[<64;5;5M\x1b[<65;6;5M\x1b[<81;7;5M",
       {W(5, 5, 0, -1), W(6, 5, 0, 1), W(7, 5, 0, 1)}},
      {"no wheel release, no sideways wheel, no extra buttons",
       "\x1b[<64;5;5m\x1b[<66;5;5M\x1b[<67;5;5M\x1b[<128;5;5M\x1b[<129;5;5m",
       {}},
      {"wheel while a button is held",
       "\x1b[<0;1;1M\x1b[<65;9;9M\x1b[<0;1;1m",
       {M(1, 1, 1), W(9, 9, 1, 1), M(1, 1, 0)}},
      {"X10 mouse report", "\x1b[M !!\x1b[M#\"!", {M(1, 1, 1), M(2, 1, 0)}},
      {"X10 wheel", "\x1b[M`!!\x1b[Ma\"!\x1b[Mb#!", {W(1, 1, 0, -1), W(2, 1, 0, 1)}},
      {"replies and marks are swallowed", "\x1b[?1;2c\x1b[I\x1b[O\x1b[200~\x1b[>0;95;0c", {}},
      {"unknown sequences are swallowed",
       "\x1b[99~\x1b[5A\x1bOz\x1b[1;2;3x"
       "k",
       {K("k")}},
      {"over-long sequence is swallowed",
       "\x1b[1;2;3;4;5;6;7;8;9;10;11;12;13;14;15;16;17A"
       "k",
       {K("k")}},
      {"malformed mouse reports are swallowed", "\x1b[<0;10M\x1b[<;1;1M\x1b[<0;0;0M", {}},
      {"a control byte breaks a sequence off", "\x1b[1\x03", {K("\x03")}},
      {"keys between sequences",
       "ab\x1b[Ac\x1b[<0;2;2Md",
       {K("a"), K("b"), X(72), K("c"), M(2, 2, 1), K("d")}},
  };
  return kCases;
}

TEST(KeyDecoderTest, TableWholeAndOneByteAtATime) {
  for (const auto& c : cases()) {
    Fixture whole;
    whole.decoder.feed(c.bytes);
    auto got = whole.drain();
    // Events that need time to pass arrive only here: the lone Esc row drains nothing before it
    // settles.
    for (auto& e : whole.settle()) got.push_back(e);
    EXPECT_EQ(describe(got), describe(c.events)) << c.what << " (whole)";

    // Split delivery, bytes arriving a little apart but within the Esc delay.
    Fixture split;
    std::vector<InputEvent> parts;
    for (char b : c.bytes) {
      split.decoder.feed(static_cast<std::uint8_t>(b));
      // Each gap is shorter than the Esc delay, but a ten-byte mouse report takes about 0.09 s in
      // all, so a sequence under way must outlast that delay.
      split.now += 0.01;
      split.decoder.expire();
      for (auto& e : split.drain()) parts.push_back(e);
    }
    for (auto& e : split.settle()) parts.push_back(e);
    EXPECT_EQ(describe(parts), describe(c.events)) << c.what << " (split)";
  }
}

TEST(KeyDecoderTest, LoneEscWaitsForTheDelay) {
  Fixture f;
  f.decoder.feed(0x1b);
  EXPECT_FALSE(f.decoder.hasEvent());
  // The time left, in seconds, until the waiting Esc is decided; it is negative when nothing
  // waits, as the last line checks.
  const double wait = f.decoder.pendingTimeout();
  EXPECT_GT(wait, 0.02);
  EXPECT_LE(wait, 0.05);
  f.now += 0.01;
  f.decoder.expire();
  EXPECT_FALSE(f.decoder.hasEvent()) << "Esc must not come before the delay";
  // The clock is now 0.06 s past the Esc, beyond the 0.05 s upper bound checked above.
  f.now += 0.05;
  f.decoder.expire();
  EXPECT_EQ(describe(f.drain()), describe({K("\x1b")}));
  EXPECT_LT(f.decoder.pendingTimeout(), 0);
}

TEST(KeyDecoderTest, ByteAfterTheDelayIsNotAlt) {
  Fixture f;
  f.decoder.feed(0x1b);
  // feed itself has to look at the clock and settle the old Esc first, or the x would make Alt+X.
  f.now += 0.2;  // nobody called expire in between
  f.decoder.feed('x');
  EXPECT_EQ(describe(f.drain()), describe({K("\x1b"), K("x")}));
}

TEST(KeyDecoderTest, UnfinishedSequenceIsDroppedAndLaterKeysCount) {
  Fixture f;
  f.decoder.feed("\x1b[1;");
  // Were the stale start kept, the A would end it as a cursor key instead of counting as a letter.
  f.now += 0.6;
  f.decoder.feed("A");
  EXPECT_EQ(describe(f.drain()), describe({K("A")}));
}

TEST(KeyDecoderTest, ResetForgetsHeldButtons) {
  Fixture f;
  // This leaves the left button held and a second sequence half read. The press is already queued,
  // and reset keeps it.
  f.decoder.feed("\x1b[<0;4;4M\x1b[");
  f.decoder.reset();
  // Code 35 is 32 for motion plus 3 for no button.
  f.decoder.feed("\x1b[<35;5;4M");
  EXPECT_EQ(describe(f.drain()), describe({M(4, 4, 1), M(5, 4, 0)}));
}

TEST(KeyDecoderTest, RandomInputNeverYieldsMalformedEvents) {
  // The fixed seed makes a failure repeatable.
  std::mt19937 rng(12345);
  // Bytes biased towards the ones that start and continue sequences.
  const std::string interesting = "\x1b[O<;~0123456789MmAPHF\xc3\xe2\x82\xa9\x7f\r";
  // One decoder serves all the rounds, so state left by earlier bytes meets later ones.
  Fixture f;
  for (int round = 0; round < 200000; ++round) {
    const auto pick = rng();
    // One draw supplies everything: bit 0 picks the source of the byte, higher bits the byte
    // itself, whether the clock moves and by how much.
    std::uint8_t b = (pick & 1)
                         ? static_cast<std::uint8_t>(interesting[(pick >> 1) % interesting.size()])
                         : static_cast<std::uint8_t>(pick >> 8);
    f.decoder.feed(b);
    // About one round in 16 moves the clock, by 0 to 99 ms, so gaps fall on both sides of the Esc
    // delay.
    if ((pick >> 20) % 16 == 0) f.now += static_cast<double>((pick >> 24) % 100) / 1000.0;
    f.decoder.expire();
    for (const auto& e : f.drain()) {
      if (e.kind == InputEvent::Kind::Key) {
        ASSERT_TRUE(e.key.size() == 1 || (e.key.size() == 2 && e.key[0] == '\0')) << describe({e});
      } else {
        ASSERT_GE(e.mouse.col, 1);
        ASSERT_GE(e.mouse.row, 1);
        ASSERT_LE(e.mouse.col, 1000);
        ASSERT_LE(e.mouse.row, 1000);
        ASSERT_GE(e.mouse.buttons, 0);
        // 7 is all three button bits, 1 + 2 + 4.
        ASSERT_LE(e.mouse.buttons, 7);
      }
    }
  }
  // Whatever state the noise left, the decoder recovers.
  f.settle();
  // Only keys are used here, because settling is not shown to release buttons the noise left held.
  f.decoder.feed("\x1b[Aq");
  EXPECT_EQ(describe(f.drain()), describe({X(72), K("q")}));
}

}  // namespace
}  // namespace rm
