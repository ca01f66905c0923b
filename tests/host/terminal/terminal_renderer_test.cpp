// SPDX-License-Identifier: MIT
// The terminal renderer, read back through libvterm: faithful cells and colours (the
// terminal's palette and the VGA palette), nothing sent when nothing changed and few bytes
// otherwise, random changes shown exactly on terminals with and without back colour erase
// and scroll regions, at 25 rows and at 24 (one row left out), the pointer overlay, mouse
// reporting, the hand-over to a driver, the closing clear that keeps the screen in the
// scrollback, and the small-terminal notice.

#include "host/terminal/terminal_renderer.h"

#include <gtest/gtest.h>
#include <vterm.h>

#include <array>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "host/base/cp437.h"
#include "host/console.h"
#include "support/session.h"

namespace rm {
namespace {

// The PC colour of each ANSI palette index, and of the VGA palette as direct colour and as
// the closest of xterm's 256 colours.
constexpr int kPcOfAnsi[16] = {0, 4, 2, 6, 1, 5, 3, 7, 8, 12, 10, 14, 9, 13, 11, 15};
constexpr std::uint32_t kVga[16] = {0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA,
                                    0xAA5500, 0xAAAAAA, 0x555555, 0x5555FF, 0x55FF55, 0x55FFFF,
                                    0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF};
constexpr int kVga256[16] = {16,  19, 34, 37, 124, 127, 130, 248,
                             240, 63, 83, 87, 203, 207, 227, 231};

// A terminal screen in libvterm, fed with the renderer's output.
class Screen {
 public:
  struct Glyph {
    char32_t ch = U' ';
    int index = -1;  // -1 default, -2 direct colour, else the palette index
    int bgIndex = -1;
    std::uint32_t fgRgb = 0;
    std::uint32_t bgRgb = 0;
    bool bold = false, blink = false, reverse = false;
  };

  explicit Screen(int rows = 25, int cols = 80) : rows_(rows), cols_(cols) {
    vt_ = vterm_new(rows, cols);
    vterm_set_utf8(vt_, 1);
    screen_ = vterm_obtain_screen(vt_);
    static const VTermScreenCallbacks kCallbacks = [] {
      VTermScreenCallbacks cb{};
      cb.bell = [](void* user) {
        ++static_cast<Screen*>(user)->bells;
        return 1;
      };
      cb.settermprop = [](VTermProp prop, VTermValue* v, void* user) {
        auto* self = static_cast<Screen*>(user);
        if (prop == VTERM_PROP_CURSORVISIBLE) self->cursorVisible = v->boolean != 0;
        if (prop == VTERM_PROP_MOUSE) self->mouseMode = v->number;
        return 1;
      };
      cb.sb_pushline = [](int width, const VTermScreenCell* cells, void* user) {
        std::string s;
        for (int col = 0; col < width; ++col)
          cp437::appendUtf8(s, cells[col].chars[0] != 0 ? cells[col].chars[0] : U' ');
        while (!s.empty() && s.back() == ' ') s.pop_back();
        static_cast<Screen*>(user)->scrollback.push_back(s);
        return 1;
      };
      return cb;
    }();
    vterm_screen_set_callbacks(screen_, &kCallbacks, this);
    vterm_screen_reset(screen_, 1);
  }
  ~Screen() { vterm_free(vt_); }
  Screen(const Screen&) = delete;
  Screen& operator=(const Screen&) = delete;

  void feed(const std::string& bytes) { vterm_input_write(vt_, bytes.data(), bytes.size()); }
  void resize(int rows, int cols) {
    rows_ = rows;
    cols_ = cols;
    vterm_set_size(vt_, rows, cols);
  }

  Glyph at(int row, int col) const {
    VTermScreenCell c{};
    vterm_screen_get_cell(screen_, VTermPos{row - 1, col - 1}, &c);
    Glyph g;
    g.ch = c.chars[0] != 0 ? static_cast<char32_t>(c.chars[0]) : U' ';
    g.index = colourIndex(c.fg, true);
    g.bgIndex = colourIndex(c.bg, false);
    g.fgRgb = rgbOf(c.fg);
    g.bgRgb = rgbOf(c.bg);
    g.bold = c.attrs.bold != 0;
    g.blink = c.attrs.blink != 0;
    g.reverse = c.attrs.reverse != 0;
    return g;
  }
  std::pair<int, int> cursor() const {
    VTermPos p{};
    vterm_state_get_cursorpos(vterm_obtain_state(vt_), &p);
    return {p.row + 1, p.col + 1};
  }
  std::string rowText(int row) const {
    std::string s;
    for (int col = 1; col <= cols_; ++col) cp437::appendUtf8(s, at(row, col).ch);
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
  }

  int bells = 0;
  bool cursorVisible = true;
  int mouseMode = 0;
  std::vector<std::string> scrollback;  // rows scrolled off the top, oldest first

