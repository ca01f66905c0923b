// SPDX-License-Identifier: MIT
#pragma once
// The drawing routines every menu screen is built from: the double-line frame, the title
// box, centred text. They write through the console at the cursor in the current colours.

#include <string>

namespace rm {

class Console;

// Frame with corners (top, left) and (bottom, right); dividers > 0 adds divider lines on
// rows top + 3 and bottom - 2. Leaves 15 on 7 current.
void drawFrame(Console& con, int top, int left, int bottom, int right, int dividers);
// Title in a three-row box at (row, column) in the box colours; then makes the after colours
// current.
void drawTitleBox(Console& con, const std::string& title, int row, int column, float boxForeground,
                  float boxBackground, float afterForeground, float afterBackground);
// Text centred on the row in 15 on 7; leaves 15 on 7 current.
void printCentred(Console& con, float row, const std::string& text);
// Blanks columns 2 to 78 of the row and writes text centred on it, in the current colours.
void clearLineAndCentre(Console& con, float row, const std::string& text);

}  // namespace rm
