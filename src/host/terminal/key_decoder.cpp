// SPDX-License-Identifier: MIT
#include "host/terminal/key_decoder.h"

#include <array>
#include <cctype>

#include "host/base/cp437.h"
#include "host/base/scan_codes.h"

namespace rm {

namespace {

// What a sequence means: a plain character (scan 0) or an extended key (character 0).
struct KeyCode {
  char ch;
  int scan;
};
constexpr KeyCode ext(int code) { return {0, code}; }
constexpr KeyCode chr(char c) { return {c, 0}; }

struct SequenceRow {
  std::string_view bytes;  // the sequence with its modifier parameters taken out
  KeyCode key;
};

// Escape sequences the terminals in use send for keys, in the form left once modifier
// parameters are dropped (ESC [1;5A is looked up as ESC [A, ESC [3;2~ as ESC [3~).
constexpr std::array kSequences = {
    SequenceRow{"\x1b[A", ext(scan::kUp)},  // cursor keys, normal mode
    SequenceRow{"\x1b[B", ext(scan::kDown)},
    SequenceRow{"\x1b[C", ext(scan::kRight)},
    SequenceRow{"\x1b[D", ext(scan::kLeft)},
    SequenceRow{"\x1bOA", ext(scan::kUp)},  // cursor keys, application mode
    SequenceRow{"\x1bOB", ext(scan::kDown)},
    SequenceRow{"\x1bOC", ext(scan::kRight)},
    SequenceRow{"\x1bOD", ext(scan::kLeft)},
    SequenceRow{"\x1b[H", ext(scan::kHome)},  // xterm Home and End, normal mode
    SequenceRow{"\x1b[F", ext(scan::kEnd)},
    SequenceRow{"\x1bOH", ext(scan::kHome)},  // xterm Home and End, application mode
    SequenceRow{"\x1bOF", ext(scan::kEnd)},
    SequenceRow{"\x1b[1~", ext(scan::kHome)},  // vt220 editing keys (Linux console, tmux)
    SequenceRow{"\x1b[2~", ext(scan::kIns)},
    SequenceRow{"\x1b[3~", ext(scan::kDel)},
    SequenceRow{"\x1b[4~", ext(scan::kEnd)},
    SequenceRow{"\x1b[5~", ext(scan::kPgUp)},
    SequenceRow{"\x1b[6~", ext(scan::kPgDn)},
    SequenceRow{"\x1b[7~", ext(scan::kHome)},  // rxvt Home and End
    SequenceRow{"\x1b[8~", ext(scan::kEnd)},
    SequenceRow{"\x1bOP", ext(scan::kF1)},  // F1 to F4, vt100 form
    SequenceRow{"\x1bOQ", ext(scan::kF2)},
    SequenceRow{"\x1bOR", ext(scan::kF3)},
    SequenceRow{"\x1bOS", ext(scan::kF4)},
    SequenceRow{"\x1b[P", ext(scan::kF1)},  // F1 to F4 with modifiers (ESC [1;2P)
    SequenceRow{"\x1b[Q", ext(scan::kF2)},
    SequenceRow{"\x1b[R", ext(scan::kF3)},
    SequenceRow{"\x1b[S", ext(scan::kF4)},
    SequenceRow{"\x1b[11~", ext(scan::kF1)},  // F1 to F12, vt220 form
    SequenceRow{"\x1b[12~", ext(scan::kF2)},
    SequenceRow{"\x1b[13~", ext(scan::kF3)},
    SequenceRow{"\x1b[14~", ext(scan::kF4)},
    SequenceRow{"\x1b[15~", ext(scan::kF5)},
    SequenceRow{"\x1b[17~", ext(scan::kF6)},
    SequenceRow{"\x1b[18~", ext(scan::kF7)},
    SequenceRow{"\x1b[19~", ext(scan::kF8)},
    SequenceRow{"\x1b[20~", ext(scan::kF9)},
    SequenceRow{"\x1b[21~", ext(scan::kF10)},
    SequenceRow{"\x1b[23~", ext(scan::kF11)},
    SequenceRow{"\x1b[24~", ext(scan::kF12)},
    SequenceRow{"\x1b[[A", ext(scan::kF1)},  // F1 to F5, Linux console
    SequenceRow{"\x1b[[B", ext(scan::kF2)},
    SequenceRow{"\x1b[[C", ext(scan::kF3)},
    SequenceRow{"\x1b[[D", ext(scan::kF4)},
    SequenceRow{"\x1b[[E", ext(scan::kF5)},
    SequenceRow{"\x1b[Z", ext(scan::kShiftTab)},  // Shift+Tab
    SequenceRow{"\x1bOM", chr('\r')},             // keypad Enter, application keypad
    SequenceRow{"\x1bOj", chr('*')},              // keypad operators, application keypad
    SequenceRow{"\x1bOk", chr('+')},
    SequenceRow{"\x1bOl", chr(',')},
    SequenceRow{"\x1bOm", chr('-')},
    SequenceRow{"\x1bOn", chr('.')},
    SequenceRow{"\x1bOo", chr('/')},
    SequenceRow{"\x1bOp", chr('0')},  // keypad digits, application keypad
    SequenceRow{"\x1bOq", chr('1')},
    SequenceRow{"\x1bOr", chr('2')},
    SequenceRow{"\x1bOs", chr('3')},
    SequenceRow{"\x1bOt", chr('4')},
    SequenceRow{"\x1bOu", chr('5')},
    SequenceRow{"\x1bOv", chr('6')},
    SequenceRow{"\x1bOw", chr('7')},
    SequenceRow{"\x1bOx", chr('8')},
    SequenceRow{"\x1bOy", chr('9')},
};

struct AltRow {
  std::string_view keys;  // keys in keyboard order
  int firstScan;          // Alt scan code of the first; the rest follow on
};

// The PC's Alt scan codes for letters, digits and the two keys right of the digits.
constexpr std::array kAltRows = {
    AltRow{"qwertyuiop", 16},   // top letter row
    AltRow{"asdfghjkl", 30},    // home row
    AltRow{"zxcvbnm", 44},      // bottom row
    AltRow{"1234567890", 120},  // digit row
    AltRow{"-=", 130},          // minus and equals
};

// Alt scan code of a character, or 0 when the PC has none.
int altScan(std::uint8_t byte) {
  const char c = static_cast<char>(std::tolower(byte));
  for (const auto& row : kAltRows) {
    const auto at = row.keys.find(c);
    if (at != std::string_view::npos) return row.firstScan + static_cast<int>(at);
  }
  return 0;
}

// Looks a normalised sequence up; false when no key has it.
bool lookUp(std::string_view bytes, KeyCode& key) {
  for (const auto& row : kSequences) {
    if (row.bytes == bytes) {
      key = row.key;
      return true;
    }
  }
  return false;
}

// PC button bit of an xterm button number (0 left, 1 middle, 2 right), 0 for 3 (none).
int buttonBit(int number) {
  constexpr std::array<int, 4> kBits = {1, 4, 2, 0};
  return kBits[static_cast<std::size_t>(number & 3)];
}

// Reads a decimal number from `text` at `pos`, saturating; -1 when there is no digit.
int readNumber(std::string_view text, std::size_t& pos) {
  if (pos >= text.size() || !std::isdigit(static_cast<unsigned char>(text[pos]))) return -1;
  int value = 0;
  while (pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos]))) {
    if (value < 100000) value = value * 10 + (text[pos] - '0');
    ++pos;
  }
  return value;
}

