// SPDX-License-Identifier: MIT
#pragma once
// dsz's own 80 x 25 (or 80 x 24) status screen while lrzsz runs, and the screen of result lines it
// leaves when the transfer is over, both drawn into the host layer's cell grid in the colours of
// Relaymate's transfer screens; and the terminal they are shown on, through terminfo and the
// host layer's renderer.

#include <memory>
#include <string>
#include <vector>

#include "dsz/transfer_progress.h"
#include "host/base/cell_grid.h"
#include "host/mouse_driver.h"
#include "host/terminal/terminal_renderer.h"

namespace dsz {

// Bright white on black: the colours of the transfer screens.
constexpr std::uint8_t kTransferColours = 0x0F;

// What the window shows that stays the same for the whole transfer.
struct WindowFacts {
  std::string title;                 // "Zmodem download", ...
  int port = 0;                      // 1 to 4
  long lineSpeed = 0;                // bit/s, 0 when not known
  std::vector<std::string> notices;  // dsz's own lines (CP437), newest last
};

// Draws the status screen of the transfer as it stands at `now` (seconds on the clock the
// progress was given), laid out for a terminal that shows `rows` of the grid's rows (25, or
// 24: the window then ends on row 24 and leaves row 25 blank).
void drawTransferWindow(rm::CellGrid& grid, const WindowFacts& facts,
                        const TransferProgress& progress, double now, int rows = 25);

// Draws the lines (CP437) on a cleared screen from the top, as a console writes them, the
// screen scrolling up when it is full; a line longer than a row goes on, indented, in the
// next. The cursor is left visible at the start of the row after the last line.
void drawResultScreen(rm::CellGrid& grid, const std::vector<std::string>& lines);

// A terminal the window is drawn on.
class TerminalWindow {
 public:
  // The terminal on `fd`, when it is one and terminfo knows it well enough to place the
  // cursor; none otherwise.
  static std::unique_ptr<TerminalWindow> open(int fd);
  // Gives the terminal back as it was found.
  ~TerminalWindow();
  TerminalWindow(const TerminalWindow&) = delete;
  TerminalWindow& operator=(const TerminalWindow&) = delete;

  // Sends what the terminal needs to show the grid: nothing when nothing changed.
  void show(const rm::CellGrid& grid);
  // Reads the terminal's size again (after SIGWINCH); the next show repaints.
  void resized();
  // The next show repaints the whole screen.
  void forget() { renderer_.forget(); }
  // The rows of the grid the terminal shows (25 while it is too small for any).
  int shownRows() const {
    return renderer_.tooSmall() ? rm::CellGrid::kRows : renderer_.shownRows();
  }
  // Gives the terminal back: attributes reset, the cursor visible where the grid has it.
  void release(const rm::CellGrid& grid);

 private:
  TerminalWindow(int fd, rm::TermCaps caps);
  void send(const std::string& bytes);

  int fd_;
  rm::TerminalRenderer renderer_;
  rm::MouseDriver noMouse_;
  bool released_ = false;
  rm::CellGrid lastGrid_;
};

}  // namespace dsz
