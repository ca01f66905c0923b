// The terminal renderer, read back through a small model of a terminal: faithful cells and
// colours, nothing sent when nothing changed, only the difference otherwise, the pointer
// overlay, mouse reporting, the hand-over to a driver and the small-terminal notice.

#include "host/terminal/terminal_renderer.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "host/base/cp437.h"

namespace rm {
namespace {

// Just enough of a terminal to read the renderer's output back.
class TerminalModel {
 public:
  // One screen cell as the model last saw it drawn. The defaults double as the state after a clear
  // or an attribute reset, so -1 lets a test tell "no colour was sent" from colour 0.
  struct Glyph {
    char32_t ch = U' ';
    int fg = -1;  // -1 = default
    int bg = -1;
    bool bold = false;
    bool blink = false;
    bool reverse = false;
  };

  // Sorts the bytes into escape sequences, bells, stray control bytes and text. Cursor, pen and
  // cells carry over from call to call, as on a real terminal, but a sequence or a multi-byte
  // character must arrive whole within one call.
  void feed(const std::string& bytes) {
    for (std::size_t i = 0; i < bytes.size();) {
      const auto b = static_cast<unsigned char>(bytes[i]);
      if (b == 0x1b) {
        i = escape(bytes, i + 1);
      } else if (b == 0x07) {
        ++bells;
        ++i;
      } else if (b < 0x20 || b == 0x7f) {
        ++controlBytes;
        ++i;
      } else {
        i = text(bytes, i);
      }
    }
  }

  // Row and column count from 1, unlike the linear index of the grid: (2, 6) is element 85. There
  // is no range check.
  const Glyph& at(int r, int c) const { return cells_[static_cast<std::size_t>((r - 1) * 80 + (c - 1))]; }

  int bells = 0;
  int controlBytes = 0;
  int glyphsWritten = 0;
  int row = 1;
  int col = 1;
  bool cursorVisible = true;
  bool anyMotionMouse = false;
  bool sgrMouse = false;

 private:
  // Takes the index just after the escape byte and returns the index of the first byte after the
  // sequence. Sequences with other final bytes are consumed without effect.
  std::size_t escape(const std::string& s, std::size_t i) {
    if (i >= s.size() || s[i] != '[') {
      ++controlBytes;  // no other escapes are expected
      return i;
    }
    ++i;
    std::string params;
    while (i < s.size() && s[i] >= 0x20 && s[i] <= 0x3f) params += s[i++];
    // A sequence cut off at the end of the input gets '?' as its final byte, which matches no
    // command below.
    const char final = i < s.size() ? s[i++] : '?';
    const bool priv = !params.empty() && params[0] == '?';
    std::vector<int> n;
    std::string cur;
    for (char c : priv ? params.substr(1) : params) {
      if (c == ';') {
        // An omitted parameter counts as 0, so a bare "\x1b[H" yields one 0, which the cursor
        // branch turns into row 1, column 1.
        n.push_back(cur.empty() ? 0 : std::stoi(cur));
        cur.clear();
      } else {
        cur += c;
      }
    }
    // The last parameter has no semicolon after it and is stored here, so the list always has at
    // least one entry.
    n.push_back(cur.empty() ? 0 : std::stoi(cur));
    if (priv) {
      const bool on = final == 'h';
      for (int m : n) {
        if (m == 25) cursorVisible = on;
        if (m == 1003) anyMotionMouse = on;
        if (m == 1006) sgrMouse = on;
      }
    } else if (final == 'H') {
      row = n.size() > 0 && n[0] ? n[0] : 1;
      col = n.size() > 1 && n[1] ? n[1] : 1;
    } else if (final == 'J') {
      // Clears all cells whatever the parameter says. The cursor stays where it is, which is why
      // the clear capability below also homes it.
      cells_.fill(Glyph{});
    } else if (final == 'm') {
      for (int v : n) sgr(v);
    }
    return i;
  }