 private:
  static int colourIndex(const VTermColor& c, bool fg) {
    if (fg ? VTERM_COLOR_IS_DEFAULT_FG(&c) : VTERM_COLOR_IS_DEFAULT_BG(&c)) return -1;
    if (VTERM_COLOR_IS_INDEXED(&c)) return c.indexed.idx;
    return -2;
  }
  std::uint32_t rgbOf(VTermColor c) const {
    vterm_screen_convert_color_to_rgb(screen_, &c);
    return (std::uint32_t{c.rgb.red} << 16) | (std::uint32_t{c.rgb.green} << 8) | c.rgb.blue;
  }

  int rows_, cols_;
  VTerm* vt_;
  VTermScreen* screen_;
};

// The PC colour a libvterm colour shows under a palette; -1 for the default colour, -9 for
// one no PC colour maps to.
int pcOf(int index, std::uint32_t rgb, PcPalette palette) {
  if (index == -1) return -1;
  if (palette == PcPalette::Terminal) return index >= 0 && index < 16 ? kPcOfAnsi[index] : -9;
  for (int pc = 0; pc < 16; ++pc) {
    if (palette == PcPalette::Vga256 && index == kVga256[pc]) return pc;
    if (palette == PcPalette::VgaDirect && index == -2 && rgb == kVga[pc]) return pc;
  }
  return -9;
}

// The capabilities of a terminal described in terminfo, with the palette given.
TermCaps capsOf(const char* term, PcPalette palette) {
  std::string message;
  EXPECT_TRUE(setUpTerminfo(1, message, term)) << term << ": " << message;
  TermCaps c = loadTermCaps();
  c.palette = palette;
  return c;
}

TermCaps xterm(PcPalette palette = PcPalette::Terminal) {
  return capsOf("xterm-256color", palette);
}

struct Rig {
  explicit Rig(TermCaps caps, int rows = 25, int cols = 80)
      : renderer(caps), palette(caps.palette), colours(caps.colors), screen(rows, cols) {
    renderer.setSize(rows, cols);
  }
  // Flushes into the screen; returns what was sent.
  std::string flush() {
    std::string out;
    renderer.flush(grid, mouse, out);
    screen.feed(out);
    return out;
  }
  // Every cell of the grid as the screen shows it (on 24 rows every row but the one left
  // out): glyph, colours and attributes; the first difference in words, "" when there is none.
  std::string difference() const {
    for (int shownRow = 1; shownRow <= renderer.shownRows(); ++shownRow) {
      const int row = renderer.gridRowAt(shownRow);
      for (int col = 1; col <= CellGrid::kCols; ++col) {
        const Cell want = grid.at(row, col);
        const auto g = screen.at(shownRow, col);
        const std::string where = "row " + std::to_string(row) + " col " + std::to_string(col) +
                                  " attr " + std::to_string(want.attr) + ": ";
        const bool blank = want.ch == 0 || want.ch == ' ';
        if (g.ch != cp437::toUnicode(want.ch)) return where + "glyph";
        const int fg = pcOf(g.index, g.fgRgb, palette);
        const int bg = pcOf(g.bgIndex, g.bgRgb, palette);
        const int shownBg = g.reverse ? fg : bg;
        const int shownFg = g.reverse ? bg : fg;
        if (shownBg != (want.attr >> 4 & 7)) return where + "background " + std::to_string(shownBg);
        if (blank) continue;
        int wantFg = want.attr & 15;
        if (colours < 16 && palette == PcPalette::Terminal) {
          if (g.bold != (wantFg >= 8)) return where + "bold";
          wantFg &= 7;
        }
        if (shownFg != wantFg) return where + "foreground " + std::to_string(shownFg);
        if (g.blink != ((want.attr & 0x80) != 0)) return where + "blink";
      }
    }
    const int cursorRow =
        grid.cursorRow() -
        (grid.cursorRow() > renderer.leftOutRow() && renderer.leftOutRow() > 0 ? 1 : 0);
    if (grid.cursorVisible() && screen.cursor() != std::pair{cursorRow, grid.cursorCol()}) {
      return "cursor";
    }
    return "";
  }
  CellGrid grid;
  MouseDriver mouse;
  TerminalRenderer renderer;
  PcPalette palette;
  int colours;
  Screen screen;
};

void putText(CellGrid& grid, int row, int col, const std::string& text, std::uint8_t attr) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    grid.put((row - 1) * 80 + col - 1 + static_cast<int>(i),
             Cell{static_cast<std::uint8_t>(text[i]), attr});
  }
}