constexpr std::size_t kMaxSequence = 32;
constexpr int kMaxCoordinate = 1000;

}  // namespace

KeyDecoder::KeyDecoder(Clock clock, double escDelay, double sequenceTimeout)
    : clock_(std::move(clock)), escDelay_(escDelay), sequenceTimeout_(sequenceTimeout) {}

void KeyDecoder::feed(std::string_view bytes) {
  for (char c : bytes) feed(static_cast<std::uint8_t>(c));
}

void KeyDecoder::feed(std::uint8_t byte) {
  // A byte that comes after the pending state's time is up starts afresh.
  if (state_ != State::Ground) expire();
  switch (state_) {
    case State::Ground:
      ground(byte);
      break;
    case State::Escape:
      escape(byte);
      break;
    case State::Csi:
    case State::Ss3:
    case State::LinuxFn:
    case State::X10Mouse:
      sequence(byte);
      break;
    case State::Utf8:
      utf8(byte);
      break;
  }
}

InputEvent KeyDecoder::nextEvent() {
  InputEvent e = std::move(events_.front());
  events_.pop_front();
  return e;
}

void KeyDecoder::reset() {
  state_ = State::Ground;
  heldButtons_ = 0;
}

void KeyDecoder::enter(State state) {
  state_ = state;
  params_.clear();
  overflow_ = false;
  since_ = clock_();
}

void KeyDecoder::scan(int code) { key(extendedKey(code)); }

