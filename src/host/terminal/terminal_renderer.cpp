// SPDX-License-Identifier: MIT
#include "host/terminal/terminal_renderer.h"

#include <algorithm>
#include <vector>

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

// The VGA text palette's values of the 16 PC colours, as 0xRRGGBB.
constexpr std::array<std::uint32_t, 16> kVgaRgb = {
    0x000000,  // 0 black
    0x0000AA,  // 1 blue
    0x00AA00,  // 2 green
    0x00AAAA,  // 3 cyan
    0xAA0000,  // 4 red
    0xAA00AA,  // 5 magenta
    0xAA5500,  // 6 brown (not dark yellow)
    0xAAAAAA,  // 7 light grey
    0x555555,  // 8 dark grey
    0x5555FF,  // 9 light blue
    0x55FF55,  // 10 light green
    0x55FFFF,  // 11 light cyan
    0xFF5555,  // 12 light red
    0xFF55FF,  // 13 light magenta
    0xFFFF55,  // 14 yellow
    0xFFFFFF,  // 15 white
};

constexpr std::string_view kMouseOn = "\x1b[?1003h\x1b[?1006h";
constexpr std::string_view kMouseOff = "\x1b[?1006l\x1b[?1003l";

// A cell no terminal cell ever looks like: what the renderer cannot know.
constexpr Cell kUnknownLook{0, 0};

int channel(std::uint32_t rgb, int shift) { return static_cast<int>((rgb >> shift) & 0xFF); }

// The index among the 240 fixed colours of a 256-colour terminal (the 6 x 6 x 6 cube and the
// grey ramp; 0 to 15 are the terminal's own and so not fixed) closest to `rgb`.
int closest256(std::uint32_t rgb) {
  static constexpr std::array<int, 6> kLevels = {0, 95, 135, 175, 215, 255};
  const int r = channel(rgb, 16), g = channel(rgb, 8), b = channel(rgb, 0);
  int best = 16;
  long bestDistance = -1;
  auto consider = [&](int index, int cr, int cg, int cb) {
    const long d = static_cast<long>(r - cr) * (r - cr) + static_cast<long>(g - cg) * (g - cg) +
                   static_cast<long>(b - cb) * (b - cb);
    if (bestDistance < 0 || d < bestDistance) {
      bestDistance = d;
      best = index;
    }
  };
  for (int i = 0; i < 216; ++i) {
    consider(16 + i, kLevels[static_cast<std::size_t>(i / 36)],
             kLevels[static_cast<std::size_t>(i / 6 % 6)],
             kLevels[static_cast<std::size_t>(i % 6)]);
  }
  for (int i = 0; i < 24; ++i) consider(232 + i, 8 + 10 * i, 8 + 10 * i, 8 + 10 * i);
  return best;
}

// The parameters of a plain SGR sequence (ESC [ params m), or false when `s` is not one.
bool sgrParams(std::string_view s, std::string_view& params) {
  if (s.size() < 3 || s[0] != '\x1b' || s[1] != '[' || s.back() != 'm') return false;
  params = s.substr(2, s.size() - 3);
  return std::all_of(params.begin(), params.end(),
                     [](char c) { return (c >= '0' && c <= '9') || c == ';' || c == ':'; });
}

// Appends attribute sequences, running neighbouring plain SGR sequences together into one.
void appendMerged(std::string& out, const std::vector<std::string>& pieces) {
  std::string params;
  bool open = false;
  auto close = [&] {
    if (!open) return;
    out += "\x1b[";
    out += params;
    out += 'm';
    params.clear();
    open = false;
  };
  for (const std::string& piece : pieces) {
    // A piece may end in a plain SGR sequence after others (sgr0 often selects the
    // character set first); that end runs together with what follows.
    std::string_view view(piece);
    const auto esc = view.rfind('\x1b');
    std::string_view p;
    if (esc == std::string_view::npos || !sgrParams(view.substr(esc), p)) {
      close();
      out += piece;
      continue;
    }
    if (esc > 0) {
      close();
      out += view.substr(0, esc);
    }
    if (open) params += ';';
    params += p.empty() ? std::string_view("0") : p;
    open = true;
  }
  close();
}

bool isBlank(Cell c) { return c.ch == ' ' || c.ch == 0; }

// How a grid cell looks: a blank shows only its background.
Cell lookOf(Cell c) {
  if (isBlank(c)) return Cell{' ', static_cast<std::uint8_t>(c.attr & 0x70)};
  return c;
}