// A menu screen as the program draws it: a double frame, bright white on light grey.
void drawMenu(CellGrid& grid) {
  grid.fill(Cell{' ', 0x7F});
  for (int col = 1; col <= 80; ++col) {
    grid.put(col - 1, Cell{205, 0x7F});
    grid.put(24 * 80 + col - 1, Cell{205, 0x7F});
  }
  for (int row = 1; row <= 25; ++row) {
    grid.put((row - 1) * 80, Cell{186, 0x7F});
    grid.put((row - 1) * 80 + 79, Cell{186, 0x7F});
  }
  for (int row = 4; row <= 20; row += 2)
    putText(grid, row, 20, "[" + std::to_string(row) + "] Zmodem download", 0x7F);
  putText(grid, 2, 30, "Relaymate v2.00", 0x7E);
}

std::size_t glyphBytesOfNonBlank(const CellGrid& grid) {
  std::string s;
  for (int i = 0; i < CellGrid::kCells; ++i) {
    if (grid.cell(i).ch != ' ' && grid.cell(i).ch != 0) cp437::appendGlyph(s, grid.cell(i).ch);
  }
  return s.size();
}

TEST(TerminalRendererTest, AttributesBecomeTheTerminalsColoursOrTheVgaPalettes) {
  struct Case {
    const char* term;
    PcPalette palette;
  };
  const Case cases[] = {
      {"xterm-256color", PcPalette::Terminal},   // the terminal's 16
      {"xterm-256color", PcPalette::Vga256},     // VGA values as the closest of 256
      {"xterm-256color", PcPalette::VgaDirect},  // VGA values as direct colour
      {"ansi", PcPalette::Terminal},             // 8 colours: bright is bold
  };
  for (const auto& c : cases) {
    Rig rig(capsOf(c.term, c.palette));
    for (int attr = 0; attr < 256; ++attr) {
      rig.grid.put(attr, Cell{'X', static_cast<std::uint8_t>(attr)});
    }
    rig.flush();
    EXPECT_EQ(rig.difference(), "") << c.term << " palette " << static_cast<int>(c.palette);
  }
  // The values themselves, as the terminal reports them.
  Rig direct(xterm(PcPalette::VgaDirect));
  direct.grid.put(0, Cell{'B', 0x6E});  // yellow on brown
  direct.flush();
  EXPECT_EQ(direct.screen.at(1, 1).fgRgb, 0xFFFF55u);
  EXPECT_EQ(direct.screen.at(1, 1).bgRgb, 0xAA5500u) << "brown, not dark yellow";
  Rig indexed(xterm(PcPalette::Vga256));
  indexed.grid.put(0, Cell{'G', 0x7F});
  indexed.flush();
  EXPECT_EQ(indexed.screen.at(1, 1).bgIndex, 248) << "#a8a8a8, the closest of 256 to #aaaaaa";
  EXPECT_EQ(indexed.screen.at(1, 1).index, 231);
}

TEST(TerminalRendererTest, ThePaletteFollowsTheTerminalAndTheEnvironment) {
  TermCaps c = xterm();
  EXPECT_EQ(choosePalette(c, "", ""), PcPalette::Vga256);
  EXPECT_EQ(choosePalette(c, "truecolor", ""), PcPalette::VgaDirect);
  EXPECT_EQ(choosePalette(c, "24bit", ""), PcPalette::VgaDirect);
  EXPECT_EQ(choosePalette(c, "truecolor", "terminal"), PcPalette::Terminal);
  c.truecolor = true;
  EXPECT_EQ(choosePalette(c, "", ""), PcPalette::VgaDirect);
  EXPECT_EQ(choosePalette(capsOf("xterm", PcPalette::Terminal), "", ""), PcPalette::Terminal);
  EXPECT_EQ(choosePalette(capsOf("vt100", PcPalette::Terminal), "truecolor", ""),
            PcPalette::Terminal)
      << "no colours at all";

  // A description with 2^24 colours takes packed values in its own setaf and setab.
  TermCaps direct = xterm();
  direct.colors = 0x1000000;
  direct.setaf =
      "\x1b[%?%p1%{8}%<%t3%p1%d%e38:2::%p1%{65536}%/%d:%p1%{256}%/%{255}%&%d:%p1%{255}%&%d%;m";
  direct.setab =
      "\x1b[%?%p1%{8}%<%t4%p1%d%e48:2::%p1%{65536}%/%d:%p1%{256}%/%{255}%&%d:%p1%{255}%&%d%;m";
  direct.palette = choosePalette(direct, "", "");
  EXPECT_EQ(direct.palette, PcPalette::VgaDirect);
  TerminalRenderer renderer(direct);
  CellGrid grid;
  grid.put(0, Cell{'Y', 0x6E});
  std::string out;
  renderer.flush(grid, MouseDriver{}, out);
  EXPECT_NE(out.find("38:2::255:255:85;48:2::170:85:0m"), std::string::npos);
}

TEST(TerminalRendererTest, EveryCodeIsAGlyphNeverAControlByte) {
  Rig rig(xterm());
  for (int code = 0; code < 256; ++code)
    rig.grid.put(code * 3, Cell{static_cast<std::uint8_t>(code), 0x07});
  rig.flush();
  EXPECT_EQ(rig.difference(), "");
  EXPECT_EQ(rig.screen.bells, 0);
  EXPECT_EQ(rig.screen.at(1, 4).ch, U'☺');
  EXPECT_EQ(rig.screen.at(1, 22).ch, U'•');
}