  // Changes the pen, not the cells; text written later picks it up. Bright foregrounds land on 8
  // to 15, for example 94 becomes 12. Bright background codes are not modelled and would leave the
  // pen as it is.
  void sgr(int v) {
    if (v == 0) pen_ = Glyph{};
    if (v == 1) pen_.bold = true;
    if (v == 5) pen_.blink = true;
    if (v == 7) pen_.reverse = true;
    if (v >= 30 && v <= 37) pen_.fg = v - 30;
    if (v >= 90 && v <= 97) pen_.fg = v - 90 + 8;
    if (v >= 40 && v <= 47) pen_.bg = v - 40;
  }

  // Decodes one UTF-8 character and writes it with the current pen. The lead byte gives the
  // length, and each following byte adds six bits: E2 98 BA gives 0x2, then 0x98, then 0x263A, the
  // smiling face.
  std::size_t text(const std::string& s, std::size_t i) {
    const auto b = static_cast<unsigned char>(s[i]);
    const int len = b < 0x80 ? 1 : b < 0xe0 ? 2 : b < 0xf0 ? 3 : 4;
    char32_t c = len == 1 ? b : len == 2 ? (b & 0x1f) : len == 3 ? (b & 0x0f) : (b & 0x07);
    for (int k = 1; k < len; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3f);
    if (row >= 1 && row <= 25 && col >= 1 && col <= 80) {
      Glyph g = pen_;
      g.ch = c;
      cells_[static_cast<std::size_t>((row - 1) * 80 + (col - 1))] = g;
    }
    ++glyphsWritten;
    // The column sticks at 80 instead of wrapping, so a renderer that relied on automatic wrap
    // would pile its text up in the last column and fail the cell checks.
    if (col < 80) ++col;
    return i + static_cast<std::size_t>(len);
  }

