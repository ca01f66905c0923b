// SPDX-License-Identifier: MIT
#pragma once
// The text screen as the program sees it: 80 x 25 cells of a CP437 character byte and an
// attribute byte, plus the cursor. Knows nothing of terminals; all functions work on plain
// coordinates.

#include <array>
#include <cstdint>

namespace rm {

struct Cell {
  std::uint8_t ch = ' ';
  std::uint8_t attr = 0x07;
  bool operator==(const Cell&) const = default;
};

class CellGrid {
 public:
  static constexpr int kRows = 25;
  static constexpr int kCols = 80;
  static constexpr int kCells = kRows * kCols;

  // Linear access, as text memory is addressed: offset 0 is row 1, column 1.
  Cell& cell(int offset) { return cells_[static_cast<std::size_t>(offset)]; }
  const Cell& cell(int offset) const { return cells_[static_cast<std::size_t>(offset)]; }
  // 1-based row and column.
  Cell& at(int row, int col) { return cell((row - 1) * kCols + (col - 1)); }
  const Cell& at(int row, int col) const { return cell((row - 1) * kCols + (col - 1)); }

  // Stores a cell by linear offset; offsets outside the grid are dropped. Counts changes so
  // the renderer knows when there is anything to send.
  void put(int offset, Cell c) {
    if (offset < 0 || offset >= kCells) return;
    Cell& dst = cells_[static_cast<std::size_t>(offset)];
    if (dst == c) return;
    dst = c;
    ++generation_;
  }
  void putChar(int offset, std::uint8_t ch) {
    if (offset < 0 || offset >= kCells) return;
    put(offset, Cell{ch, cells_[static_cast<std::size_t>(offset)].attr});
  }
  void putAttr(int offset, std::uint8_t attr) {
    if (offset < 0 || offset >= kCells) return;
    put(offset, Cell{cells_[static_cast<std::size_t>(offset)].ch, attr});
  }
  void fill(Cell c) {
    for (int i = 0; i < kCells; ++i) put(i, c);
  }

  // Cursor, 1-based. Moving it or changing its visibility also counts as a change.
  int cursorRow() const { return cursorRow_; }
  int cursorCol() const { return cursorCol_; }
  bool cursorVisible() const { return cursorVisible_; }
  void setCursor(int row, int col) {
    if (row == cursorRow_ && col == cursorCol_) return;
    cursorRow_ = row;
    cursorCol_ = col;
    ++generation_;
  }
  void setCursorVisible(bool visible) {
    if (visible == cursorVisible_) return;
    cursorVisible_ = visible;
    ++generation_;
  }

  // Grows by one on every change; lets a renderer skip work when nothing changed.
  std::uint64_t generation() const { return generation_; }
  // Marks the grid changed without changing a cell (used after a repaint is requested).
  void touch() { ++generation_; }

  // Scrolls rows 1..25 up by one, the new last row blank in the given attribute.
  void scrollUp(std::uint8_t attr) {
    for (int i = 0; i < kCells - kCols; ++i) put(i, cells_[static_cast<std::size_t>(i + kCols)]);
    for (int i = kCells - kCols; i < kCells; ++i) put(i, Cell{' ', attr});
  }

 private:
  std::array<Cell, kCells> cells_{};
  int cursorRow_ = 1;
  int cursorCol_ = 1;
  bool cursorVisible_ = true;
  std::uint64_t generation_ = 1;
};

}  // namespace rm