std::string repeated(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

std::uint64_t rowHash(const std::array<Cell, CellGrid::kCells>& cells, int row) {
  std::uint64_t h = 1469598103934665603ULL;
  const int base = (row - 1) * CellGrid::kCols;
  for (int c = 0; c < CellGrid::kCols; ++c) {
    const Cell& cell = cells[static_cast<std::size_t>(base + c)];
    h = (h ^ cell.ch) * 1099511628211ULL;
    h = (h ^ cell.attr) * 1099511628211ULL;
  }
  return h;
}

bool rowsEqual(const std::array<Cell, CellGrid::kCells>& a, int rowA,
               const std::array<Cell, CellGrid::kCells>& b, int rowB) {
  const auto first = a.begin() + (rowA - 1) * CellGrid::kCols;
  return std::equal(first, first + CellGrid::kCols, b.begin() + (rowB - 1) * CellGrid::kCols);
}

}  // namespace

TerminalRenderer::TerminalRenderer(TermCaps caps) : caps_(std::move(caps)) {
  if (!caps_.hasColour()) caps_.palette = PcPalette::Terminal;
  for (int pc = 0; pc < 16; ++pc) {
    const auto i = static_cast<std::size_t>(pc);
    if (!caps_.hasColour()) break;
    if (caps_.palette == PcPalette::Terminal) {
      const int ansi = kPcColours[i & 7].ansi + (pc >= 8 ? 8 : 0);
      if (pc < 8 || caps_.colors >= 16) fgSeq_[i] = expandCap(caps_.setaf, ansi);
      if (pc < 8) bgSeq_[i] = expandCap(caps_.setab, ansi);
    } else if (caps_.palette == PcPalette::Vga256) {
      const int index = closest256(kVgaRgb[i]);
      fgSeq_[i] = expandCap(caps_.setaf, index);
      if (pc < 8) bgSeq_[i] = expandCap(caps_.setab, index);
    } else {
      fgSeq_[i] = colourSeq(true, pc);
      if (pc < 8) bgSeq_[i] = colourSeq(false, pc);
    }
  }
  std::string_view params;
  const auto esc = caps_.sgr0.rfind('\x1b');
  if (esc != std::string::npos && sgrParams(std::string_view(caps_.sgr0).substr(esc), params)) {
    sgr0Tail_ = caps_.sgr0.substr(esc);
  }
}

std::string TerminalRenderer::colourSeq(bool foreground, int pc) const {
  const std::uint32_t rgb = kVgaRgb[static_cast<std::size_t>(pc)];
  const int r = channel(rgb, 16), g = channel(rgb, 8), b = channel(rgb, 0);
  if (caps_.colors >= 0x1000000) {
    return expandCap(foreground ? caps_.setaf : caps_.setab, static_cast<int>(rgb));
  }
  const std::string& direct = foreground ? caps_.setrgbf : caps_.setrgbb;
  if (!direct.empty()) return expandCap(direct, r, g, b);
  return std::string("\x1b[") + (foreground ? "38" : "48") + ";2;" + std::to_string(r) + ";" +
         std::to_string(g) + ";" + std::to_string(b) + "m";
}

std::string TerminalRenderer::smallNotice(int rows, int cols, const std::string& hint) {
  return "Please enlarge the terminal to 80 x 24 (it is " + std::to_string(cols) + " x " +
         std::to_string(rows) + ")." + (hint.empty() ? "" : " " + hint);
}

void TerminalRenderer::setNoticeHint(std::string hint) {
  if (hint == noticeHint_) return;
  noticeHint_ = std::move(hint);
  noticeShown_ = false;  // drawn again with it
}

void TerminalRenderer::setSize(int rows, int cols) {
  rows_ = rows;
  cols_ = cols;
  leftOut_ = 0;
  // After a program, its output stays until the grid changes, resized or not; a resize
  // leaves the cursor shown or hidden as it was.
  const bool waiting = waitForChange_;
  const bool cursorKnown = cursorStateKnown_;
  forget();
  waitForChange_ = waiting;
  cursorStateKnown_ = cursorKnown;
}

void TerminalRenderer::forget() {
  shownValid_ = false;
  noticeShown_ = false;
  waitForChange_ = false;
  shown_.ps = PenState{};
  cursorStateKnown_ = false;
}

