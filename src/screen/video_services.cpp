// SPDX-License-Identifier: MIT
#include "screen/video_services.h"

#include <array>

#include "screen/display_detection.h"
#include "screen/mouse_services.h"
#include "state/system.h"

namespace rm {

namespace {

// Output method by display type code (index 0 is code 1).
constexpr std::array<int, 12> kOutputMethod = {
    1,  // 1 monochrome adapter
    1,  // 2 Hercules-type card
    2,  // 3 colour graphics adapter: wait for the retrace
    1,  // 4 EGA, monochrome mode
    3,  // 5 EGA, colour mode
    1,  // 6 VGA, monochrome mode
    3,  // 7 VGA with colour display
    3,  // 8 MCGA, monochrome analog display
    3,  // 9 MCGA, other display
    3,  // 10 EGA in colour mode, switch bits 1 and 2 set
    3,  // 11 VGA, monochrome analog display in a colour mode
    0,  // 12 none
};

// The text screen of this host: mode 3 on page 0, 80 x 25.
constexpr VideoInfo kTextScreen = {3, 0, 4096, CellGrid::kRows, CellGrid::kCols};

// Detects the display on first use, as every routine touching a page does.
void ensureDetected(System& sys) {
  if (sys.video.videoSegment == 0) getMonitorType(sys);
}

// Cell offset of the active page's start.
int pageStart(const VideoInfo& info, int page) { return page * (info.pageSize / 2); }

// Cell offset of (row, column) on the active page, with the active mode's row width.
int pageOffset(int row, int column) {
  const VideoInfo& info = kTextScreen;
  return pageStart(info, info.activePage) + (row - 1) * info.columns + (column - 1);
}

// Stores one byte of text: the whole cell, or the character alone for attribute 255.
void putText(CellGrid& grid, int offset, std::uint8_t ch, int attribute) {
  if (attribute == kCharactersOnly) {
    grid.putChar(offset, ch);
  } else {
    grid.put(offset, Cell{ch, static_cast<std::uint8_t>(attribute)});
  }
}

// The rectangle's cells in save order: row by row from the top, each row left to right.
template <typename F>
void forEachCell(int top, int left, int bottom, int right, F f) {
  std::size_t i = 0;
  for (int r = top; r <= bottom; ++r) {
    for (int c = left; c <= right; ++c) f(pageOffset(r, c), i++);
  }
}

}  // namespace

int outputMethodFor(int displayType) {
  if (displayType < 1 || displayType > static_cast<int>(kOutputMethod.size())) return 0;
  return kOutputMethod[static_cast<std::size_t>(displayType - 1)];
}

VideoInfo getVideoInfo(System& sys) {
  // The rows are those the display shows: 24 on a terminal one row short, which the list
  // window then keeps to.
  VideoInfo info = kTextScreen;
  info.rows = static_cast<std::int16_t>(sys.host.shownRows());
  return info;
}

void writeTextAt(System& sys, const std::string& text, int attribute, int selector, int row,
                 int column) {
  const int method = selector >= 1 && selector <= 3 ? selector : outputMethodFor(-selector);
  // Both text segments address the one cell grid; no adapter here needs retrace waiting.
  if (method == 0) return;
  int offset = (row - 1) * CellGrid::kCols + (column - 1);
  for (char c : text) putText(sys.host.grid, offset++, static_cast<std::uint8_t>(c), attribute);
}

void writeTextAtCursor(System& sys, const std::string& text, int attribute) {
  ensureDetected(sys);
  hideMouse(sys);
  auto& grid = sys.host.grid;
  int offset = pageOffset(grid.cursorRow(), grid.cursorCol());
  for (char c : text) putText(grid, offset++, static_cast<std::uint8_t>(c), attribute);
  showMouse(sys);
}

void paintAttributes(System& sys, int top, int left, int bottom, int right, int attribute) {
  ensureDetected(sys);
  hideMouse(sys);
  auto& grid = sys.host.grid;
  const auto attr = static_cast<std::uint8_t>(attribute);
  forEachCell(top, left, bottom, right,
              [&](int offset, std::size_t) { grid.putAttr(offset, attr); });
  showMouse(sys);
}

void saveScreenArea(System& sys, int top, int left, int bottom, int right,
                    std::span<std::uint16_t> buffer) {
  ensureDetected(sys);
  hideMouse(sys);
  const auto& grid = sys.host.grid;
  forEachCell(top, left, bottom, right, [&](int offset, std::size_t i) {
    if (i >= buffer.size()) return;
    // Cells beyond the screen read as nothing; restoring drops them again.
    if (offset < 0 || offset >= CellGrid::kCells) {
      buffer[i] = 0;
      return;
    }
    const Cell& cell = grid.cell(offset);
    buffer[i] = static_cast<std::uint16_t>(cell.ch | (cell.attr << 8));
  });
  showMouse(sys);
}

void restoreScreenArea(System& sys, int top, int left, int bottom, int right,
                       std::span<const std::uint16_t> buffer) {
  ensureDetected(sys);
  hideMouse(sys);
  auto& grid = sys.host.grid;
  forEachCell(top, left, bottom, right, [&](int offset, std::size_t i) {
    if (i >= buffer.size()) return;
    const std::uint16_t word = buffer[i];
    grid.put(offset,
             Cell{static_cast<std::uint8_t>(word & 0xFF), static_cast<std::uint8_t>(word >> 8)});
  });
  showMouse(sys);
}

void printListRows(System& sys, const std::vector<std::string>& items, std::size_t first,
                   int rowCount, int firstChar, int width, int attribute, int page) {
  ensureDetected(sys);
  const VideoInfo info = getVideoInfo(sys);
  if (page < 0) page = info.activePage;
  auto& grid = sys.host.grid;
  const int start =
      pageStart(info, page) + (grid.cursorRow() - 1) * info.columns + (grid.cursorCol() - 1);
  const std::size_t from = firstChar > 1 ? static_cast<std::size_t>(firstChar - 1) : 0;
  for (int r = 0; r < rowCount; ++r) {
    const std::size_t index = first + static_cast<std::size_t>(r);
    const std::string* item = index < items.size() ? &items[index] : nullptr;
    const int offset = start + r * info.columns;
    for (int k = 0; k < width; ++k) {
      const std::size_t pos = from + static_cast<std::size_t>(k);
      const char c = item && pos < item->size() ? (*item)[pos] : ' ';
      putText(grid, offset + k, static_cast<std::uint8_t>(c), attribute);
    }
  }
}

int lastNonEmptyIndex(const std::vector<std::string>& items, int n) {
  if (n >= static_cast<int>(items.size())) n = static_cast<int>(items.size()) - 1;
  for (int i = n; i >= 1; --i) {
    if (!items[static_cast<std::size_t>(i)].empty()) return i;
  }
  return 0;
}

int minOf(int a, int b) { return a > b ? b : a; }

}  // namespace rm
