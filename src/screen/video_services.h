// SPDX-License-Identifier: MIT
#pragma once
// Direct access to the text screen's cells: the video mode and screen size, writing text with
// an attribute or characters only, painting attributes, saving and restoring a rectangle, and
// printing list rows. Positions are 1-based; the attribute 255 means characters only.
// Two small helpers on string arrays and integers live here as well.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace rm {

struct System;

// The attribute value that writes characters and keeps the attributes on the screen.
inline constexpr int kCharactersOnly = 255;

struct VideoInfo {
  std::int16_t mode = 0;
  std::int16_t activePage = 0;
  std::int16_t pageSize = 0;  // bytes
  std::int16_t rows = 0;
  std::int16_t columns = 0;
};

// How writeTextAt reaches text memory for a display type code 1..12: 1 monochrome segment,
// 2 colour segment with retrace waiting, 3 colour segment at once, 0 nothing.
int outputMethodFor(int displayType);

// Mode, active page, page size, rows and columns of the text screen; the rows are those the
// display shows (24 on a terminal one row short).
VideoInfo getVideoInfo(System& sys);

// Writes text into page 0 at (row, column), continuing on the next row past column 80; the
// selector is an output method (1..3) or a negated display type code (-1..-12). Neither the
// cursor nor the mouse pointer is touched.
void writeTextAt(System& sys, const std::string& text, int attribute, int selector, int row,
                 int column);
// Writes text at the cursor of the active page without moving the cursor.
void writeTextAtCursor(System& sys, const std::string& text, int attribute);
// Sets the attribute of every cell of the rectangle, characters untouched.
void paintAttributes(System& sys, int top, int left, int bottom, int right, int attribute);

// Copies the rectangle's cells (character | attribute << 8) into the buffer, row by row;
// (bottom - top + 1) x (right - left + 1) words, as many as the buffer holds.
void saveScreenArea(System& sys, int top, int left, int bottom, int right,
                    std::span<std::uint16_t> buffer);
// Copies the words saved by saveScreenArea back into the same rectangle.
void restoreScreenArea(System& sys, int top, int left, int bottom, int right,
                       std::span<const std::uint16_t> buffer);

// Writes rowCount elements from items[first] on, one per row from the cursor of the page
// (-1 = the active page) down: characters from firstChar (1-based) on, cut or blank-padded to
// width. Elements past the end of the array print as blanks. Neither the cursor nor the
// mouse pointer is touched.
void printListRows(System& sys, const std::vector<std::string>& items, std::size_t first,
                   int rowCount, int firstChar, int width, int attribute, int page);

// Index of the last element from n down to 1 whose length is not 0; 0 when there is none.
int lastNonEmptyIndex(const std::vector<std::string>& items, int n);

// b when a > b, else a.
int minOf(int a, int b);

}  // namespace rm