TerminalRenderer::Pen TerminalRenderer::penFor(std::uint8_t attr) const {
  Pen p;
  const int fg = attr & 0x0F;
  const int bg = (attr >> 4) & 0x07;
  p.blink = (attr & 0x80) != 0;
  if (caps_.hasColour()) {
    p.fg = fg;
    p.bg = bg;
    // Bright colours are bold where the terminal has only 8 and its own palette is used.
    if (caps_.palette == PcPalette::Terminal && caps_.colors < 16 && fg >= 8) {
      p.fg = fg - 8;
      p.bold = true;
    }
  } else {
    p.bold = (fg & 8) != 0;
    p.reverse = kPcColours[static_cast<std::size_t>(bg)].light;
  }
  return p;
}

std::string TerminalRenderer::resetSeq(PenState& ps) const {
  // After the first full reset the plain SGR part does: nothing else changes meanwhile.
  if (ps.resetSent && !sgr0Tail_.empty()) return sgr0Tail_;
  ps.resetSent = true;
  return expandCap(caps_.sgr0);
}

void TerminalRenderer::setPen(PenState& ps, std::uint8_t attr, bool blank, std::string& out) const {
  Pen want = penFor(attr);
  if (blank) {
    // A blank shows its background only: the other attributes stay as they are.
    if (ps.penKnown && ps.pen.bg == want.bg && ps.pen.reverse == want.reverse) return;
    if (ps.penKnown && !(ps.pen.reverse && !want.reverse) && !(want.bg < 0 && ps.pen.bg >= 0)) {
      want.fg = ps.pen.fg;
      want.bold = ps.pen.bold;
      want.blink = ps.pen.blink;
    } else {
      want.fg = -1;
      want.bold = want.blink = false;
    }
  }
  if (ps.penKnown && want == ps.pen) return;
  const Pen& have = ps.pen;
  const bool reset = !ps.penKnown || (have.bold && !want.bold) || (have.blink && !want.blink) ||
                     (have.reverse && !want.reverse) || (want.fg < 0 && have.fg >= 0) ||
                     (want.bg < 0 && have.bg >= 0);
  std::vector<std::string> pieces;
  Pen now = have;
  // Attributes can only be turned off all together; colours are then set anew.
  if (reset) {
    pieces.push_back(resetSeq(ps));
    now = Pen{};
  }
  if (want.bold && !now.bold) pieces.push_back(expandCap(caps_.bold));
  if (want.blink && !now.blink) pieces.push_back(expandCap(caps_.blink));
  if (want.reverse && !now.reverse) pieces.push_back(expandCap(caps_.rev));
  if (want.fg >= 0 && want.fg != now.fg)
    pieces.push_back(fgSeq_[static_cast<std::size_t>(want.fg)]);
  if (want.bg >= 0 && want.bg != now.bg)
    pieces.push_back(bgSeq_[static_cast<std::size_t>(want.bg)]);
  appendMerged(out, pieces);
  ps.pen = want;
  ps.penKnown = true;
}