TEST(TerminalRendererTest, SendsNothingWhenNothingChangedAndFewBytesOtherwise) {
  Rig rig(xterm());
  drawMenu(rig.grid);
  rig.grid.setCursorVisible(false);
  rig.flush();
  EXPECT_EQ(rig.flush(), "");
  rig.grid.put(10, rig.grid.cell(10));
  EXPECT_EQ(rig.flush(), "");
  rig.grid.touch();
  EXPECT_EQ(rig.flush(), "") << "a change that changes no cell sends nothing";

  // One cell: a move and the glyph.
  rig.grid.put(5 * 80 + 40, Cell{'a', 0x7F});
  EXPECT_LE(rig.flush().size(), 10u);
  EXPECT_EQ(rig.difference(), "");
}

TEST(TerminalRendererTest, TheHighlightMovingCostsItsGlyphsOneColourAndShortMoves) {
  // A list window's rows: frame, entry, frame; the highlight bar moves down from row 5 to
  // row 22 and back up.
  Rig rig(xterm());
  rig.grid.fill(Cell{' ', 0x0F});
  for (int row = 4; row <= 23; ++row) {
    rig.grid.put((row - 1) * 80, Cell{186, 0x3F});
    putText(rig.grid, row, 2, " F00000" + std::to_string(10 + row) + ".DAT \xB3  ", 0x30);
    rig.grid.put((row - 1) * 80 + 18, Cell{178, 0x3F});
  }
  auto paintBar = [&](int row, std::uint8_t attr) {
    for (int col = 2; col <= 18; ++col) rig.grid.putAttr((row - 1) * 80 + col - 1, attr);
  };
  auto colourChanges = [](const std::string& out) {
    static const std::regex sgr("\x1b\\[[0-9;]*m");
    return std::distance(std::sregex_iterator(out.begin(), out.end(), sgr), std::sregex_iterator());
  };
  rig.grid.setCursorVisible(false);
  paintBar(5, 0x1F);
  rig.flush();
  auto move = [&](int from, int to) {
    paintBar(from, 0x30);
    paintBar(to, 0x1F);
    const std::string out = rig.flush();
    // 2 x 19 bytes of glyphs, two colour changes of 8 bytes, 9 bytes of motion at most; once
    // the colours left set are the bar's or the rows', the row keeping them goes first and
    // one colour change of 8 bytes and 12 bytes of motion do.
    EXPECT_LE(out.size(), 63u) << from << " to " << to;
    if (from != 5) {
      EXPECT_LE(out.size(), 58u) << from << " to " << to << ": " << ::testing::PrintToString(out);
      EXPECT_EQ(colourChanges(out), 1) << from << " to " << to;
    }
    ASSERT_EQ(rig.difference(), "") << from << " to " << to;
  };
  for (int row = 5; row < 22; ++row) move(row, row + 1);
  for (int row = 22; row > 5; --row) move(row, row - 1);
}

TEST(TerminalRendererTest, ARowBlockScrolledByOneIsScrolledByTheTerminal) {
  std::mt19937 random(7);
  auto name = [&] {
    std::string s;
    const int len = 1 + static_cast<int>(random() % 8);
    for (int i = 0; i < len; ++i) s += static_cast<char>('A' + random() % 26);
    s += '.';
    for (int i = 0; i < 3; ++i) s += static_cast<char>('A' + random() % 26);
    s.resize(13, ' ');
    return s;
  };
  // Without back colour erase the new row's black blanks must be written out.
  const struct {
    const char* term;
    double share;  // of the names' bytes, at most
  } cases[] = {{"xterm-256color", 0.5}, {"ansi", 1.0}};
  for (const auto& [term, share] : cases) {
    Rig rig(capsOf(term, PcPalette::Terminal));
    std::vector<std::string> names;
    for (int i = 0; i < 40; ++i) names.push_back(name());
    auto drawList = [&](int top) {
      for (int row = 4; row <= 23; ++row) {
        rig.grid.put((row - 1) * 80, Cell{186, 0x3F});
        putText(rig.grid, row, 2, " " + names[static_cast<std::size_t>(top + row - 4)] + "\xB3  ",
                0x30);
      }
    };
    rig.grid.fill(Cell{' ', 0x0F});
    rig.grid.setCursorVisible(false);
    drawList(0);
    rig.flush();
    std::size_t rowBytes = 0;
    for (int row = 4; row <= 23; ++row) rowBytes += names[static_cast<std::size_t>(row - 4)].size();
    drawList(1);
    const std::string down = rig.flush();
    EXPECT_EQ(rig.difference(), "") << term;
    EXPECT_LT(static_cast<double>(down.size()), share * static_cast<double>(rowBytes))
        << term << ": the rows were not rewritten";
    drawList(0);
    const std::string up = rig.flush();
    EXPECT_EQ(rig.difference(), "") << term;
    EXPECT_LT(static_cast<double>(up.size()), share * static_cast<double>(rowBytes)) << term;
  }
}

