// SPDX-License-Identifier: MIT
#include "screen/drawing.h"

#include <cmath>

#include "host/console.h"

namespace rm {

namespace {

// Box-drawing characters of code page 437.
constexpr char kTopLeft = '\xC9';       // 201
constexpr char kTopRight = '\xBB';      // 187
constexpr char kBottomLeft = '\xC8';    // 200
constexpr char kBottomRight = '\xBC';   // 188
constexpr char kDividerLeft = '\xCC';   // 204
constexpr char kDividerRight = '\xB9';  // 185
constexpr char kHorizontal = '\xCD';    // 205
constexpr char kVertical = '\xBA';      // 186

// The guard on inner matters because a negative count cast to size_t would become huge; zero or
// less gives just the two end characters.
std::string line(char left, int inner, char right) {
  std::string s(1, left);
  if (inner > 0) s.append(static_cast<std::size_t>(inner), kHorizontal);
  s.push_back(right);
  return s;
}

// Rounds to the nearest integer, an exact half to the even neighbour.
int roundToInt(float value) { return static_cast<int>(std::nearbyint(value)); }

// Column at which a text of this length starts when centred on 80 columns.
int centringColumn(const std::string& text) {
  // A 15-character text gives 32.5, floored to column 32. Texts of up to 78 characters start at
  // column 1 or later; longer ones come out below 1.
  return static_cast<int>(std::floor((80.0f - static_cast<float>(text.size())) / 2.0f));
}

}  // namespace

void drawFrame(Console& con, int top, int left, int bottom, int right, int dividers) {
  con.color(15, 7);
  // Columns between the two corners: left 1 and right 80 leave 78.
  const int n = right - left - 1;
  const std::string topLine = line(kTopLeft, n, kTopRight);
  const std::string bottomLine = line(kBottomLeft, n, kBottomRight);
  const std::string dividerLine = line(kDividerLeft, n, kDividerRight);
  const std::string sideBar(1, kVertical);
  con.locate(top, left);
  con.print(topLine);
  const int last = bottom - 1;
  for (int r = top + 1; r <= last; ++r) {
    con.locate(r, left);
    con.print(sideBar);
    con.locate(r, right);
    con.print(sideBar);
  }
  con.locate(bottom, left);
  con.print(bottomLine);
  // Drawn after the side bars so that the junction characters replace the bars at both ends. A
  // frame over rows 1 to 25 gets its dividers on rows 4 and 23.
  if (dividers > 0) {
    con.locate(top + 3, left);
    con.print(dividerLine);
    con.locate(bottom - 2, left);
    con.print(dividerLine);
  }
}

void drawTitleBox(Console& con, const std::string& title, int row, int column, float boxForeground,
                  float boxBackground, float afterForeground, float afterBackground) {
  // The title plus one blank on each side, matching titleLine. "File Recovery" has 13 characters,
  // so n is 15 and the box is 17 columns wide with its borders.
  const int n = static_cast<int>(title.size()) + 2;
  const std::string topLine = line(kTopLeft, n, kTopRight);
  const std::string titleLine = std::string(1, kVertical) + " " + title + " " + kVertical;
  const std::string bottomLine = line(kBottomLeft, n, kBottomRight);
  // Colours arrive as floats and are rounded, with halves going to the even neighbour: 2.5 becomes
  // 2 and 3.5 becomes 4.
  con.color(roundToInt(boxForeground), roundToInt(boxBackground));
  con.locate(row, column);
  con.print(topLine);
  con.locate(row + 1, column);
  con.print(titleLine);
  con.locate(row + 2, column);
  con.print(bottomLine);
  con.color(roundToInt(afterForeground), roundToInt(afterBackground));
}

// Sets its own colours, so it also restores 15 on 7 after a drawTitleBox that left others current.
void printCentred(Console& con, float row, const std::string& text) {
  const int column = centringColumn(text);
  con.locate(roundToInt(row), column);
  con.color(15, 7);
  con.print(text);
}

// Unlike printCentred this sets no colours: the blanks and the text take whatever the caller made
// current.
void clearLineAndCentre(Console& con, float row, const std::string& text) {
  const int column = centringColumn(text);
  con.locate(roundToInt(row), 2);
  // 77 blanks from column 2 end at column 78, so the frame's side bars in columns 1 and 80
  // survive.
  con.print(std::string(77, ' '));
  con.locate(roundToInt(row), column);
  con.print(text);
}

}  // namespace rm
