#include "host/terminal/terminal_renderer.h"

#include "host/base/cp437.h"

namespace rm {

namespace {

struct PcColour {
  int ansi;    // the terminal's number for it (ANSI order differs from the PC's)
  bool light;  // shown as reverse video on a terminal without colours
};

// The eight PC colours by number; 8 to 15 are their bright forms.
constexpr std::array<PcColour, 8> kPcColours = {{
    {0, false},  // 0 black
    {4, false},  // 1 blue
    {2, true},   // 2 green
    {6, true},   // 3 cyan
    {1, false},  // 4 red
    {5, false},  // 5 magenta
    {3, false},  // 6 brown
    {7, true},   // 7 light grey
}};

constexpr std::string_view kMouseOn = "\x1b[?1003h\x1b[?1006h";
constexpr std::string_view kMouseOff = "\x1b[?1006l\x1b[?1003l";

}  // namespace

TerminalRenderer::TerminalRenderer(TermCaps caps) : caps_(std::move(caps)) {}

std::string TerminalRenderer::smallNotice(int rows, int cols) {
  return "Please enlarge the terminal to 80 x 25 (it is " + std::to_string(cols) + " x " +
         std::to_string(rows) + ").";
}

void TerminalRenderer::setSize(int rows, int cols) {
  rows_ = rows;
  cols_ = cols;
  // After a program, its output stays until the grid changes, resized or not.
  const bool waiting = waitForChange_;
  forget();
  waitForChange_ = waiting;
}

void TerminalRenderer::forget() {
  shownValid_ = false;
  noticeShown_ = false;
  waitForChange_ = false;
  penKnown_ = false;
  cursorRow_ = cursorCol_ = 0;
  cursorStateKnown_ = false;
}

TerminalRenderer::Pen TerminalRenderer::penFor(std::uint8_t attr) const {
  Pen p;
  const int fg = attr & 0x0F;
  const int bg = (attr >> 4) & 0x07;
  p.blink = (attr & 0x80) != 0;
  if (caps_.hasColour()) {
    p.fg = kPcColours[static_cast<std::size_t>(fg & 7)].ansi;
    if (fg & 8) {
      // Bright colours are 8..15 where the terminal has them, bold where it has only 8.
      if (caps_.colors >= 16) {
        p.fg += 8;
      } else {
        p.bold = true;
      }
    }
    p.bg = kPcColours[static_cast<std::size_t>(bg)].ansi;
  } else {
    p.bold = (fg & 8) != 0;
    p.reverse = kPcColours[static_cast<std::size_t>(bg)].light;
  }
  return p;
}

void TerminalRenderer::setPen(std::uint8_t attr, std::string& out) {
  const Pen want = penFor(attr);
  if (penKnown_ && want == pen_) return;
  const bool turnOff = !penKnown_ || (pen_.bold && !want.bold) || (pen_.blink && !want.blink) ||
                       (pen_.reverse && !want.reverse);
  // Attributes can only be turned off all together; colours are then set anew.
  if (turnOff) {
    out += expandCap(caps_.sgr0);
    pen_ = Pen{};
  }
  if (want.bold && !pen_.bold) out += expandCap(caps_.bold);
  if (want.blink && !pen_.blink) out += expandCap(caps_.blink);
  if (want.reverse && !pen_.reverse) out += expandCap(caps_.rev);
  if (want.fg >= 0 && want.fg != pen_.fg) out += expandCap(caps_.setaf, want.fg);
  if (want.bg >= 0 && want.bg != pen_.bg) out += expandCap(caps_.setab, want.bg);
  pen_ = want;
  penKnown_ = true;
}

void TerminalRenderer::moveTo(int row, int col, std::string& out) {
  if (row == cursorRow_ && col == cursorCol_) return;
  out += expandCap(caps_.cup, row - 1, col - 1);
  cursorRow_ = row;
  cursorCol_ = col;
}

void TerminalRenderer::setMouse(bool on, std::string& out) {
  if (on == mouseOn_) return;
  out += on ? kMouseOn : kMouseOff;
  mouseOn_ = on;
}

void TerminalRenderer::showCursor(bool visible, std::string& out) {
  if (cursorStateKnown_ && cursorShown_ == visible) return;
  out += expandCap(visible ? caps_.cnorm : caps_.civis);
  cursorShown_ = visible;
  cursorStateKnown_ = true;
}

void TerminalRenderer::sendBells(std::string& out) {
  for (; pendingBells_ > 0; --pendingBells_) out += caps_.bel.empty() ? "\a" : expandCap(caps_.bel);
}

TerminalRenderer::Overlay TerminalRenderer::overlayFor(const CellGrid& grid,
                                                       const MouseDriver& mouse) const {
  Overlay o;
  if (!mouse.installed() || !mouse.pointerVisible() || !mouse.hasReport()) return o;
  const int row = mouse.pointerRow();
  const int col = mouse.pointerCol();
  if (row < 1 || row > CellGrid::kRows || col < 1 || col > CellGrid::kCols) return o;
  o.shown = true;
  o.offset = (row - 1) * CellGrid::kCols + (col - 1);
  const Cell under = grid.cell(o.offset);
  const auto word = static_cast<std::uint16_t>(under.ch | (under.attr << 8));
  const auto drawn = static_cast<std::uint16_t>((word & mouse.screenMask()) ^ mouse.cursorMask());
  o.cell = Cell{static_cast<std::uint8_t>(drawn & 0xFF), static_cast<std::uint8_t>(drawn >> 8)};
  return o;
}

void TerminalRenderer::drawNotice(std::string& out) {
  out += expandCap(caps_.sgr0);
  penKnown_ = false;
  out += expandCap(caps_.clear);
  std::string text = smallNotice(rows_, cols_);
  if (cols_ > 0 && static_cast<int>(text.size()) > cols_) text.resize(static_cast<std::size_t>(cols_));
  out += text;
  cursorRow_ = cursorCol_ = 0;
  showCursor(false, out);
  noticeShown_ = true;
}

void TerminalRenderer::flush(const CellGrid& grid, const MouseDriver& mouse, std::string& out) {
  if (mouse.installed() && mouse.pointerVisible()) mouseWanted_ = true;
  if (waitForChange_) {
    if (grid.generation() == generationAtResume_) {
      sendBells(out);
      return;
    }
    waitForChange_ = false;
  }
  setMouse(mouseWanted_, out);
  if (tooSmall()) {
    if (!noticeShown_) drawNotice(out);
    sendBells(out);
    return;
  }
  const Overlay overlay = overlayFor(grid, mouse);
  if (shownValid_ && grid.generation() == shownGeneration_ && overlay == shownOverlay_) {
    sendBells(out);
    return;
  }
  if (!shownValid_) {
    out += expandCap(caps_.sgr0);
    out += expandCap(caps_.clear);
    penKnown_ = false;
    cursorRow_ = cursorCol_ = 1;
  }
  for (int i = 0; i < CellGrid::kCells; ++i) {
    const Cell want = overlay.shown && overlay.offset == i ? overlay.cell : grid.cell(i);
    if (shownValid_ && shown_[static_cast<std::size_t>(i)] == want) continue;
    const int row = i / CellGrid::kCols + 1;
    const int col = i % CellGrid::kCols + 1;
    moveTo(row, col, out);
    setPen(want.attr, out);
    cp437::appendGlyph(out, want.ch);
    shown_[static_cast<std::size_t>(i)] = want;
    // After the last column the terminal's cursor waits to wrap: its place is not certain.
    if (col == CellGrid::kCols) {
      cursorRow_ = cursorCol_ = 0;
    } else {
      ++cursorCol_;
    }
  }
  shownValid_ = true;
  shownGeneration_ = grid.generation();
  shownOverlay_ = overlay;
  if (grid.cursorVisible()) moveTo(grid.cursorRow(), grid.cursorCol(), out);
  showCursor(grid.cursorVisible(), out);
  sendBells(out);
}

void TerminalRenderer::suspendForProgram(const CellGrid& grid, std::uint8_t attr, std::string& out) {
  setMouse(false, out);
  if (!tooSmall()) moveTo(grid.cursorRow(), grid.cursorCol(), out);
  penKnown_ = false;
  setPen(attr, out);
  showCursor(true, out);
  sendBells(out);
}

void TerminalRenderer::resumeAfterProgram(const CellGrid& grid) {
  forget();
  waitForChange_ = true;
  generationAtResume_ = grid.generation();
}

void TerminalRenderer::release(const CellGrid& grid, std::string& out) {
  setMouse(false, out);
  out += expandCap(caps_.sgr0);
  if (shownValid_ && !waitForChange_ && !tooSmall()) {
    cursorRow_ = cursorCol_ = 0;
    moveTo(grid.cursorRow(), grid.cursorCol(), out);
  }
  cursorStateKnown_ = false;
  showCursor(true, out);
  sendBells(out);
  forget();
}

}  // namespace rm
