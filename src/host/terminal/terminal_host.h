// SPDX-License-Identifier: MIT
#pragma once
// The host on a real terminal: keys and mouse reports from its input, the grid rendered
// through terminfo, the terminal in raw mode while the program runs and given back as it was
// found at every end (normal, fatal, and on signals from outside).

#include <signal.h>
#include <sys/signalfd.h>
#include <sys/types.h>
#include <termios.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/host.h"
#include "host/stdio_line.h"
#include "host/terminal/key_decoder.h"
#include "host/terminal/terminal_renderer.h"

namespace rm {

class TerminalHost : public Host {
 public:
  // Takes the terminal on standard input and output (the controlling terminal instead when
  // the serial line is handed on them, see StdioLine): throws std::runtime_error when either
  // is not a terminal or terminfo does not know it. Sets up the disk from RELAYMATE_DRIVES
  // and the working directory, the search path from `selfExe`, the UART divisors from the
  // serial devices, the mouse driver when the terminal has a mouse.
  TerminalHost(std::string commandTail, std::string selfExe);
  ~TerminalHost() override;

  std::string pollKey() override;
  float clock() override;
  int displayType() const override { return displayType_; }
  std::string commandTail() const override { return commandTail_; }
  int shownRows() const override;
  void takeKeyWhileHidden(const std::string& key, const std::string& name) override;

  // Gives the terminal back as it was found (modes, mouse reporting, attributes, cursor
  // shown at the grid's cursor) after showing the grid's last state, without clearing the
  // screen. Done once; the destructor does it when nobody did.
  void release();
  // Gives the terminal back, then ends the process by the signal's default action.
  [[noreturn]] void dieBy(int signo);

  // Right after a program, the line goes straight to the terminal below the program's
  // output, so that its screen stays; otherwise into the grid.
  void showAfterProgram(const std::string& line) override;
  bool showsProgramScreen() const override;

  std::string lineInUse(int port) override;
  bool keysFromTerminal() const override { return true; }

 protected:
  void ringBell() override { renderer_->ringBell(); }
  // The command interpreter's cls lets the screen it clears go into the scrollback first.
  void commandGiven(const std::string& line) override;
  CommandEnd runProgram(const std::string& program, const std::vector<std::string>& args,
                        const std::string& line) override;

 private:
  // Puts the terminal in raw mode / back in the modes it was found in.
  void enterRawMode();
  void restoreModes();
  // Tells the renderer the terminal's size (which makes it repaint).
  void readTerminalSize();
  // Sends the grid's changes to the terminal.
  void flushScreen();
  // Writes all of `bytes` to the terminal, unless it has hung up.
  void writeOut(const std::string& bytes);
  // Reads what input is waiting (waiting up to `timeoutMs` for some, -1 for as long as it
  // takes) and feeds the decoder.
  void readInput(int timeoutMs);
  // Hands mouse events to the driver model up to the first key; true with that key. While
  // the terminal is too small, mouse reports and keys are dropped (a bell for each key) but
  // the key taken while hidden, and Ctrl+C ends the run.
  bool takeKey(std::string& key);
  // Acts on the signals that came: resize, stop, continue; an end from outside is thrown as
  // Terminated.
  void handleSignals();
  // The signal that ends the run, or 0: SIGTERM and SIGHUP always, SIGINT and SIGQUIT only
  // when sent from outside (not typed at the terminal, not sent by its foreground group).
  int endingSignal(const signalfd_siginfo& info) const;
  // Gives the terminal back and stops; takes it again when continued.
  void stopForShell();
  // Raw mode again and a full repaint at the next flush.
  void takeTerminalBack();

  std::string commandTail_;
  // The serial line when it came on standard input and output.
  StdioLine line_;
  int displayType_ = 1;
  std::unique_ptr<TerminalRenderer> renderer_;
  KeyDecoder decoder_;
  termios saved_{};
  termios raw_{};
  sigset_t oldMask_{};
  int signalFd_ = -1;
  bool stopAllowed_ = true;  // SIGTSTP was not ignored when the program started
  bool released_ = false;
  bool terminalGone_ = false;
  std::string sgr0_;  // the terminal's "all attributes off"
  // The grid's generation right after a program ran; 0 while the terminal shows the grid.
  std::uint64_t generationAfterProgram_ = 0;
  // Set once a line has been written below the program's screen: the next one follows it.
  bool belowOwnLine_ = false;
  // Set when a poll took in a mouse report.
  bool mouseTaken_ = false;
  // The key passed on while the terminal is too small, "" for none.
  std::string keyWhileHidden_;
};

}  // namespace rm
