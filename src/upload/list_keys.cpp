// SPDX-License-Identifier: MIT
#include "upload/list_keys.h"

#include <algorithm>

#include "host/base/int16.h"
#include "host/base/scan_codes.h"
#include "upload/list_window.h"

namespace rm {

namespace {

constexpr char kEnter = '\r';
constexpr char kEsc = '\x1b';

// First character of entry i, or -1 for an empty entry.
int firstChar(const std::vector<std::string>& items, int i) {
  if (i < 0 || i >= static_cast<int>(items.size()) || items[static_cast<std::size_t>(i)].empty()) {
    return -1;
  }
  return static_cast<unsigned char>(items[static_cast<std::size_t>(i)].front());
}

// The nearest entry from `from` in direction `step` that is not a separator; 0 when none.
int selectableFrom(const std::vector<std::string>& items, int from, int step, int itemCount) {
  for (int i = from; i >= 1 && i <= itemCount; i += step) {
    if (!isSeparator(items, i)) return i;
  }
  return 0;
}

// Up: one entry back, over separators, the view following the selection; from entry 1 the
// list wraps to its end when it has no scroll bar. A list that begins with separators
// keeps the selection.
void stepUp(System& sys, ListMenuState& st, const std::vector<std::string>& items,
            std::int16_t& selected) {
  if (selected > 1) {
    const int target = selectableFrom(items, selected - 1, -1, st.itemCount);
    if (target == 0) return;
    while (selected > target) {
      --selected;
      if (selected <= st.topOffset) --st.topOffset;
    }
    redrawItems(sys, st, items, selected);
  } else if (!st.hasScrollBar) {
    const int target = selectableFrom(items, st.itemCount, -1, st.itemCount);
    if (target != 0) selected = to16(target);
  }
}

// Down: one entry on, over separators, the view following the selection; from the last
// entry the list wraps to its start when it has no scroll bar.
void stepDown(System& sys, ListMenuState& st, const std::vector<std::string>& items,
              std::int16_t& selected) {
  if (selected < st.itemCount) {
    const int target = selectableFrom(items, selected + 1, 1, st.itemCount);
    if (target == 0) return;
    while (selected < target) {
      ++selected;
      if (selected > st.topOffset + st.visibleRows) ++st.topOffset;
    }
    redrawItems(sys, st, items, selected);
  } else if (!st.hasScrollBar) {
    const int target = selectableFrom(items, 1, 1, st.itemCount);
    if (target != 0) selected = to16(target);
  }
}

// The entry on the highlight's screen row after the view moved.
std::int16_t entryOnHighlightRow(const ListMenuState& st) {
  return to16(st.highlightRow - st.firstRow + st.topOffset + 1);
}

// First-character search: entries after the current one first, then once more from the last
// entry round to the first; the found entry is scrolled into the window.
void searchFirstChar(System& sys, ListMenuState& st, const std::vector<std::string>& items,
                     std::int16_t& selected, std::string& key) {
  const auto c = static_cast<unsigned char>(key[0]);
  const int upper = c >= 'a' && c <= 'z' ? c - 32 : c;
  const int lower = c >= 'A' && c <= 'Z' ? c + 32 : c;
  key = std::string(1, static_cast<char>(upper));
  if (st.itemCount == 0) return;
  const auto matches = [&](int i) {
    const int f = firstChar(items, i);
    return f == upper || f == lower;
  };
  int candidate = selected;
  for (int pass = 0;; ++pass) {
    candidate = candidate < st.itemCount ? candidate + 1 : 1;
    while (candidate < st.itemCount && !matches(candidate)) ++candidate;
    if (matches(candidate)) break;
    if (selected <= 1 || pass > 0) return;
  }
  selected = to16(candidate);
  if (selected > st.topOffset + st.visibleRows) {
    st.topOffset = to16(selected - st.visibleRows);
    redrawItems(sys, st, items, selected);
  }
  if (selected <= st.topOffset) {
    st.topOffset = to16(selected - 1);
    redrawItems(sys, st, items, selected);
  }
}

// Moves the view and selection for one extended key; other keys move nothing.
void moveForKey(System& sys, ListMenuState& st, const std::vector<std::string>& items,
                std::int16_t& selected, int code) {
  const int v = st.visibleRows;
  switch (code) {
    case scan::kUp:
      stepUp(sys, st, items, selected);
      break;
    case scan::kDown:
      stepDown(sys, st, items, selected);
      break;
    case scan::kPgUp:
      if (st.topOffset > 0) {
        st.topOffset = to16(std::max(st.topOffset - v, 0));
        selected = entryOnHighlightRow(st);
        redrawItems(sys, st, items, selected);
      }
      break;
    case scan::kPgDn:
      st.topOffset =
          to16(2 * v + st.topOffset < st.itemCount ? st.topOffset + v : st.itemCount - v);
      selected = entryOnHighlightRow(st);
      redrawItems(sys, st, items, selected);
      break;
    case scan::kHome:
      selected = 1;
      st.topOffset = 0;
      redrawItems(sys, st, items, selected);
      break;
    case scan::kEnd:
      selected = st.itemCount;
      st.topOffset = to16(st.itemCount - v);
      redrawItems(sys, st, items, selected);
      break;
    default:
      break;
  }
}

}  // namespace

bool handleListKey(System& sys, ListMenuState& st, ListMenuCall& call,
                   const ColourScheme& colours) {
  const auto& items = call.items;
  auto& selected = call.selected;
  auto& key = call.key;
  if (key.size() == 1) {
    const auto c = static_cast<unsigned char>(key[0]);
    if (c == kEnter || c == kEsc) {
      call.action = MenuAction::Finished;
      sys.host.console.showCursor(true);
      return true;
    }
    if (c >= 33 && c <= 122) {
      searchFirstChar(sys, st, items, selected, key);
      moveHighlight(sys, st, selected, colours);
    }
    return false;
  }
  if (key.size() == 2 && key[0] == '\0') {
    // An empty list (or a window without rows) has nothing to move to.
    if (st.itemCount > 0 && st.visibleRows > 0) {
      moveForKey(sys, st, items, selected, static_cast<unsigned char>(key[1]));
    }
    moveHighlight(sys, st, selected, colours);
  }
  return false;
}

}  // namespace rm