std::string TerminalRenderer::motion(const PenState& ps, int row, int col) const {
  std::string best = expandCap(caps_.cup, row - 1, col - 1);
  auto consider = [&best](std::string s) {
    if (s.size() < best.size()) best = std::move(s);
  };
  if (row == 1 && col == 1 && !caps_.home.empty()) consider(expandCap(caps_.home));
  if (ps.row <= 0) return best;

  // Rows first, then columns; a cursor waiting to wrap is put right by a carriage return.
  std::vector<std::string> vertical;
  const int down = row - ps.row;
  if (down == 0) {
    vertical.emplace_back();
  } else if (down > 0) {
    if (!caps_.cud1.empty() && down <= 8) vertical.push_back(repeated(expandCap(caps_.cud1), down));
    if (!caps_.cud.empty()) vertical.push_back(expandCap(caps_.cud, down));
  } else {
    if (!caps_.cuu1.empty() && -down <= 8)
      vertical.push_back(repeated(expandCap(caps_.cuu1), -down));
    if (!caps_.cuu.empty()) vertical.push_back(expandCap(caps_.cuu, -down));
    // Outside a scroll, the region is the whole terminal: a reverse index below its first
    // row only moves the cursor up, and is often the shortest way to do that.
    if (down == -1 && ps.row > 1 && !caps_.ri.empty()) vertical.push_back(expandCap(caps_.ri));
  }
  if (down != 0 && !caps_.vpa.empty()) vertical.push_back(expandCap(caps_.vpa, row - 1));

  struct Horizontal {
    bool cr;
    std::string rest;
  };
  std::vector<Horizontal> horizontal;
  const bool waiting = ps.col > CellGrid::kCols;
  const bool known = ps.col > 0 && !waiting;
  if (!caps_.cr.empty()) {
    if (col == 1) horizontal.push_back({true, ""});
    if (col == 2 && !caps_.cuf1.empty()) horizontal.push_back({true, expandCap(caps_.cuf1)});
    if (col > 1 && !caps_.cuf.empty()) horizontal.push_back({true, expandCap(caps_.cuf, col - 1)});
  }
  if (known) {
    const int right = col - ps.col;
    if (right == 0) horizontal.push_back({false, ""});
    if (right > 0) {
      if (!caps_.cuf1.empty() && right <= 4)
        horizontal.push_back({false, repeated(expandCap(caps_.cuf1), right)});
      if (!caps_.cuf.empty()) horizontal.push_back({false, expandCap(caps_.cuf, right)});
    }
    if (right < 0) {
      if (!caps_.cub1.empty() && -right <= 8)
        horizontal.push_back({false, repeated(expandCap(caps_.cub1), -right)});
      if (!caps_.cub.empty()) horizontal.push_back({false, expandCap(caps_.cub, -right)});
    }
    if (right != 0 && !caps_.hpa.empty())
      horizontal.push_back({false, expandCap(caps_.hpa, col - 1)});
  }
  const std::string cr = expandCap(caps_.cr);
  for (const auto& h : horizontal) {
    for (const auto& v : vertical) {
      // A waiting cursor must not be moved by anything but the carriage return first.
      if (waiting && !h.cr) continue;
      consider((h.cr ? cr : std::string()) + v + h.rest);
    }
  }
  return best;
}

void TerminalRenderer::moveTo(PenState& ps, int row, int col, std::string& out) const {
  if (row == ps.row && col == ps.col) return;
  out += motion(ps, row, col);
  ps.row = row;
  ps.col = col;
}

void TerminalRenderer::writeCell(PenState& ps, Cell look, const Cell* next,
                                 std::string& out) const {
  const bool blank = look.ch == ' ';
  const Pen want = penFor(look.attr);
  const bool suits = ps.penKnown && ps.pen.bg == want.bg && ps.pen.reverse == want.reverse;
  if (blank && !suits && next != nullptr && next->ch != ' ' && (next->attr & 0x70) == look.attr) {
    // The blank before a glyph of its background takes the glyph's colours: one SGR.
    setPen(ps, next->attr, false, out);
  } else {
    setPen(ps, look.attr, blank, out);
  }
  cp437::appendGlyph(out, look.ch);
  if (ps.col >= CellGrid::kCols) {
    // After the last column the cursor waits to wrap, or has wrapped already.
    if (caps_.xenl) {
      ps.col = CellGrid::kCols + 1;
    } else {
      ps.row = ps.col = 0;
    }
  } else {
    ++ps.col;
  }
}

Cell TerminalRenderer::erasedLook(const PenState& ps) const {
  if (!ps.penKnown || ps.pen.reverse) return kUnknownLook;
  if (caps_.hasColour()) {
    if (!caps_.bce || ps.pen.bg < 0) return kUnknownLook;
    return Cell{' ', static_cast<std::uint8_t>(ps.pen.bg << 4)};
  }
  return Cell{' ', 0};
}

bool TerminalRenderer::canErase(const PenState& ps, std::uint8_t blankAttr) const {
  PenState after = ps;
  std::string ignored;
  setPen(after, blankAttr, true, ignored);
  return erasedLook(after) == Cell{' ', static_cast<std::uint8_t>(blankAttr & 0x70)};
}