double KeyDecoder::pendingTimeout() const {
  double limit = 0;
  switch (state_) {
    case State::Ground:
      return -1;
    case State::Escape:
      limit = escDelay_;
      break;
    case State::Ss3:
      limit = params_.empty() ? escDelay_ : sequenceTimeout_;
      break;
    default:
      limit = sequenceTimeout_;
  }
  const double left = since_ + limit - clock_();
  return left > 0 ? left : 0;
}

void KeyDecoder::expire() {
  if (state_ == State::Ground || pendingTimeout() > 0) return;
  // Esc alone is the Esc key, and Esc O alone is Alt+O; anything else unfinished is dropped.
  if (state_ == State::Escape) {
    key("\x1b");
  } else if (state_ == State::Ss3 && params_.empty()) {
    scan(scan::kAltO);
  }
  state_ = State::Ground;
}

void KeyDecoder::ground(std::uint8_t byte) {
  switch (byte) {
    case 0x00:
      scan(scan::kCtrlAt);
      return;
    case 0x08:
    case 0x7F:
      key("\b");
      return;
    case 0x0A:
    case 0x0D:
      key("\r");
      return;
    case 0x1B:
      enter(State::Escape);
      return;
    default:
      break;
  }
  if (byte >= 0x80) {
    startUtf8(byte, false);
  } else {
    key(std::string(1, static_cast<char>(byte)));
  }
}

void KeyDecoder::escape(std::uint8_t byte) {
  if (byte == '[') {
    enter(State::Csi);
  } else if (byte == 'O') {
    enter(State::Ss3);
  } else if (byte == 0x1B) {
    // Alt+Esc has no key; the second Esc may begin a key of its own.
    enter(State::Escape);
  } else if (byte >= 0x80) {
    startUtf8(byte, true);
  } else {
    state_ = State::Ground;
    if (const int code = altScan(byte)) scan(code);
  }
}

void KeyDecoder::sequence(std::uint8_t byte) {
  if (state_ == State::X10Mouse) {
    params_ += static_cast<char>(byte);
    if (params_.size() == 3) {
      state_ = State::Ground;
      x10Mouse();
    }
    return;
  }
  if (state_ == State::LinuxFn) {
    state_ = State::Ground;
    if (byte == 0x1B) {
      enter(State::Escape);
      return;
    }
    KeyCode k{};
    if (lookUp(std::string("\x1b[[") + static_cast<char>(byte), k)) scan(k.scan);
    return;
  }
  if (byte == '$' && state_ == State::Csi && !params_.empty() &&
      params_.find_first_not_of("0123456789") == std::string::npos) {
    // rxvt ends Shift with an editing key by '$', elsewhere an intermediate byte.
    state_ = State::Ground;
    if (!overflow_) finishCsi(byte);
    return;
  }
  if (byte >= 0x20 && byte <= 0x3F) {
    // Parameter and intermediate bytes.
    if (params_.size() < kMaxSequence) {
      params_ += static_cast<char>(byte);
    } else {
      overflow_ = true;
    }
    return;
  }
  if (byte >= 0x40 && byte <= 0x7E) {
    const State was = state_;
    state_ = State::Ground;
    if (overflow_) return;
    if (was == State::Csi && params_.empty() && byte == '[') {
      enter(State::LinuxFn);
    } else if (was == State::Csi && params_.empty() && byte == 'M') {
      enter(State::X10Mouse);
    } else if (was == State::Csi) {
      finishCsi(byte);
    } else {
      finishSs3(byte);
    }
    return;
  }
  // Anything else breaks the sequence off; the byte counts on its own.
  state_ = State::Ground;
  if (byte == 0x1B) {
    enter(State::Escape);
  } else {
    ground(byte);
  }
}

void KeyDecoder::finishCsi(std::uint8_t final) {
  if (!params_.empty() && params_[0] == '<') {
    if (final == 'M' || final == 'm') sgrMouse(final);
    return;
  }
  // Private markers and intermediates are never keys (replies, focus and paste marks).
  for (char c : params_) {
    if (c < '0' || c > ';') return;
  }
  std::string_view first(params_);
  first = first.substr(0, first.find_first_of(";:"));
  std::string normal = "\x1b[";
  if (final == '~' || final == '^' || final == '$' || final == '@') {
    // rxvt marks Ctrl and Shift by the final byte of the vt220 form.
    normal += first;
    normal += '~';
  } else {
    if (!first.empty() && first != "1") return;
    normal += static_cast<char>(final);
  }
  keyFor(normal);
}

void KeyDecoder::finishSs3(std::uint8_t final) {
  keyFor(std::string("\x1bO") + static_cast<char>(final));
}

