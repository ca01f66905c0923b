// SPDX-License-Identifier: MIT
#pragma once
// Shows the cell grid on a terminal. Keeps a copy of what the terminal shows and sends only
// the difference, and nothing at all when nothing changed; of the ways to send a change it
// takes the one with the fewest bytes (short cursor motions, one SGR for the colours, erasing
// blank line ends, the terminal's own scrolling, a clear). Translates each cell faithfully:
// CP437 to Unicode (UTF-8), PC colour numbers to the terminal's (or to the VGA palette's
// values), the mouse pointer as an overlay on the cell under it, the cursor. Draws on the
// normal screen (no alternate screen), in the top left 80 x 25 cells of a larger terminal; on
// a terminal of 24 rows it leaves out the one row of the grid that short_view.h picks.
// Output is appended to a string the caller writes to the terminal; it must reach the
// terminal untranslated (no output processing: a line feed is a move down).

#include <array>
#include <cstdint>
#include <string>

#include "host/base/cell_grid.h"
#include "host/mouse_driver.h"
#include "host/terminal/short_view.h"
#include "host/terminal/term_caps.h"

namespace rm {

class TerminalRenderer {
 public:
  explicit TerminalRenderer(TermCaps caps);

  // The terminal's size; what it shows is forgotten and drawn again at the next flush (after
  // a program: once the grid changes). A terminal of 24 rows shows 24 of the grid's; one
  // smaller than that or narrower than the grid gets a notice instead.
  void setSize(int rows, int cols);
  // A sentence the notice ends with, naming the keys that still work ("" for none).
  void setNoticeHint(std::string hint);
  // The next clear first lets what the terminal shows scroll up into its scrollback, so that
  // it can be scrolled back to.
  void keepScreenInScrollback() { scrollOffPending_ = true; }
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
  // until the grid changes (a clear counts, even one that leaves the cells as they were),
  // then the terminal is cleared and the grid drawn whole.
  void resumeAfterProgram(const CellGrid& grid);

  // Gives the terminal back as it was found: mouse reporting off, attributes reset, the
  // cursor visible (at the grid's cursor when the terminal shows the grid). The screen is
  // left as it is. A later flush takes the terminal again and repaints.
  void release(const CellGrid& grid, std::string& out);
  // The program's last output: the terminal's modes given back (mouse reporting off, the
  // cursor shown), then the last frame and its bells, then the rest of release(). The modes
  // go first and the frame leaves them alone, so that they stay given back on a terminal
  // program that drops the end of what was written just before the program ended.
  void finish(const CellGrid& grid, const MouseDriver& mouse, std::string& out);

  bool mouseReporting() const { return mouseOn_; }
  bool tooSmall() const { return rows_ < CellGrid::kRows - 1 || cols_ < CellGrid::kCols; }
  PcPalette palette() const { return caps_.palette; }
  // The rows of the grid the terminal shows: all 25, or 24 on a terminal one row short.
  int shownRows() const { return rows_ >= CellGrid::kRows ? CellGrid::kRows : CellGrid::kRows - 1; }
  // The grid row left out at the last flush; 0 while every row is shown.
  int leftOutRow() const { return leftOut_; }
  // The grid row that a terminal row shows.
  int gridRowAt(int terminalRow) const { return gridRowShownAt(terminalRow, leftOut_); }

  // The notice shown on a terminal too small for the grid, ending in `hint`.
  static std::string smallNotice(int rows, int cols, const std::string& hint = "");

 private:
  // Terminal attributes as set: colours as PC numbers (fg 0..15, bg 0..7), -1 for the
  // terminal's default (after a reset, and always on a terminal without colours).
  struct Pen {
    int fg = -1;
    int bg = -1;
    bool bold = false;
    bool blink = false;
    bool reverse = false;
    bool operator==(const Pen&) const = default;
  };
  // The terminal's cursor and attributes as the renderer knows them.
  struct PenState {
    bool penKnown = false;
    bool resetSent = false;  // a full sgr0 went out since the terminal was taken
    Pen pen;
    int row = 0;  // 1-based; 0 when unknown
    int col = 0;  // 1-based; 0 when unknown, kCols + 1 when waiting to wrap
  };
  using Cells = std::array<Cell, CellGrid::kCells>;
  // What the terminal shows (cells as they look) and where its cursor and pen are.
  struct Shown {
    Cells cells{};
    PenState ps;
  };
  struct Overlay {
    bool shown = false;
    int offset = 0;
    Cell cell;
    bool operator==(const Overlay&) const = default;
  };