void TerminalRenderer::paintRow(Shown& s, const Cells& want, int row, bool erase,
                                std::string& out) const {
  const int base = (row - 1) * CellGrid::kCols;
  auto differs = [&](int col) {
    const auto i = static_cast<std::size_t>(base + col - 1);
    return !(want[i] == s.cells[i]);
  };
  int first = 0, last = 0;
  for (int col = 1; col <= CellGrid::kCols; ++col) {
    if (!differs(col)) continue;
    if (first == 0) first = col;
    last = col;
  }
  if (first == 0) return;

  // The blank end of the row, erased in one go when that is wanted and possible.
  int eraseFrom = 0;
  const Cell tail = want[static_cast<std::size_t>(base + CellGrid::kCols - 1)];
  if (erase && tail.ch == ' ' && !caps_.el.empty() && gridWide()) {
    int start = CellGrid::kCols;
    while (start > 1 && want[static_cast<std::size_t>(base + start - 2)] == tail) --start;
    for (int col = start; col <= last; ++col) {
      if (differs(col)) {
        eraseFrom = col;
        break;
      }
    }
  }
  const int lastWritten = eraseFrom > 0 ? eraseFrom - 1 : last;

  for (int col = first; col <= lastWritten; ++col) {
    if (!differs(col)) continue;
    if (s.ps.row == row && s.ps.col > 0 && s.ps.col < col) {
      // Rewriting the unchanged cells between may cost less than moving over them.
      PenState trial = s.ps;
      std::string rewrite;
      for (int c = s.ps.col; c < col; ++c) {
        writeCell(trial, want[static_cast<std::size_t>(base + c - 1)],
                  &want[static_cast<std::size_t>(base + c)], rewrite);
      }
      if (rewrite.size() <= motion(s.ps, row, col).size()) {
        out += rewrite;
        s.ps = trial;
      }
    }
    if (col == 1 && s.ps.row == row - 1 && s.ps.col == CellGrid::kCols + 1 && caps_.am &&
        caps_.xenl && gridWide()) {
      // The cursor waits to wrap at the end of the row above: the glyph itself goes there.
      s.ps.row = row;
      s.ps.col = 1;
    }
    moveTo(s.ps, row, col, out);
    const auto i = static_cast<std::size_t>(base + col - 1);
    const bool nextWritten = col < lastWritten && differs(col + 1);
    writeCell(s.ps, want[i], nextWritten ? &want[i + 1] : nullptr, out);
    s.cells[i] = want[i];
  }
  if (eraseFrom > 0) {
    moveTo(s.ps, row, eraseFrom, out);
    setPen(s.ps, tail.attr, true, out);
    out += expandCap(caps_.el);
    const Cell look = erasedLook(s.ps);
    for (int col = eraseFrom; col <= CellGrid::kCols; ++col) {
      s.cells[static_cast<std::size_t>(base + col - 1)] = look;
    }
  }
}

void TerminalRenderer::paintAll(Shown& s, const Cells& want, bool bottomUp,
                                std::string& out) const {
  const int rows = shownRows();
  for (int step = 1; step <= rows; ++step) {
    const int row = bottomUp ? rows + 1 - step : step;
    if (rowsEqual(want, row, s.cells, row)) continue;
    const Cell tail = want[static_cast<std::size_t>(row * CellGrid::kCols - 1)];
    if (tail.ch != ' ' || caps_.el.empty() || !gridWide() || !canErase(s.ps, tail.attr)) {
      paintRow(s, want, row, false, out);
      continue;
    }
    // Both ways, erasing the blank end or writing it, and the cheaper one kept.
    Shown erased = s;
    std::string withErase;
    paintRow(erased, want, row, true, withErase);
    std::string written;
    paintRow(s, want, row, false, written);
    if (withErase.size() < written.size()) {
      s = erased;
      out += withErase;
    } else {
      out += written;
    }
  }
}

void TerminalRenderer::clearScreen(Shown& s, std::uint8_t blankAttr, std::string& out) const {
  // The clear fills the whole terminal: in one larger than the grid only with its default
  // colours, so that nothing outside the grid is drawn.
  if (exactSize() && canErase(s.ps, blankAttr)) {
    setPen(s.ps, blankAttr, true, out);
  } else if (!s.ps.penKnown || !(s.ps.pen == Pen{})) {
    appendMerged(out, {resetSeq(s.ps)});
    s.ps.pen = Pen{};
    s.ps.penKnown = true;
  }
  out += expandCap(caps_.clear);
  s.cells.fill(caps_.clear.empty() ? kUnknownLook : erasedLook(s.ps));
  s.ps.row = s.ps.col = caps_.clear.empty() ? 0 : 1;
}