// Random edits of every kind, each flush compared cell by cell with what the terminal shows.
TEST(TerminalRendererTest, RandomChangesAreShownExactly) {
  struct Case {
    const char* term;
    PcPalette palette;
    int rows = 25;
  };
  const Case cases[] = {
      {"xterm-256color", PcPalette::Terminal},  // back colour erase, scroll regions
      {"xterm-256color", PcPalette::Vga256},
      {"xterm-256color", PcPalette::VgaDirect},
      {"screen-256color", PcPalette::Vga256},      // no back colour erase
      {"ansi", PcPalette::Terminal},               // 8 colours, no scroll region, no bce
      {"xterm-256color", PcPalette::Vga256, 24},   // one row left out
      {"screen-256color", PcPalette::Vga256, 24},  // the same without back colour erase
      {"ansi", PcPalette::Terminal, 24},
  };
  for (const auto& c : cases) {
    for (unsigned seed = 1; seed <= 6; ++seed) {
      std::mt19937 random(seed);
      auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
      Rig rig(capsOf(c.term, c.palette), c.rows);
      const std::uint8_t palette[] = {0x07, 0x0F, 0x1F, 0x30, 0x3F, 0x7F, 0x8E, 0x4A, 0x70, 0x00};
      auto attr = [&] {
        return pick(3) == 0 ? static_cast<std::uint8_t>(pick(256)) : palette[pick(10)];
      };
      auto glyph = [&] {
        const int k = pick(4);
        return static_cast<std::uint8_t>(k == 0 ? ' ' : k == 1 ? pick(256) : 'A' + pick(26));
      };
      for (int step = 0; step < 120; ++step) {
        const int op = pick(9);
        if (op == 0) {  // single cells
          for (int n = pick(20); n >= 0; --n)
            rig.grid.put(pick(CellGrid::kCells), Cell{glyph(), attr()});
        } else if (op == 1) {  // a run of text
          const int row = 1 + pick(25), col = 1 + pick(80);
          std::string text;
          for (int n = pick(60); n >= 0; --n) text += static_cast<char>(glyph());
          putText(rig.grid, row, col, text.substr(0, static_cast<std::size_t>(81 - col)), attr());
        } else if (op == 2) {  // a block of rows moved up or down
          const int top = 1 + pick(20), bottom = std::min(25, top + 2 + pick(20));
          const int by = (1 + pick(3)) * (pick(2) ? 1 : -1);
          CellGrid before = rig.grid;
          for (int row = top; row <= bottom; ++row) {
            const int from = row + by;
            for (int col = 1; col <= 80; ++col) {
              rig.grid.put((row - 1) * 80 + col - 1, from >= top && from <= bottom
                                                         ? before.at(from, col)
                                                         : Cell{glyph(), attr()});
            }
          }
        } else if (op == 3) {  // colours of a rectangle
          const int row = 1 + pick(25), col = 1 + pick(80), a = attr();
          for (int r = row; r <= std::min(25, row + pick(5)); ++r) {
            for (int cc = col; cc <= std::min(80, col + pick(30)); ++cc)
              rig.grid.putAttr((r - 1) * 80 + cc - 1, static_cast<std::uint8_t>(a));
          }
        } else if (op == 4) {  // a clear
          rig.grid.fill(Cell{' ', attr()});
        } else if (op == 5) {  // blank line ends, or a whole blank row (one to leave out)
          const int row = 1 + pick(25), col = pick(2) ? 1 : 1 + pick(80);
          const std::uint8_t a = attr();
          for (int cc = col; cc <= 80; ++cc) rig.grid.put((row - 1) * 80 + cc - 1, Cell{' ', a});
        } else if (op == 6) {
          rig.grid.setCursor(1 + pick(25), 1 + pick(80));
          rig.grid.setCursorVisible(pick(2) == 0);
        } else if (op == 7 && pick(4) == 0) {  // a driver wrote over everything
          std::string out;
          rig.renderer.suspendForProgram(rig.grid, attr(), out);
          rig.screen.feed(out +
                          "\x1b[3;5Hdriver\r\n\x1b[44mtext\x1b[2;10r\n\n\x1b[r\x1b[7m\x1b[12;70H");
          rig.renderer.resumeAfterProgram(rig.grid);
          rig.grid.touch();
        } else if (op == 8 && pick(6) == 0) {
          rig.renderer.forget();
        }
        rig.flush();
        const std::string d = rig.difference();
        ASSERT_EQ(d, "") << c.term << " palette " << static_cast<int>(c.palette) << " rows "
                         << c.rows << " seed " << seed << " step " << step << " op " << op;
      }
    }
  }
}