void KeyDecoder::keyFor(std::string_view normal) {
  KeyCode k{};
  if (!lookUp(normal, k)) return;
  if (k.scan != 0) {
    scan(k.scan);
  } else {
    key(std::string(1, k.ch));
  }
}

void KeyDecoder::mouseEvent(int col, int row, int wheel) {
  if (col > kMaxCoordinate) col = kMaxCoordinate;
  if (row > kMaxCoordinate) row = kMaxCoordinate;
  InputEvent e;
  e.kind = InputEvent::Kind::Mouse;
  e.mouse = MouseEvent{col, row, heldButtons_, wheel};
  events_.push_back(std::move(e));
}

void KeyDecoder::wheelEvent(int code, int col, int row) {
  // 64 the wheel turned up (away from the user), 65 down; 66 and 67, the sideways wheel,
  // and the extra buttons from 128 on are nothing the PC mouse has.
  if ((code & 128) || (code & 3) > 1) return;
  mouseEvent(col, row, (code & 3) == 0 ? -1 : 1);
}

void KeyDecoder::sgrMouse(std::uint8_t final) {
  // ESC [ < button ; column ; row M (press or motion) or m (release).
  std::string_view p(params_);
  std::size_t pos = 1;
  const int b = readNumber(p, pos);
  if (pos >= p.size() || p[pos++] != ';') return;
  const int col = readNumber(p, pos);
  if (pos >= p.size() || p[pos++] != ';') return;
  const int row = readNumber(p, pos);
  if (b < 0 || col < 1 || row < 1 || pos != p.size()) return;
  // The wheel and the extra buttons are not buttons of the PC mouse; a terminal reports no
  // release of a wheel notch, and a report that looks like one counts for nothing.
  if (b & (64 | 128)) {
    if (final == 'M' && (b & 64)) wheelEvent(b, col, row);
    return;
  }
  const int number = b & 3;
  const int bit = buttonBit(number);
  if (number == 3) {
    heldButtons_ = 0;
  } else if (final == 'm' && !(b & 32)) {
    heldButtons_ &= ~bit;
  } else {
    heldButtons_ |= bit;
  }
  mouseEvent(col, row);
}

void KeyDecoder::x10Mouse() {
  // ESC [ M followed by button, column and row, each plus 32; button 3 is a release.
  const int b = static_cast<std::uint8_t>(params_[0]) - 32;
  const int col = static_cast<std::uint8_t>(params_[1]) - 32;
  const int row = static_cast<std::uint8_t>(params_[2]) - 32;
  if (b < 0 || col < 1 || row < 1) return;
  if (b & (64 | 128)) {
    if (b & 64) wheelEvent(b, col, row);
    return;
  }
  const int number = b & 3;
  if (number == 3) {
    heldButtons_ = 0;
  } else {
    heldButtons_ |= buttonBit(number);
  }
  mouseEvent(col, row);
}

void KeyDecoder::startUtf8(std::uint8_t lead, bool alt) {
  if (lead >= 0xC2 && lead <= 0xDF) {
    utf8Left_ = 1;
    codepoint_ = lead & 0x1Fu;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    utf8Left_ = 2;
    codepoint_ = lead & 0x0Fu;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    utf8Left_ = 3;
    codepoint_ = lead & 0x07u;
  } else {
    state_ = State::Ground;  // not a lead byte: dropped
    return;
  }
  utf8Alt_ = alt;
  enter(State::Utf8);
  params_ += static_cast<char>(lead);
}

void KeyDecoder::utf8(std::uint8_t byte) {
  if ((byte & 0xC0) != 0x80) {
    // A broken character is dropped; the byte counts on its own.
    state_ = State::Ground;
    ground(byte);
    return;
  }
  codepoint_ = (codepoint_ << 6) | (byte & 0x3Fu);
  params_ += static_cast<char>(byte);
  if (--utf8Left_ > 0) return;
  state_ = State::Ground;
  // Overlong forms, surrogates and code points past Unicode are not characters.
  constexpr std::array<std::uint32_t, 5> kLeast = {0, 0, 0x80, 0x800, 0x10000};
  if (codepoint_ < kLeast[params_.size()] || (codepoint_ >= 0xD800 && codepoint_ <= 0xDFFF) ||
      codepoint_ > 0x10FFFF) {
    return;
  }
  if (utf8Alt_) return;  // Alt with a non-ASCII character has no PC key
  if (const auto code = cp437::fromUnicode(static_cast<char32_t>(codepoint_))) {
    key(std::string(1, static_cast<char>(*code)));
  }
}

}  // namespace rm