bool TerminalRenderer::scrollRows(Shown& s, const Cells& want, int top, int bottom, int by,
                                  bool useRegion, std::string& out) const {
  if (!gridWide() || by == 0 || top < 1 || bottom > shownRows() || top >= bottom) return false;
  const int n = by > 0 ? by : -by;
  if (n > bottom - top) return false;
  const bool up = by > 0;
  const std::string& one = up ? caps_.ind : caps_.ri;
  const std::string& many = up ? caps_.indn : caps_.rin;
  const bool region = useRegion && !caps_.csr.empty() && (!one.empty() || !many.empty());
  const bool lines = !useRegion && (!caps_.dl.empty() || !caps_.dl1.empty()) &&
                     (!caps_.il.empty() || !caps_.il1.empty());
  if (!region && !lines) return false;

  // The rows scrolled in are blank in the pen's background: the one their ends want.
  const int newRow = up ? bottom : top;
  const Cell tail = want[static_cast<std::size_t>(newRow * CellGrid::kCols - 1)];
  if (tail.ch == ' ' && canErase(s.ps, tail.attr)) setPen(s.ps, tail.attr, true, out);

  auto cheaper = [n](const std::string& single, const std::string& counted) {
    std::string a = single.empty() ? std::string() : repeated(expandCap(single), n);
    std::string b = counted.empty() ? std::string() : expandCap(counted, n);
    if (a.empty()) return b;
    if (b.empty()) return a;
    return b.size() < a.size() ? b : a;
  };
  if (region) {
    const bool whole = top == 1 && bottom == rows_;
    if (!whole) {
      out += expandCap(caps_.csr, top - 1, bottom - 1);
      s.ps.row = s.ps.col = 0;  // where setting the region leaves the cursor differs
    }
    // Scrolling by a count works wherever the cursor is; one line at a time needs it at the
    // region's edge.
    if (many.empty()) moveTo(s.ps, up ? bottom : top, 1, out);
    out += many.empty() ? repeated(expandCap(one), n) : expandCap(many, n);
    if (!whole) {
      out += expandCap(caps_.csr, 0, rows_ - 1);
      s.ps.row = s.ps.col = 0;
    }
  } else {
    // Lines deleted here and inserted there; rows below the block (and below the grid) come
    // back to their places.
    const int removeAt = up ? top : bottom - n + 1;
    const int insertAt = up ? bottom - n + 1 : top;
    if (up || bottom < rows_) {
      moveTo(s.ps, removeAt, 1, out);
      out += cheaper(caps_.dl1, caps_.dl);
      s.ps.row = s.ps.col = 0;
    }
    if (!up || bottom < rows_) {
      moveTo(s.ps, insertAt, 1, out);
      out += cheaper(caps_.il1, caps_.il);
      s.ps.row = s.ps.col = 0;
    }
  }
  const Cell blank = erasedLook(s.ps);
  const int k = CellGrid::kCols;
  if (up) {
    for (int row = top; row <= bottom; ++row) {
      for (int c = 0; c < k; ++c) {
        s.cells[static_cast<std::size_t>((row - 1) * k + c)] =
            row + n <= bottom ? s.cells[static_cast<std::size_t>((row + n - 1) * k + c)] : blank;
      }
    }
  } else {
    for (int row = bottom; row >= top; --row) {
      for (int c = 0; c < k; ++c) {
        s.cells[static_cast<std::size_t>((row - 1) * k + c)] =
            row - n >= top ? s.cells[static_cast<std::size_t>((row - n - 1) * k + c)] : blank;
      }
    }
  }
  return true;
}

bool TerminalRenderer::findScroll(const Cells& want, int& top, int& bottom, int& by) const {
  const int rows = shownRows();
  std::array<std::uint64_t, CellGrid::kRows + 1> wantHash{}, shownHash{};
  std::array<bool, CellGrid::kRows + 1> changed{};
  for (int row = 1; row <= rows; ++row) {
    wantHash[static_cast<std::size_t>(row)] = rowHash(want, row);
    shownHash[static_cast<std::size_t>(row)] = rowHash(shown_.cells, row);
    changed[static_cast<std::size_t>(row)] = !rowsEqual(want, row, shown_.cells, row);
  }
  int bestScore = 0;
  for (int k = 1; k < rows; ++k) {
    for (int dir : {1, -1}) {
      // Row `row` of the grid is row `row + dir * k` of the terminal; runs of such rows.
      int runStart = 0, score = 0;
      for (int row = 1; row <= rows + 1; ++row) {
        const int from = row + dir * k;
        const bool match =
            row <= rows && from >= 1 && from <= rows &&
            wantHash[static_cast<std::size_t>(row)] == shownHash[static_cast<std::size_t>(from)] &&
            rowsEqual(want, row, shown_.cells, from);
        if (match) {
          if (runStart == 0) runStart = row;
          if (changed[static_cast<std::size_t>(row)]) ++score;
          continue;
        }
        if (runStart != 0 && score > bestScore) {
          bestScore = score;
          const int runEnd = row - 1;
          by = dir * k;
          top = dir > 0 ? runStart : runStart - k;
          bottom = dir > 0 ? runEnd + k : runEnd;
        }
        runStart = 0;
        score = 0;
      }
    }
  }
  return bestScore > 0;
}

