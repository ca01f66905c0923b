#pragma once
// The few terminal capabilities the renderer uses, read once from terminfo (the tinfo layer)
// into plain strings, so that rendering itself can be tested with capabilities of its own.

#include <string>

namespace rm {

struct TermCaps {
  std::string cup;    // move the cursor (row, column from 0)
  std::string sgr0;   // all attributes off
  std::string setaf;  // foreground colour (ANSI number)
  std::string setab;  // background colour (ANSI number)
  std::string bold;
  std::string blink;
  std::string rev;
  std::string civis;  // cursor invisible
  std::string cnorm;  // cursor normal
  std::string clear;  // clear the screen and home the cursor
  std::string bel;    // audible bell
  int colors = 0;     // number of colours, 0 when none
  bool mouse = false; // the description has a mouse (kmous or XM)

  // Whether colours can be set.
  bool hasColour() const { return colors >= 8 && !setaf.empty() && !setab.empty(); }
};

// Sets up terminfo for the terminal named by TERM on `fd`. Returns false with a message when
// the terminal is unknown.
bool setUpTerminfo(int fd, std::string& message);

// The capabilities of the terminal set up last.
TermCaps loadTermCaps();

// A capability with up to two parameters filled in and any padding taken out (output goes to
// a buffer, and no terminal this program meets needs padding delays).
std::string expandCap(const std::string& cap, int p1 = 0, int p2 = 0);

}  // namespace rm