// A menu, then a menu key: the screen cleared to 15 on 0, and a driver that writes `lines`.
void runDriverAfterAMenu(Rig& rig, Console& console, const std::string& lines) {
  drawMenu(rig.grid);
  rig.flush();
  console.color(15, 0);
  console.cls();
  rig.flush();
  std::string out;
  rig.renderer.suspendForProgram(rig.grid, console.attr(), out);
  rig.screen.feed(out + lines);
  rig.renderer.resumeAfterProgram(rig.grid);
}

TEST(TerminalRendererTest, AfterADriverTheClearReachesTheTerminalAndTheRepaintSkipsBlanks) {
  Rig rig(xterm());
  Console console(rig.grid, [] {});
  runDriverAfterAMenu(rig, console, "Receiving DATA.ZIP 100%\r\n");
  EXPECT_EQ(rig.flush(), "") << "the driver's screen stays while nothing is drawn";
  EXPECT_EQ(rig.screen.rowText(1), "Receiving DATA.ZIP 100%");
  console.cls();
  const std::string cls = rig.flush();
  EXPECT_LE(cls.size(), 30u);
  EXPECT_EQ(rig.screen.rowText(1), "") << "the closing cls clears the driver's lines";
  EXPECT_EQ(rig.difference(), "");

  // After a driver the main menu is drawn again: its glyphs and little more.
  test::Session session;
  session.run();
  std::string out;
  rig.renderer.suspendForProgram(rig.grid, 0x0F, out);
  rig.renderer.resumeAfterProgram(rig.grid);
  rig.grid = session.host.grid;
  rig.grid.touch();
  const std::string repaint = rig.flush();
  EXPECT_LE(static_cast<double>(repaint.size()),
            1.2 * static_cast<double>(glyphBytesOfNonBlank(rig.grid)));
  EXPECT_EQ(rig.difference(), "");
}

TEST(TerminalRendererTest, TheClosingClearLetsWhatItClearsScrollIntoTheScrollback) {
  for (const int rows : {25, 24}) {
    Rig rig(xterm(), rows);
    Console console(rig.grid, [] {});
    runDriverAfterAMenu(rig, console, "Receiving DATA.ZIP\r\nDATA.ZIP  100 bytes  complete\r\n");
    const std::size_t before = rig.screen.scrollback.size();
    rig.renderer.keepScreenInScrollback();
    console.cls();
    const std::string cls = rig.flush();
    EXPECT_LE(cls.size(), 30u + static_cast<std::size_t>(rows)) << rows;
    for (int row = 1; row <= rows; ++row) EXPECT_EQ(rig.screen.rowText(row), "") << rows;
    EXPECT_EQ(rig.difference(), "") << rows;
    const std::vector<std::string> pushed(rig.screen.scrollback.begin() + static_cast<long>(before),
                                          rig.screen.scrollback.end());
    EXPECT_EQ(pushed,
              (std::vector<std::string>{"Receiving DATA.ZIP", "DATA.ZIP  100 bytes  complete", ""}))
        << rows << ": the lines above the driver's cursor";
    EXPECT_EQ(rig.flush(), "") << "once";
  }

  // With the grid on the screen (no program since), the grid's rows go up.
  Rig rig(xterm());
  Console console(rig.grid, [] {});
  drawMenu(rig.grid);
  rig.flush();
  rig.renderer.keepScreenInScrollback();
  console.cls();
  rig.flush();
  ASSERT_EQ(rig.screen.scrollback.size(), 25u);
  EXPECT_NE(rig.screen.scrollback[1].find("Relaymate v2.00"), std::string::npos);
  EXPECT_EQ(rig.screen.rowText(2), "");
  EXPECT_EQ(rig.difference(), "");
}

TEST(TerminalRendererTest, OnTwentyFourRowsTheLowestRowWithoutTextIsLeftOut) {
  Rig rig(xterm(), 24);
  drawMenu(rig.grid);  // text on rows 2 and 4 to 20, blank rows inside the frame below
  rig.grid.setCursorVisible(false);
  rig.flush();
  EXPECT_EQ(rig.renderer.leftOutRow(), 24);
  EXPECT_EQ(rig.difference(), "");
  EXPECT_EQ(rig.screen.at(24, 2).ch, U'═') << "the frame's bottom line on the last row";

  // Text on that row: the next row up without any goes instead.
  putText(rig.grid, 24, 10, "Press a key", 0x7F);
  rig.flush();
  EXPECT_EQ(rig.renderer.leftOutRow(), 23);
  EXPECT_EQ(rig.difference(), "");
  EXPECT_NE(rig.screen.rowText(23).find("Press a key"), std::string::npos);

  // Grown to 25 rows, every row is shown.
  rig.screen.resize(25, 80);
  rig.renderer.setSize(25, 80);
  rig.flush();
  EXPECT_EQ(rig.renderer.leftOutRow(), 0);
  EXPECT_EQ(rig.difference(), "");
}