void TerminalRenderer::setMouse(bool on, std::string& out) {
  on = on && !modesGivenBack_;
  if (on == mouseOn_) return;
  out += on ? kMouseOn : kMouseOff;
  mouseOn_ = on;
}

void TerminalRenderer::showCursor(bool visible, std::string& out) {
  visible = visible || modesGivenBack_;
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
  out += expandCap(caps_.clear);
  // The notice broken at blanks into lines of the terminal's width, as many as it has rows.
  const std::string text = smallNotice(rows_, cols_, noticeHint_);
  const auto width = static_cast<std::size_t>(std::max(cols_, 1));
  std::size_t at = 0;
  for (int row = 0; row < std::max(rows_, 1) && at < text.size(); ++row) {
    std::size_t n = std::min(width, text.size() - at);
    if (at + n < text.size()) {
      const std::size_t blank = text.rfind(' ', at + n);
      if (blank != std::string::npos && blank > at) n = blank - at;
    }
    if (row > 0) out += expandCap(caps_.cup, row, 0);
    out += text.substr(at, n);
    at += n;
    while (at < text.size() && text[at] == ' ') ++at;
  }
  shown_.ps = PenState{};
  shown_.ps.resetSent = true;
  showCursor(false, out);
  noticeShown_ = true;
}

int TerminalRenderer::shownRowOf(int gridRow) const {
  return std::min(shownRows(), terminalRowOf(gridRow, leftOut_));
}

std::uint8_t TerminalRenderer::wantedLooks(const CellGrid& grid, const Overlay& overlay,
                                           Cells& want) const {
  std::array<int, 8> blanksByBackground{};
  for (int row = 1; row <= shownRows(); ++row) {
    const int from = (gridRowShownAt(row, leftOut_) - 1) * CellGrid::kCols;
    for (int col = 0; col < CellGrid::kCols; ++col) {
      const int i = from + col;
      const Cell look = lookOf(overlay.shown && overlay.offset == i ? overlay.cell : grid.cell(i));
      want[static_cast<std::size_t>((row - 1) * CellGrid::kCols + col)] = look;
      if (look.ch == ' ') ++blanksByBackground[static_cast<std::size_t>(look.attr >> 4)];
    }
  }
  return static_cast<std::uint8_t>(
      (std::max_element(blanksByBackground.begin(), blanksByBackground.end()) -
       blanksByBackground.begin())
      << 4);
}

void TerminalRenderer::paintChanges(const Cells& want, std::uint8_t commonBlank, std::string& out) {
  // The plain difference, the difference after scrolling, and a clear and repaint: the
  // shortest is sent. The differences are tried with the rows taken top down and bottom up:
  // a highlight moved by one row costs one colour change less when the row that keeps the
  // colour already set is written first.
  Shown best;
  std::string bestOut;
  bool haveBest = false;
  auto keep = [&](const Shown& trial, std::string& trialOut) {
    if (haveBest && trialOut.size() >= bestOut.size()) return;
    best = trial;
    bestOut = std::move(trialOut);
    haveBest = true;
  };
  auto paintBothWays = [&](const Shown& from, const std::string& before) {
    for (bool bottomUp : {false, true}) {
      Shown trial = from;
      std::string trialOut = before;
      paintAll(trial, want, bottomUp, trialOut);
      keep(trial, trialOut);
    }
  };
  paintBothWays(shown_, "");
  int top = 0, bottom = 0, by = 0;
  if (findScroll(want, top, bottom, by)) {
    for (bool useRegion : {true, false}) {
      Shown scrolled = shown_;
      std::string scrolledOut;
      if (!scrollRows(scrolled, want, top, bottom, by, useRegion, scrolledOut)) continue;
      paintBothWays(scrolled, scrolledOut);
    }
  }
  int changedCells = 0;
  for (std::size_t i = 0; i < static_cast<std::size_t>(shownRows() * CellGrid::kCols); ++i)
    changedCells += want[i] == shown_.cells[i] ? 0 : 1;
  if (changedCells >= CellGrid::kCols) {
    Shown cleared = shown_;
    std::string clearedOut;
    clearScreen(cleared, commonBlank, clearedOut);
    paintAll(cleared, want, false, clearedOut);
    keep(cleared, clearedOut);
  }
  shown_ = best;
  out += bestOut;
}

