// SPDX-License-Identifier: MIT
#pragma once
// The terminal capabilities the renderer uses, read once from terminfo (the tinfo layer) into
// plain strings, so that rendering itself can be tested with capabilities of its own.

#include <string>
#include <string_view>

namespace rm {

// How the 16 PC colours are drawn.
enum class PcPalette {
  Terminal,   // the terminal's own 8 or 16 colours
  Vga256,     // the VGA palette's values, as the closest of 256 indexed colours
  VgaDirect,  // the VGA palette's values as direct (24-bit) colour
};

struct TermCaps {
  std::string cup;    // move the cursor (row, column from 0)
  std::string sgr0;   // all attributes off
  std::string setaf;  // foreground colour (ANSI number; a packed RGB value with 2^24 colours)
  std::string setab;  // background colour
  std::string bold;
  std::string blink;
  std::string rev;
  std::string civis;   // cursor invisible
  std::string cnorm;   // cursor normal
  std::string clear;   // clear the screen and home the cursor
  std::string bel;     // audible bell
  int colors = 0;      // number of colours, 0 when none
  bool mouse = false;  // the description has a mouse (kmous or XM)

  // Cursor motion; any of them may be missing, cup is the fallback.
  std::string cr;                      // to column 1
  std::string home;                    // to row 1, column 1
  std::string cud1, cuu1, cuf1, cub1;  // one step down, up, right, left
  std::string cud, cuu, cuf, cub;      // n steps
  std::string hpa, vpa;                // to a column, to a row (from 0)
  // Erasing and scrolling.
  std::string el;         // erase to the end of the line
  std::string csr;        // set the scroll region (top, bottom row from 0)
  std::string ind, ri;    // scroll the region up, down by one (cursor at its bottom, top)
  std::string indn, rin;  // scroll the region up, down by n
  std::string il1, dl1;   // insert, delete one line at the cursor
  std::string il, dl;     // insert, delete n lines
  bool bce = false;       // erasing fills with the current background colour
  bool am = false;        // writing past the last column wraps to the next row
  bool xenl = false;      // after the last column the cursor waits before wrapping
  // Direct colour.
  bool rgb = false;              // setaf and setab take packed 24-bit values (terminfo RGB)
  bool truecolor = false;        // the terminal takes ESC [ 38;2;r;g;b m (Tc, or COLORTERM)
  std::string setrgbf, setrgbb;  // direct colour (red, green, blue) where the entry has them
  PcPalette palette = PcPalette::Terminal;

  // Whether colours can be set.
  bool hasColour() const { return colors >= 8 && !setaf.empty() && !setab.empty(); }
};

// Leaves out the moves and scrolls that send a line feed, for a terminal whose output turns a
// line feed into a carriage return and line feed (one in its normal mode, not raw): there a
// line feed would also take the cursor to column 1.
void dropLineFeedMoves(TermCaps& caps);

// True when output to the terminal on `fd` turns a line feed into a carriage return and line
// feed (output processing with ONLCR on).
bool outputAddsCarriageReturn(int fd);

// Sets up terminfo for the terminal named by TERM (or by `term` when given) on `fd`. Returns
// false with a message when the terminal is unknown.
bool setUpTerminfo(int fd, std::string& message, const char* term = nullptr);

// The capabilities of the terminal set up last, with the palette chosen from them and from
// the environment (COLORTERM, RELAYMATE_COLOURS).
TermCaps loadTermCaps();

// The palette for a terminal: the VGA values where it has 256 or direct colour, unless
// `relaymateColours` is "terminal"; the terminal's own otherwise.
PcPalette choosePalette(const TermCaps& caps, std::string_view colorterm,
                        std::string_view relaymateColours);

// A capability with up to three parameters filled in and any padding taken out (output goes
// to a buffer, and no terminal this program meets needs padding delays).
std::string expandCap(const std::string& cap, int p1 = 0, int p2 = 0, int p3 = 0);

}  // namespace rm