TEST(TerminalRendererTest, CursorFollowsTheGrid) {
  Rig rig(xterm());
  rig.grid.setCursor(5, 10);
  rig.flush();
  EXPECT_EQ(rig.screen.cursor(), (std::pair{5, 10}));
  EXPECT_TRUE(rig.screen.cursorVisible);
  rig.grid.setCursorVisible(false);
  rig.flush();
  EXPECT_FALSE(rig.screen.cursorVisible);
}

TEST(TerminalRendererTest, PointerIsAnOverlayOfTheMasks) {
  Rig rig(xterm());
  rig.mouse.setInstalled(true);
  rig.mouse.reset();
  rig.grid.fill(Cell{'A', 0x1F});
  rig.flush();
  EXPECT_EQ(rig.screen.mouseMode, 0) << "no reporting before the pointer is shown";

  rig.mouse.show();
  const std::string shown = rig.flush();
  EXPECT_NE(rig.screen.mouseMode, 0);
  EXPECT_NE(shown.find("\x1b[?1006h"), std::string::npos);

  rig.mouse.report(4 * 8, 2 * 8, 0);  // column 5, row 3
  rig.flush();
  // (0x1F41 AND 0x77FF) XOR 0x7700 = 0x6041: 'A' black on brown.
  EXPECT_EQ(rig.screen.at(3, 5).ch, U'A');
  EXPECT_EQ(pcOf(rig.screen.at(3, 5).index, 0, PcPalette::Terminal), 0);
  EXPECT_EQ(pcOf(rig.screen.at(3, 5).bgIndex, 0, PcPalette::Terminal), 6);
  EXPECT_EQ(rig.grid.at(3, 5), (Cell{'A', 0x1F})) << "the grid itself is untouched";

  rig.mouse.setTextPointer(0x0000, 0x4F18);  // a fixed glyph: up arrow, white on red
  rig.mouse.report(5 * 8, 2 * 8, 0);
  rig.flush();
  EXPECT_EQ(rig.screen.at(3, 6).ch, U'↑');
  EXPECT_EQ(rig.screen.at(3, 5).ch, U'A');
  EXPECT_EQ(pcOf(rig.screen.at(3, 5).bgIndex, 0, PcPalette::Terminal), 1);

  rig.mouse.hide();
  rig.flush();
  EXPECT_EQ(rig.difference(), "");
  EXPECT_NE(rig.screen.mouseMode, 0) << "hiding the pointer keeps reporting on";
}

TEST(TerminalRendererTest, HandsTheTerminalToADriverAndTakesItBack) {
  Rig rig(xterm());
  rig.mouse.setInstalled(true);
  rig.mouse.reset();
  rig.mouse.show();
  rig.grid.fill(Cell{'m', 0x7F});
  rig.grid.setCursor(12, 3);
  rig.flush();
  ASSERT_NE(rig.screen.mouseMode, 0);

  std::string out;
  rig.renderer.suspendForProgram(rig.grid, 0x0F, out);
  rig.screen.feed(out);
  EXPECT_EQ(rig.screen.mouseMode, 0);
  EXPECT_TRUE(rig.screen.cursorVisible);
  EXPECT_EQ(rig.screen.cursor(), (std::pair{12, 3}));
  rig.screen.feed("D");  // the driver writes in the program's colours
  EXPECT_EQ(pcOf(rig.screen.at(12, 3).index, 0, PcPalette::Terminal), 15);
  EXPECT_EQ(pcOf(rig.screen.at(12, 3).bgIndex, 0, PcPalette::Terminal), 0);

  rig.renderer.resumeAfterProgram(rig.grid);
  EXPECT_EQ(rig.flush(), "") << "nothing until the program writes to the grid";
  rig.renderer.setSize(25, 80);
  EXPECT_EQ(rig.flush(), "") << "not even after a resize";
  rig.grid.put(0, Cell{'n', 0x7F});
  rig.flush();
  EXPECT_EQ(rig.difference(), "");
  EXPECT_NE(rig.screen.mouseMode, 0);
}

TEST(TerminalRendererTest, SmallTerminalShowsANoticeAndRepaintsWhenLargeAgain) {
  Rig rig(xterm());
  rig.grid.fill(Cell{'g', 0x17});
  rig.renderer.setSize(20, 70);
  const std::string notice = rig.flush();
  EXPECT_NE(notice.find("enlarge"), std::string::npos);
  EXPECT_EQ(rig.screen.at(1, 1).ch, U'P');

  // Narrower than the notice: broken at blanks, its last words (the keys) kept.
  rig.screen.resize(20, 40);
  rig.renderer.setSize(20, 40);
  rig.renderer.setNoticeHint("Ctrl+C ends the program.");
  rig.flush();
  EXPECT_EQ(rig.screen.rowText(1), "Please enlarge the terminal to 80 x 24");
  EXPECT_EQ(rig.screen.rowText(2), "(it is 40 x 20). Ctrl+C ends the");
  EXPECT_EQ(rig.screen.rowText(3), "program.");
  rig.screen.resize(25, 80);
  rig.grid.put(5, Cell{'h', 0x17});
  EXPECT_EQ(rig.flush(), "");
  rig.renderer.setSize(25, 80);
  rig.flush();
  EXPECT_EQ(rig.difference(), "");
}