void TerminalRenderer::scrollIntoScrollback(std::string& out) {
  scrollOffPending_ = false;
  if (caps_.ind.empty()) return;
  // A line feed on the terminal's last row pushes its top row into the scrollback. Line feeds
  // as many as it has rows, sent from a cursor on row r, push rows 1 to r: the whole grid
  // when the terminal shows it (from its last row), what a program left above its cursor
  // otherwise. The clear that follows sees to the rest.
  if (shownValid_) moveTo(shown_.ps, shownRows(), 1, out);
  out += repeated(expandCap(caps_.ind), rows_);
  shown_.ps.row = shown_.ps.col = 0;
  shownValid_ = false;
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
    if (scrollOffPending_) {
      // The closing clear takes the notice away; nothing more is drawn until a resize.
      scrollOffPending_ = false;
      out += expandCap(caps_.sgr0) + expandCap(caps_.clear);
      noticeShown_ = true;
    } else if (!noticeShown_) {
      drawNotice(out);
    }
    sendBells(out);
    return;
  }
  const Overlay overlay = overlayFor(grid, mouse);
  if (shownValid_ && grid.generation() == shownGeneration_ && overlay == shownOverlay_) {
    sendBells(out);
    return;
  }

  leftOut_ = shownRows() < CellGrid::kRows ? rowLeftOut(grid) : 0;
  Cells want;
  const std::uint8_t commonBlank = wantedLooks(grid, overlay, want);
  if (scrollOffPending_) scrollIntoScrollback(out);
  if (!shownValid_) {
    clearScreen(shown_, commonBlank, out);
    paintAll(shown_, want, false, out);
  } else {
    paintChanges(want, commonBlank, out);
  }
  shownValid_ = true;
  shownGeneration_ = grid.generation();
  shownOverlay_ = overlay;
  if (grid.cursorVisible()) moveTo(shown_.ps, shownRowOf(grid.cursorRow()), grid.cursorCol(), out);
  showCursor(grid.cursorVisible(), out);
  sendBells(out);
}

void TerminalRenderer::suspendForProgram(const CellGrid& grid, std::uint8_t attr,
                                         std::string& out) {
  setMouse(false, out);
  if (!tooSmall()) moveTo(shown_.ps, shownRowOf(grid.cursorRow()), grid.cursorCol(), out);
  shown_.ps.penKnown = false;
  setPen(shown_.ps, attr, false, out);
  showCursor(true, out);
  sendBells(out);
}

void TerminalRenderer::resumeAfterProgram(const CellGrid& grid) {
  // The cursor was handed over shown, and programs give it back shown (those that hide it
  // show it again as they end): only the screen's content and attributes are unknown.
  const bool cursorKnown = cursorStateKnown_;
  forget();
  cursorStateKnown_ = cursorKnown;
  waitForChange_ = true;
  generationAtResume_ = grid.generation();
}

void TerminalRenderer::giveBackModes(std::string& out) {
  setMouse(false, out);
  cursorStateKnown_ = false;
  showCursor(true, out);
}

void TerminalRenderer::release(const CellGrid& grid, std::string& out) {
  if (!modesGivenBack_) giveBackModes(out);
  modesGivenBack_ = false;
  out += expandCap(caps_.sgr0);
  if (shownValid_ && !waitForChange_ && !tooSmall()) {
    shown_.ps.row = shown_.ps.col = 0;
    moveTo(shown_.ps, shownRowOf(grid.cursorRow()), grid.cursorCol(), out);
  }
  sendBells(out);
  forget();
}

void TerminalRenderer::finish(const CellGrid& grid, const MouseDriver& mouse, std::string& out) {
  // GNU screen reads a filter's output once more when the filter has ended, then closes it:
  // what lay beyond that read is lost. So the modes go out ahead of the frame, and after a
  // driver (which had them given back) nothing of the last output takes them again.
  giveBackModes(out);
  modesGivenBack_ = true;
  flush(grid, mouse, out);
  release(grid, out);
}

}  // namespace rm
