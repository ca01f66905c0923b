// SPDX-License-Identifier: MIT
#include "upload/list_window.h"

#include <algorithm>

#include "dos/drive_services.h"
#include "host/base/int16.h"
#include "screen/mouse_services.h"
#include "screen/video_services.h"

namespace rm {

namespace {

// Box and scroll-bar characters (code page 437).
constexpr char kTopLeft = '\xC9';
constexpr char kTopRight = '\xBB';
constexpr char kBottomLeft = '\xC8';
constexpr char kBottomRight = '\xBC';
constexpr char kHorizontal = '\xCD';
constexpr char kVertical = '\xBA';
constexpr char kUpArrow = '\x18';
constexpr char kDownArrow = '\x19';
constexpr char kTrack = '\xB2';
constexpr char kThumb = '\x08';
// Attribute of the drop shadow: dark grey on black.
constexpr int kShadowAttr = 8;

// Width of the entry column, kept in the window's own fields.
int itemWidthOf(const ListMenuState& st) { return st.rightCol - st.leftCol - 3; }

// The frame's foreground and background exchanged; a light foreground's intensity is
// dropped rather than becoming blink, and a blinking frame gives a light bar.
int barAttrFor(int frameAttr) {
  const int f = frameAttr % 16;
  const int b = frameAttr / 16;
  return (f % 8) * 16 + b;
}

// Entry text cut or blank-padded to `width` characters.
std::string fitted(const std::vector<std::string>& items, int i, int width) {
  std::string s = i >= 0 && i < static_cast<int>(items.size()) ? items[static_cast<std::size_t>(i)]
                                                               : std::string();
  s.resize(static_cast<std::size_t>(std::max(width, 0)), ' ');
  return s;
}

// The right-hand cell of an entry row: frame, or arrow and track of the scroll bar.
char rightColumnChar(const ListMenuState& st, int row) {
  if (!st.hasScrollBar) return kVertical;
  if (row == st.firstRow) return kUpArrow;
  if (row == st.lastRow) return kDownArrow;
  return kTrack;
}

// Writes one character at a cell by way of the cursor.
void writeCellAtCursor(System& sys, int row, int col, char ch, int attr) {
  sys.host.console.locate(row, col);
  writeTextAtCursor(sys, std::string(1, ch), attr);
}

// Frame lines, entry rows and scroll bar, then the shadow; the pointer hidden meanwhile.
void drawWindow(System& sys, const ListMenuState& st, const std::vector<std::string>& items,
                const ColourScheme& colours) {
  const int w = itemWidthOf(st);
  const int sel = -colours.displayType;
  const std::string line(static_cast<std::size_t>(w + 2), kHorizontal);
  hideMouse(sys);
  writeTextAt(sys, kTopLeft + line + kTopRight, colours.frameAttr, sel, st.firstRow - 1,
              st.leftCol);
  for (int row = st.firstRow; row <= st.lastRow; ++row) {
    writeTextAt(sys, std::string{kVertical, ' '}, colours.frameAttr, sel, row, st.leftCol);
    writeTextAt(sys, fitted(items, row - st.firstRow + 1 + st.topOffset, w + 1), colours.itemAttr,
                sel, row, st.leftCol + 2);
    writeTextAt(sys, std::string(1, rightColumnChar(st, row)),
                st.hasScrollBar ? st.barAttr : colours.frameAttr, sel, row, st.rightCol);
  }
  writeTextAt(sys, kBottomLeft + line + kBottomRight, colours.frameAttr, sel, st.lastRow + 1,
              st.leftCol);
  paintAttributes(sys, st.firstRow, st.rightCol + 1, st.lastRow + 1, st.rightCol + 2, kShadowAttr);
  paintAttributes(sys, st.lastRow + 2, st.leftCol + 2, st.lastRow + 2, st.rightCol + 2,
                  kShadowAttr);
  showMouse(sys);
}

}  // namespace

bool isSeparator(const std::vector<std::string>& items, int i) {
  if (i < 0 || i >= static_cast<int>(items.size())) return false;
  const std::string& s = items[static_cast<std::size_t>(i)];
  return !s.empty() && static_cast<unsigned char>(s.front()) == kSeparatorChar;
}

void openListWindow(System& sys, ListMenuState& st, ListMenuCall& call,
                    const ColourScheme& colours) {
  const auto& items = call.items;
  auto& selected = call.selected;
  auto& bottomLimit = call.bottomLimit;
  // The screen, the pointer free over all of it, the lowest row the window may use.
  st.screenRows = getVideoInfo(sys).rows;
  setMouseArea(sys, 1, 1, st.screenRows, 80);
  st.mouseRowDivisor = st.screenRows > 43 && getDosVersion(sys) == 1000 ? 7 : 8;
  if (bottomLimit == 0) bottomLimit = to16(st.screenRows - 1);
  bottomLimit = to16(minOf(bottomLimit, st.screenRows - 1));

  // Colours and the window's place.
  st.barAttr = to16(barAttrFor(colours.frameAttr));
  st.itemCount = to16(lastNonEmptyIndex(items, static_cast<int>(items.size()) - 1));
  st.firstRow = to16(sys.host.grid.cursorRow() + 1);
  st.leftCol = to16(sys.host.grid.cursorCol());
  // The last row a list of every entry would reach, reckoned in full width: a long list
  // (up to the 32,767 entries a 16-bit count holds) runs far past any screen row.
  const int lastRowOfAll = st.itemCount + st.firstRow - 1;
  st.hasScrollBar = false;
  st.previousHighlightRow = 0;
  if (lastRowOfAll >= bottomLimit) {
    st.hasScrollBar = true;
    st.lastRow = to16(bottomLimit - 1);
  } else {
    st.lastRow = to16(lastRowOfAll);
  }
  st.visibleRows = to16(st.lastRow - st.firstRow + 1);
  st.rightCol = to16(call.itemWidth + st.leftCol + 3);

  // The screen under the window and its shadow.
  const int rows = std::max(st.visibleRows + 3, 0);
  const int cols = std::max(st.rightCol - st.leftCol + 3, 0);
  st.savedArea.assign(static_cast<std::size_t>(rows * cols), 0);
  saveScreenArea(sys, st.firstRow - 1, st.leftCol, st.lastRow + 2, st.rightCol + 2, st.savedArea);
  st.windowOpen = true;

  // The selection, shown on the last row when it lies beyond the first page. An empty
  // list has no entry to select.
  st.topOffset = 0;
  if (selected <= 0 || selected > st.itemCount) selected = 1;
  if (st.itemCount == 0) selected = 0;
  if (selected > st.visibleRows && st.visibleRows > 0)
    st.topOffset = to16(selected - st.visibleRows);

  // The window drawn, with no thumb shown yet.
  drawWindow(sys, st, items, colours);
  st.thumbRow = 0;
}

void redrawItems(System& sys, ListMenuState& st, const std::vector<std::string>& items,
                 std::int16_t selected) {
  if (selected <= st.topOffset) st.topOffset = to16(std::max(selected - 1, 0));
  sys.host.console.locate(st.firstRow, st.leftCol + 2);
  printListRows(sys, items, static_cast<std::size_t>(st.topOffset + 1), st.visibleRows, 1,
                itemWidthOf(st), kCharactersOnly, -1);
}

void moveHighlight(System& sys, ListMenuState& st, std::int16_t selected,
                   const ColourScheme& colours) {
  const int left = st.leftCol + 1;
  const int right = st.leftCol + itemWidthOf(st) + 2;
  st.highlightRow = to16(selected + st.firstRow - st.topOffset - 1);
  // An empty list (or one without visible rows) carries no highlight and no thumb.
  if (selected >= 1 && st.visibleRows > 0) {
    if (st.previousHighlightRow > 0 && st.previousHighlightRow != st.highlightRow) {
      paintAttributes(sys, st.previousHighlightRow, left, st.previousHighlightRow, right,
                      colours.itemAttr);
    }
    paintAttributes(sys, st.highlightRow, left, st.highlightRow, right, colours.highlightAttr);
    st.previousHighlightRow = st.highlightRow;

    // The thumb runs over the track rows firstRow + 1 .. lastRow - 1; with fewer than three
    // visible rows there is no track, and so no thumb.
    if (st.hasScrollBar && st.visibleRows >= 3 && st.itemCount > 1) {
      const double along = static_cast<double>(st.visibleRows - 3) * selected / (st.itemCount - 1);
      const int t = static_cast<int>(along) + st.firstRow + 1;
      if (t != st.thumbRow) {
        if (st.thumbRow != 0) writeCellAtCursor(sys, st.thumbRow, st.rightCol, kTrack, st.barAttr);
        writeCellAtCursor(sys, t, st.rightCol, kThumb, colours.frameAttr);
        st.thumbRow = to16(t);
      }
    }
  }
  sys.host.console.locate(st.highlightRow, st.leftCol + 2);
}

void closeListWindow(System& sys, ListMenuState& st) {
  restoreScreenArea(sys, st.firstRow - 1, st.leftCol, st.lastRow + 2, st.rightCol + 2,
                    st.savedArea);
  st.savedArea.clear();
  st.savedArea.shrink_to_fit();
  st.windowOpen = false;
}

}  // namespace rm
