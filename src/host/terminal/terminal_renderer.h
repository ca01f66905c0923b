#pragma once
// Shows the cell grid on a terminal. Keeps a copy of what the terminal shows and sends only
// the difference, and nothing at all when nothing changed. Translates each cell faithfully:
// CP437 to Unicode (UTF-8), PC colour numbers to the terminal's, the mouse pointer as an
// overlay on the cell under it, the cursor. Draws on the normal screen (no alternate screen).
// Output is appended to a string the caller writes to the terminal.

#include <array>
#include <cstdint>
#include <string>

#include "host/base/cell_grid.h"
#include "host/mouse_driver.h"
#include "host/terminal/term_caps.h"

namespace rm {

class TerminalRenderer {
 public:
  explicit TerminalRenderer(TermCaps caps);

  // The terminal's size; what it shows is forgotten and drawn again at the next flush (after
  // a program: once the grid changes). A terminal smaller than the grid gets a one-line
  // notice instead.
  void setSize(int rows, int cols);
  // What the terminal shows is unknown: the next flush repaints everything.
  void forget();
  // A bell, sent at the next flush after the screen's changes.
  void ringBell() { ++pendingBells_; }

  // Appends what brings the terminal up to date with the grid and the pointer: nothing when
  // nothing changed. Mouse reporting goes on here once the pointer has first been shown.
  void flush(const CellGrid& grid, const MouseDriver& mouse, std::string& out);

  // Hands the terminal to another program: mouse reporting off, the cursor shown at the
  // grid's cursor, the colours of `attr`, so the program's output follows the grid's text.
  void suspendForProgram(const CellGrid& grid, std::uint8_t attr, std::string& out);
  // Takes the terminal back from the program: its contents are unknown, and nothing is sent
  // until the grid changes, then everything is.
  void resumeAfterProgram(const CellGrid& grid);

  // Gives the terminal back as it was found: mouse reporting off, attributes reset, the
  // cursor visible (at the grid's cursor when the terminal shows the grid). The screen is
  // left as it is. A later flush takes the terminal again and repaints.
  void release(const CellGrid& grid, std::string& out);

  bool mouseReporting() const { return mouseOn_; }
  bool tooSmall() const { return rows_ < CellGrid::kRows || cols_ < CellGrid::kCols; }

  // The notice shown on a terminal too small for the grid.
  static std::string smallNotice(int rows, int cols);

 private:
  struct Pen {
    int fg = -1;  // terminal colour number, -1 for none (monochrome)
    int bg = -1;
    bool bold = false;
    bool blink = false;
    bool reverse = false;
    bool operator==(const Pen&) const = default;
  };
  struct Overlay {
    bool shown = false;
    int offset = 0;
    Cell cell;
    bool operator==(const Overlay&) const = default;
  };

  // The terminal attributes and colours for a PC attribute.
  Pen penFor(std::uint8_t attr) const;
  // Each sends only what changes the terminal's state.
  void setPen(std::uint8_t attr, std::string& out);
  void moveTo(int row, int col, std::string& out);
  void setMouse(bool on, std::string& out);
  void showCursor(bool visible, std::string& out);
  // Sends the bells rung since the last flush.
  void sendBells(std::string& out);
  // The pointer's cell as drawn, when a pointer is drawn at all.
  Overlay overlayFor(const CellGrid& grid, const MouseDriver& mouse) const;
  // Clears the terminal and shows the notice to enlarge it.
  void drawNotice(std::string& out);

  TermCaps caps_;
  int rows_ = CellGrid::kRows;
  int cols_ = CellGrid::kCols;

  std::array<Cell, CellGrid::kCells> shown_{};
  bool shownValid_ = false;  // shown_ is what the terminal shows
  bool noticeShown_ = false;
  std::uint64_t shownGeneration_ = 0;
  Overlay shownOverlay_;
  bool waitForChange_ = false;  // after a program: nothing until the grid changes
  std::uint64_t generationAtResume_ = 0;

  bool penKnown_ = false;
  Pen pen_;
  int cursorRow_ = 0;  // terminal cursor, 1-based; 0 when unknown
  int cursorCol_ = 0;
  bool cursorStateKnown_ = false;
  bool cursorShown_ = true;

  bool mouseWanted_ = false;  // the pointer has been shown once
  bool mouseOn_ = false;      // reporting is on at the terminal
  int pendingBells_ = 0;
};

}  // namespace rm
