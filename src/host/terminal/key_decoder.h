// SPDX-License-Identifier: MIT
#pragma once
// Turns the bytes a terminal sends into PC keys and mouse reports, one byte at a time.
//
// A key is what Host::pollKey answers: one character, or character 0 and a PC scan code.
// Escape sequences are looked up in tables of their own (terminal descriptions never decide
// what a byte means); Esc followed by a character is Alt with that character, and a lone Esc
// is told apart by a short delay, read from the injected clock. UTF-8 input becomes its CP437
// byte. SGR mouse reports become mouse events for the mouse driver model. Anything the tables
// do not know is swallowed whole.

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>

namespace rm {

// A mouse report: the cell under the pointer (1-based) and the buttons held after it
// (bit 1 left, 2 right, 4 middle, as the PC mouse driver counts them); for a notch of the
// wheel, which is no button, -1 when it turned away from the user and 1 towards.
struct MouseEvent {
  int col = 1;
  int row = 1;
  int buttons = 0;
  int wheel = 0;
  bool operator==(const MouseEvent&) const = default;
};

struct InputEvent {
  enum class Kind { Key, Mouse };
  Kind kind = Kind::Key;
  std::string key;   // for Kind::Key
  MouseEvent mouse;  // for Kind::Mouse
  bool operator==(const InputEvent&) const = default;
};

class KeyDecoder {
 public:
  // Monotonic seconds.
  using Clock = std::function<double()>;
  // A lone Esc is delivered once `escDelay` seconds pass with nothing after it; an unfinished
  // sequence is dropped after `sequenceTimeout`.
  explicit KeyDecoder(Clock clock, double escDelay = 0.035, double sequenceTimeout = 0.5);

  // Takes one byte (or several) of terminal input.
  void feed(std::uint8_t byte);
  void feed(std::string_view bytes);
  // Settles a pending lone Esc or an unfinished sequence whose time is up.
  void expire();
  // Seconds until `expire` could settle something, or a negative number when nothing waits.
  double pendingTimeout() const;
  // Forgets any unfinished sequence and the buttons held (the terminal was used by another
  // program).
  void reset();

  bool hasEvent() const { return !events_.empty(); }
  InputEvent nextEvent();

 private:
  enum class State {
    Ground,    // between keys
    Escape,    // after Esc
    Csi,       // after Esc [ : parameters until a final byte
    Ss3,       // after Esc O : optional parameters, then a final byte
    LinuxFn,   // after Esc [ [ : one letter (Linux console F1..F5)
    X10Mouse,  // after Esc [ M : three raw bytes
    Utf8,      // inside a UTF-8 character
  };

  // One byte in each state.
  void ground(std::uint8_t byte);
  void escape(std::uint8_t byte);
  void sequence(std::uint8_t byte);
  void utf8(std::uint8_t byte);
  // Looks a finished sequence up (modifiers dropped); unknown ones give nothing.
  void finishCsi(std::uint8_t final);
  void finishSs3(std::uint8_t final);
  // Queues the key a sequence in its normal form stands for; unknown ones give nothing.
  void keyFor(std::string_view normal);
  // Turns a mouse report into a mouse event; a wheel notch leaves the buttons as they are,
  // and the sideways wheel and the extra buttons give nothing.
  void sgrMouse(std::uint8_t final);
  void x10Mouse();
  // Queues the event of a wheel report (a button code with 64 set), when it gives one.
  void wheelEvent(int code, int col, int row);
  // Begins a UTF-8 character; `alt` when an Esc came before it.
  void startUtf8(std::uint8_t lead, bool alt);
  // Enters a pending state, starting its clock.
  void enter(State state);
  // Queues a key: a character, or character 0 and a scan code.
  void key(std::string k) { events_.push_back({InputEvent::Kind::Key, std::move(k), {}}); }
  void scan(int code);
  // Queues a mouse event at a cell with the buttons held now.
  void mouseEvent(int col, int row, int wheel = 0);

  Clock clock_;
  double escDelay_;
  double sequenceTimeout_;
  State state_ = State::Ground;
  double since_ = 0;       // clock when the pending state began
  std::string params_;     // parameter and intermediate bytes of the sequence
  bool overflow_ = false;  // the sequence grew too long to be a key; swallowed at its end
  std::uint32_t codepoint_ = 0;
  int utf8Left_ = 0;
  bool utf8Alt_ = false;  // the UTF-8 character followed an Esc: Alt with it has no key
  int heldButtons_ = 0;   // PC button bits held, as the mouse reports told
  std::deque<InputEvent> events_;
};

}  // namespace rm