  // The terminal attributes for a PC attribute.
  Pen penFor(std::uint8_t attr) const;
  // Appends what sets the pen for a cell: a blank needs only its background.
  void setPen(PenState& ps, std::uint8_t attr, bool blank, std::string& out) const;
  // The sequence for one colour (foreground or background) of PC colour `pc`.
  std::string colourSeq(bool foreground, int pc) const;
  // Appends the cheapest motion from the cursor to (row, col).
  void moveTo(PenState& ps, int row, int col, std::string& out) const;
  std::string motion(const PenState& ps, int row, int col) const;
  // Writes one cell at the cursor (which must be at its place); `next`, when given, is the
  // cell written after it.
  void writeCell(PenState& ps, Cell look, const Cell* next, std::string& out) const;
  // The sequence that turns every attribute off.
  std::string resetSeq(PenState& ps) const;
  // Brings one row up to date; erases its blank end when `erase` allows and it is needed.
  void paintRow(Shown& s, const Cells& want, int row, bool erase, std::string& out) const;
  // Brings every row up to date, each the cheaper way, from the top or from the bottom.
  void paintAll(Shown& s, const Cells& want, bool bottomUp, std::string& out) const;
  // Clears the terminal with the background of `blankAttr` where that is possible.
  void clearScreen(Shown& s, std::uint8_t blankAttr, std::string& out) const;
  // How a cell looks after an erase with the current pen.
  Cell erasedLook(const PenState& ps) const;
  bool canErase(const PenState& ps, std::uint8_t blankAttr) const;
  // Scrolls rows top..bottom by `by` rows (up when positive) with the terminal's own
  // scrolling: a scroll region, or lines deleted and inserted; false when the terminal has
  // no such way.
  bool scrollRows(Shown& s, const Cells& want, int top, int bottom, int by, bool useRegion,
                  std::string& out) const;
  // Finds the block of rows whose scrolling saves the most; false when none would.
  bool findScroll(const Cells& want, int& top, int& bottom, int& by) const;
  void setMouse(bool on, std::string& out);
  void showCursor(bool visible, std::string& out);
  // Mouse reporting off and the cursor shown, whatever a program run meanwhile did to them.
  void giveBackModes(std::string& out);
  // Sends the bells rung since the last flush.
  void sendBells(std::string& out);
  // The pointer's cell as drawn, when a pointer is drawn at all.
  Overlay overlayFor(const CellGrid& grid, const MouseDriver& mouse) const;
  // Fills `want` with the looks of the rows the terminal shows, in its rows, the pointer
  // drawn; returns the background most of their blanks have.
  std::uint8_t wantedLooks(const CellGrid& grid, const Overlay& overlay, Cells& want) const;
  // Brings the terminal from what it shows to `want` the cheapest way.
  void paintChanges(const Cells& want, std::uint8_t commonBlank, std::string& out);
  // Scrolls what the terminal shows up into its scrollback, ahead of a clear.
  void scrollIntoScrollback(std::string& out);
  // Clears the terminal and shows the notice to enlarge it.
  void drawNotice(std::string& out);
  // The terminal row that shows a grid row (the row left out: the one that took its place).
  int shownRowOf(int gridRow) const;
  // Whether the terminal is exactly as large as the rows it shows, and as wide as the grid.
  bool exactSize() const { return rows_ == shownRows() && cols_ == CellGrid::kCols; }
  bool gridWide() const { return cols_ == CellGrid::kCols; }

  TermCaps caps_;
  // Sequences for the 16 PC foreground and 8 background colours, made once.
  std::array<std::string, 16> fgSeq_;
  std::array<std::string, 8> bgSeq_;
  std::string sgr0Tail_;  // the plain ESC [ ... m part of sgr0, "" when it has none
  int rows_ = CellGrid::kRows;
  int cols_ = CellGrid::kCols;

  Shown shown_;
  bool shownValid_ = false;  // shown_ is what the terminal shows
  bool noticeShown_ = false;
  std::string noticeHint_;
  int leftOut_ = 0;  // the grid row the terminal does not show, 0 for none
  bool scrollOffPending_ = false;
  std::uint64_t shownGeneration_ = 0;
  Overlay shownOverlay_;
  bool waitForChange_ = false;  // after a program: nothing until the grid changes
  std::uint64_t generationAtResume_ = 0;

  bool cursorStateKnown_ = false;
  bool cursorShown_ = true;

  bool mouseWanted_ = false;     // the pointer has been shown once
  bool mouseOn_ = false;         // reporting is on at the terminal
  bool modesGivenBack_ = false;  // finishing: mouse reporting stays off, the cursor shown
  int pendingBells_ = 0;
};

}  // namespace rm