TEST(TerminalRendererTest, InALargerTerminalNothingOutsideTheGridIsDrawn) {
  Rig rig(xterm(PcPalette::Vga256), 30, 100);
  drawMenu(rig.grid);
  rig.flush();
  rig.grid.fill(Cell{' ', 0x1F});  // a clear in colour
  putText(rig.grid, 3, 3, "text", 0x1F);
  rig.flush();
  EXPECT_EQ(rig.difference(), "");
  for (int row = 1; row <= 30; ++row) {
    for (int col = row <= 25 ? 81 : 1; col <= 100; ++col) {
      const auto g = rig.screen.at(row, col);
      ASSERT_EQ(g.ch, U' ') << row << "," << col;
      ASSERT_EQ(g.bgIndex, -1) << row << "," << col << " has a colour";
    }
  }
}

TEST(TerminalRendererTest, BellsGoOutAtTheFlushEvenWithoutChanges) {
  Rig rig(xterm());
  rig.flush();
  rig.renderer.ringBell();
  rig.renderer.ringBell();
  EXPECT_EQ(rig.flush(), "\a\a");
  EXPECT_EQ(rig.screen.bells, 2);
  EXPECT_EQ(rig.flush(), "");
}

TEST(TerminalRendererTest, ReleaseGivesTheTerminalBack) {
  Rig rig(xterm());
  rig.mouse.setInstalled(true);
  rig.mouse.reset();
  rig.mouse.show();
  rig.grid.fill(Cell{'r', 0x1E});
  rig.grid.setCursorVisible(false);
  rig.grid.setCursor(7, 1);
  rig.flush();
  std::string out;
  rig.renderer.release(rig.grid, out);
  rig.screen.feed(out);
  EXPECT_EQ(rig.screen.mouseMode, 0);
  EXPECT_TRUE(rig.screen.cursorVisible);
  EXPECT_EQ(rig.screen.cursor(), (std::pair{7, 1}));
  EXPECT_EQ(out.find("\x1b[2J"), std::string::npos) << "the screen stays as it is";
  rig.screen.feed("x");
  EXPECT_EQ(rig.screen.at(7, 1).index, -1) << "attributes are reset";
}

TEST(TerminalRendererTest, TheLastOutputGivesTheModesBackBeforeItsFrame) {
  // Ended from a menu (reporting on, the cursor hidden) and after a driver (which had them
  // given back): fed in pieces, as a terminal program that may drop its end takes it, every
  // piece leaves them given back, and the whole shows the closing clear and its bells.
  for (const bool afterDriver : {false, true}) {
    Rig rig(xterm());
    Console console(rig.grid, [] {});
    rig.mouse.setInstalled(true);
    rig.mouse.reset();
    rig.mouse.show();
    drawMenu(rig.grid);
    rig.grid.setCursorVisible(false);
    rig.flush();
    ASSERT_NE(rig.screen.mouseMode, 0);
    if (afterDriver) {
      std::string out;
      rig.renderer.suspendForProgram(rig.grid, 0x0F, out);
      rig.screen.feed(out + "Transfer complete\r\n");
      rig.renderer.resumeAfterProgram(rig.grid);
    }
    for (int i = 0; i < 3; ++i) rig.renderer.ringBell();
    rig.renderer.keepScreenInScrollback();
    console.color(7, 0);
    console.cls();
    std::string out;
    rig.renderer.finish(rig.grid, rig.mouse, out);
    const int bells = rig.screen.bells;
    for (std::size_t at = 0; at < out.size(); at += 32) {
      rig.screen.feed(out.substr(at, 32));
      EXPECT_EQ(rig.screen.mouseMode, 0) << afterDriver << ": byte " << at;
      EXPECT_TRUE(rig.screen.cursorVisible) << afterDriver << ": byte " << at;
    }
    EXPECT_EQ(rig.difference(), "") << afterDriver;
    EXPECT_EQ(rig.screen.bells - bells, 3) << afterDriver;
  }
}

TEST(TerminalRendererTest, CapabilityPaddingIsTakenOut) {
  EXPECT_EQ(expandCap("\x1b[1m$<2>"), "\x1b[1m");
  EXPECT_EQ(expandCap("\x1b[%i%p1%d;%p2%dH$<5>", 4, 9), "\x1b[5;10H");
  EXPECT_EQ(expandCap(""), "");
}

}  // namespace
}  // namespace rm
