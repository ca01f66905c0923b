// SPDX-License-Identifier: MIT
#pragma once
// A program running in a pseudo-terminal whose output is read by libvterm, for end-to-end
// tests: send it bytes, wait (by polling the screen, never by sleeping blindly) for what it
// should show, read cells with their colours and the scrollback, count bells, resize, signal,
// wait for its end.
// The terminal answers nothing the program asks.

#include <sys/types.h>
#include <termios.h>
#include <cstdint>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct VTerm;
struct VTermScreen;

namespace rm::e2e {

struct ScreenCell {
  char32_t ch = U' ';
  int fg = -1;  // terminal palette index, -1 for the default colour, -2 for a direct colour
  int bg = -1;
  std::uint32_t fgRgb = 0;  // the colours as the terminal shows them, 0xRRGGBB
  std::uint32_t bgRgb = 0;
  bool bold = false;
  bool reverse = false;
  bool blink = false;
  // The PC colour number of one of the 16 ANSI palette indices (ANSI order differs): 0..15,
  // -1 for any other.
  static int pcColour(int index);
  // The PC colour a cell's colour stands for: an ANSI palette index, or the VGA palette's
  // value (as direct colour, or as the index of the closest of xterm's 256 colours); -1 for
  // the default colour or none.
  int pcForeground() const { return pcOf(fg, fgRgb); }
  int pcBackground() const { return pcOf(bg, bgRgb); }
  static int pcOf(int index, std::uint32_t rgb);
};

class VtermSession {
 public:
  struct Options {
    std::string binary;
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> env;  // added to (or replacing) ours
    std::string cwd;                                       // "" = ours
    // When set, the program's standard input and output are this file (a serial line handed
    // to it); the terminal stays its controlling terminal and standard error.
    std::string stdio;
    int rows = 25;
    int cols = 80;
  };

  explicit VtermSession(const Options& options);
  ~VtermSession();
  VtermSession(const VtermSession&) = delete;
  VtermSession& operator=(const VtermSession&) = delete;

  void send(std::string_view bytes);
  // Reads output until `predicate` holds or `timeoutMs` passes; true when it held.
  bool waitFor(const std::function<bool(const VtermSession&)>& predicate, int timeoutMs = 5000);
  // Waits for `text` to appear in a row (1-based).
  bool waitForText(int row, std::string_view text, int timeoutMs = 5000);
  // Reads whatever output is waiting, for up to `timeoutMs`.
  void pump(int timeoutMs);

  ScreenCell cell(int row, int col) const;  // 1-based
  std::string rowText(int row) const;       // UTF-8, trailing blanks dropped
  std::string screenText() const;           // all rows, one per line
  int bells() const { return bells_; }
  int mouseMode() const { return mouseMode_; }  // VTERM_PROP_MOUSE_*: 0 = none
  bool cursorVisible() const { return cursorVisible_; }
  bool altScreen() const { return altScreen_; }
  const std::string& rawOutput() const { return raw_; }
  // The rows the terminal scrolled off its top into its scrollback (libvterm's sb_pushline),
  // oldest first, as UTF-8 with trailing blanks dropped.
  const std::vector<std::string>& scrollback() const { return scrollback_; }
  // The terminal's modes as the program left them.
  termios ttyModes() const;

  void resize(int rows, int cols);
  void signal(int signo);
  // Closes the terminal's side: the program's terminal hangs up.
  void hangUp();
  pid_t pid() const { return pid_; }

  // Waits for the program to end; its wait status, or none on a timeout.
  std::optional<int> waitExit(int timeoutMs = 5000);

 private:
  static int onBell(void* user);
  static int onTermProp(int prop, const void* value, void* user);
  static void onPushLine(int cols, const void* cells, void* user);

  int master_ = -1;
  pid_t pid_ = -1;
  std::optional<int> status_;
  bool eof_ = false;
  VTerm* vt_ = nullptr;
  VTermScreen* screen_ = nullptr;
  int rows_;
  int cols_;
  int bells_ = 0;
  int mouseMode_ = 0;
  bool cursorVisible_ = true;
  bool altScreen_ = false;
  std::string raw_;
  std::vector<std::string> scrollback_;
};

// Waits for Relaymate's "Hit any key to return to system" (after a start-up failure, and
// after a driver that failed) and presses a key; true when the line showed.
bool hitAnyKey(VtermSession& session, int timeoutMs = 5000);

}  // namespace rm::e2e