  std::array<Glyph, 2000> cells_{};
  Glyph pen_;
};

// Builds terminfo-style capability strings for a given number of colours. Below 8 colours setaf
// and setab are not set, which makes the monochrome case.
TermCaps capsWith(int colors) {
  TermCaps c;
  c.cup = "\x1b[%i%p1%d;%p2%dH";
  c.sgr0 = "\x1b[0m";
  c.bold = "\x1b[1m";
  c.blink = "\x1b[5m";
  c.rev = "\x1b[7m";
  c.civis = "\x1b[?25l";
  c.cnorm = "\x1b[?25h";
  c.clear = "\x1b[H\x1b[2J";
  c.bel = "\a";
  c.colors = colors;
  // The conditional sends colours 0 to 7 as 30 to 37 and the rest as 90 upwards: 12 becomes 9
  // followed by 12 - 8, that is 94.
  if (colors >= 16) {
    c.setaf = "\x1b[%?%p1%{8}%<%t3%p1%d%e9%p1%{8}%-%d%;m";
  } else if (colors >= 8) {
    c.setaf = "\x1b[3%p1%dm";
  }
  if (colors >= 8) c.setab = "\x1b[4%p1%dm";
  return c;
}

// Joins a grid, a mouse and a renderer to one model that receives every flush in order, so the
// model shows the accumulated screen and not just the last output.
struct Rig {
  explicit Rig(int colors = 16) : renderer(capsWith(colors)) {}
  // Flushes into the model; returns what was sent.
  std::string flush() {
    std::string out;
    renderer.flush(grid, mouse, out);
    // Must be taken before the feed, or glyphsInLastFlush() would always be 0.
    glyphsBefore = model.glyphsWritten;
    model.feed(out);
    return out;
  }
  int glyphsInLastFlush() const { return model.glyphsWritten - glyphsBefore; }
  CellGrid grid;
  MouseDriver mouse;
  TerminalRenderer renderer;
  TerminalModel model;
  int glyphsBefore = 0;
};

TEST(TerminalRendererTest, AttributesBecomeTheTerminalsColours) {
  // The low four bits of attr are the foreground, the next three the background and the top bit
  // blink. 0x8E is therefore blink, background 0 and foreground 14, which is bright PC 6 and so 3
  // + 8 = 11 in ANSI order.
  struct Row {
    std::uint8_t attr;
    int colors;
    int fg, bg;
    bool bold, blink, reverse;
  };
  // Terminal colour numbers are ANSI order: PC 1 blue is 4, PC 4 red is 1, PC 6 brown is 3.
  const std::vector<Row> rows = {
      {0x1F, 16, 15, 4, false, false, false},  // bright white on blue
      {0x1F, 8, 7, 4, true, false, false},     // the same with 8 colours: bold for bright
      {0x1F, 0, -1, -1, true, false, false},   // monochrome: bold
      {0x70, 16, 0, 7, false, false, false},   // black on light grey
      {0x70, 0, -1, -1, false, false, true},   // monochrome: light background is reverse
      {0x8E, 16, 11, 0, false, true, false},   // blinking yellow on black
      {0x4A, 16, 10, 1, false, false, false},  // light green on red
      {0x36, 16, 3, 6, false, false, false},   // brown on cyan
      {0x36, 0, -1, -1, false, false, true},   // monochrome: cyan is light
      {0x15, 8, 5, 4, false, false, false},    // magenta on blue
      {0x07, 0, -1, -1, false, false, false},  // monochrome grey on black: plain
  };
  for (const auto& r : rows) {
    Rig rig(r.colors);
    rig.grid.put(0, Cell{'X', r.attr});
    // A plain neighbour drawn straight after the first cell, to catch bold or blink leaking into
    // it.
    rig.grid.put(1, Cell{'Y', 0x07});
    rig.flush();
    const auto& g = rig.model.at(1, 1);
    const auto where = "attr " + std::to_string(r.attr) + " colours " + std::to_string(r.colors);
    EXPECT_EQ(g.ch, U'X') << where;
    EXPECT_EQ(g.fg, r.fg) << where;
    EXPECT_EQ(g.bg, r.bg) << where;
    EXPECT_EQ(g.bold, r.bold) << where;
    EXPECT_EQ(g.blink, r.blink) << where;
    EXPECT_EQ(g.reverse, r.reverse) << where;
    // The next cell's pen does not inherit attributes.
    EXPECT_FALSE(rig.model.at(1, 2).bold) << where;
    EXPECT_FALSE(rig.model.at(1, 2).blink) << where;
  }
}

TEST(TerminalRendererTest, EveryCodeIsAGlyphNeverAControlByte) {
  Rig rig;
  // Code 7 sent raw would ring the bell and code 27 would start an escape sequence, so both
  // counters staying at 0 shows that the codes were translated first.
  for (int code = 0; code < 256; ++code) rig.grid.put(code, Cell{static_cast<std::uint8_t>(code), 0x07});
  rig.flush();
  EXPECT_EQ(rig.model.controlBytes, 0);
  EXPECT_EQ(rig.model.bells, 0);
  for (int code = 0; code < 256; ++code) {
    EXPECT_EQ(rig.model.at(code / 80 + 1, code % 80 + 1).ch, cp437::toUnicode(static_cast<std::uint8_t>(code)))
        << "code " << code;
  }
  EXPECT_EQ(rig.model.at(1, 2).ch, U'☺');
  EXPECT_EQ(rig.model.at(1, 8).ch, U'•');
  EXPECT_EQ(rig.model.at(2, 48).ch, U'⌂');        // 127
  EXPECT_EQ(rig.model.at(3, 202 - 160).ch, U'╔');  // 201
}

TEST(TerminalRendererTest, SendsNothingWhenNothingChangedAndOnlyTheDifference) {
  Rig rig;
  rig.grid.fill(Cell{' ', 0x7F});
  rig.grid.setCursorVisible(false);
  rig.flush();
  // The first flush has no earlier screen to compare with and paints all 25 * 80 cells.
  EXPECT_EQ(rig.glyphsInLastFlush(), 2000);
  EXPECT_EQ(rig.flush(), "");
  rig.grid.put(10, Cell{' ', 0x7F});  // the same cell again
  EXPECT_EQ(rig.flush(), "");

  // Index 85 is row 2, column 6, and 1999 is the last cell, row 25, column 80.
  rig.grid.put(85, Cell{'a', 0x7F});
  rig.grid.put(86, Cell{'b', 0x1E});
  rig.grid.put(1999, Cell{'z', 0x7F});
  rig.flush();
  EXPECT_EQ(rig.glyphsInLastFlush(), 3);
  EXPECT_EQ(rig.model.at(2, 6).ch, U'a');
  EXPECT_EQ(rig.model.at(2, 7).ch, U'b');
  EXPECT_EQ(rig.model.at(2, 7).fg, 11);
  EXPECT_EQ(rig.model.at(2, 7).bg, 4);
  EXPECT_EQ(rig.model.at(25, 80).ch, U'z');
  EXPECT_EQ(rig.model.at(25, 80).bg, 7);
}

TEST(TerminalRendererTest, CursorFollowsTheGrid) {
  Rig rig;
  rig.grid.setCursor(5, 10);
  rig.flush();
  // The model's cursor also moves with each glyph, so this holds only if the flush ends by placing
  // the cursor.
  EXPECT_EQ(rig.model.row, 5);
  EXPECT_EQ(rig.model.col, 10);
  EXPECT_TRUE(rig.model.cursorVisible);
  rig.grid.setCursorVisible(false);
  rig.flush();
  EXPECT_FALSE(rig.model.cursorVisible);
}

TEST(TerminalRendererTest, PointerIsAnOverlayOfTheMasks) {
  Rig rig;
  rig.mouse.setInstalled(true);
  rig.mouse.reset();
  rig.grid.fill(Cell{'A', 0x1F});
  rig.flush();
  EXPECT_FALSE(rig.model.anyMotionMouse) << "no reporting before the pointer is shown";

  rig.mouse.show();
  rig.flush();
  EXPECT_TRUE(rig.model.anyMotionMouse);
  EXPECT_TRUE(rig.model.sgrMouse);
  EXPECT_EQ(rig.glyphsInLastFlush(), 0) << "no pointer before the first report";

  // Positions are in units of eight to a cell, counted from 0: 32 / 8 + 1 = 5 and 16 / 8 + 1 = 3.
  rig.mouse.report(4 * 8, 2 * 8, 0);  // column 5, row 3
  rig.flush();
  EXPECT_EQ(rig.glyphsInLastFlush(), 1);
  // (0x1F41 AND 0x77FF) XOR 0x7700 = 0x6041: 'A' black on brown.
  EXPECT_EQ(rig.model.at(3, 5).ch, U'A');
  EXPECT_EQ(rig.model.at(3, 5).fg, 0);
  EXPECT_EQ(rig.model.at(3, 5).bg, 3);
  EXPECT_EQ(rig.grid.at(3, 5), (Cell{'A', 0x1F})) << "the grid itself is untouched";

  // An AND mask of 0 discards the cell beneath, so the XOR mask alone supplies character 0x18 and
  // attribute 0x4F.
  rig.mouse.setTextPointer(0x0000, 0x4F18);  // a fixed glyph: up arrow, white on red
  rig.mouse.report(5 * 8, 2 * 8, 0);
  rig.flush();
  // One glyph restores the cell the pointer left and one draws it in its new place.
  EXPECT_EQ(rig.glyphsInLastFlush(), 2);
  EXPECT_EQ(rig.model.at(3, 5).bg, 4);
  EXPECT_EQ(rig.model.at(3, 6).ch, U'↑');
  EXPECT_EQ(rig.model.at(3, 6).bg, 1);

  rig.mouse.hide();
  rig.flush();
  EXPECT_EQ(rig.model.at(3, 6).ch, U'A');
  EXPECT_TRUE(rig.model.anyMotionMouse) << "hiding the pointer keeps reporting on";
}

TEST(TerminalRendererTest, HandsTheTerminalToADriverAndTakesItBack) {
  Rig rig;
  rig.mouse.setInstalled(true);
  rig.mouse.reset();
  rig.mouse.show();
  rig.grid.fill(Cell{'m', 0x7F});
  rig.grid.setCursor(12, 3);
  rig.flush();
  ASSERT_TRUE(rig.model.anyMotionMouse);

  std::string out;
  // Besides switching the mouse off and showing the cursor, this leaves the pen set to attribute
  // 0x0F, as the directly written "D" below proves.
  rig.renderer.suspendForProgram(rig.grid, 0x0F, out);
  rig.model.feed(out);
  EXPECT_FALSE(rig.model.anyMotionMouse);
  EXPECT_FALSE(rig.model.sgrMouse);
  EXPECT_TRUE(rig.model.cursorVisible);
  EXPECT_EQ(rig.model.row, 12);
  EXPECT_EQ(rig.model.col, 3);
  rig.model.feed("D");  // the driver writes in the program's colours
  EXPECT_EQ(rig.model.at(12, 3).fg, 15);
  EXPECT_EQ(rig.model.at(12, 3).bg, 0);

  rig.renderer.resumeAfterProgram(rig.grid);
  EXPECT_EQ(rig.flush(), "") << "nothing until the program writes to the grid";
  rig.renderer.setSize(25, 80);
  EXPECT_EQ(rig.flush(), "") << "not even after a resize";
  rig.grid.put(0, Cell{'n', 0x7F});
  rig.flush();
  // The driver's output bypassed the renderer, so the screen can no longer be compared with the
  // grid and every cell is sent again, replacing the "D" with 'm'.
  EXPECT_EQ(rig.glyphsInLastFlush(), 2000);
  EXPECT_EQ(rig.model.at(12, 3).ch, U'm');
  EXPECT_TRUE(rig.model.anyMotionMouse);
}

TEST(TerminalRendererTest, SmallTerminalShowsANoticeAndRepaintsWhenLargeAgain) {
  Rig rig;
  rig.grid.fill(Cell{'g', 0x17});
  rig.renderer.setSize(20, 70);
  const std::string notice = rig.flush();
  EXPECT_NE(notice.find("enlarge"), std::string::npos);
  EXPECT_EQ(rig.model.at(1, 1).ch, U'P');
  // A change made while the notice is up sends nothing, but the grid keeps it and the full repaint
  // brings it out at column 6.
  rig.grid.put(5, Cell{'h', 0x17});
  EXPECT_EQ(rig.flush(), "");
  rig.renderer.setSize(25, 80);
  rig.flush();
  EXPECT_EQ(rig.glyphsInLastFlush(), 2000);
  EXPECT_EQ(rig.model.at(1, 6).ch, U'h');
}

TEST(TerminalRendererTest, BellsGoOutAtTheFlushEvenWithoutChanges) {
  Rig rig;
  // Gets the initial paint out of the way so that the next flush can be compared byte for byte
  // with the bells alone.
  rig.flush();
  rig.renderer.ringBell();
  rig.renderer.ringBell();
  EXPECT_EQ(rig.flush(), "\a\a");
  EXPECT_EQ(rig.model.bells, 2);
  // Flushing uses up the pending bells, so they do not ring twice.
  EXPECT_EQ(rig.flush(), "");
}

TEST(TerminalRendererTest, ReleaseGivesTheTerminalBack) {
  Rig rig;
  rig.mouse.setInstalled(true);
  rig.mouse.reset();
  rig.mouse.show();
  rig.grid.fill(Cell{'r', 0x1E});
  // The hidden cursor and the active mouse reporting give release() something to undo.
  rig.grid.setCursorVisible(false);
  rig.grid.setCursor(7, 1);
  rig.flush();
  std::string out;
  rig.renderer.release(rig.grid, out);
  rig.model.feed(out);
  EXPECT_FALSE(rig.model.anyMotionMouse);
  EXPECT_TRUE(rig.model.cursorVisible);
  EXPECT_EQ(rig.model.row, 7);
  EXPECT_EQ(rig.model.col, 1);
  EXPECT_EQ(out.find("\x1b[2J"), std::string::npos) << "the screen stays as it is";
  // Written straight to the model, so it shows the pen that release() left behind.
  rig.model.feed("x");
  EXPECT_EQ(rig.model.at(7, 1).fg, -1) << "attributes are reset";
}

TEST(TerminalRendererTest, CapabilityPaddingIsTakenOut) {
  EXPECT_EQ(expandCap("\x1b[1m$<2>"), "\x1b[1m");
  // The %i adds one to both arguments, turning 4 and 9 into 5 and 10, and the trailing padding
  // mark is dropped.
  EXPECT_EQ(expandCap("\x1b[%i%p1%d;%p2%dH$<5>", 4, 9), "\x1b[5;10H");
  EXPECT_EQ(expandCap(""), "");
}

}  // namespace
}  // namespace rm
