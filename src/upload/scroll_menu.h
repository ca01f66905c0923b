#pragma once
// The scrolling list menu: a framed, shadowed window at the cursor that shows a string array
// as a vertical list with one highlighted entry, and a scroll bar when the entries do not
// fit. It is polled: each call does what `action` asks, reads the keyboard and the mouse
// once, moves the highlight as the input says and returns the key to its caller.

#include <cstdint>
#include <string>
#include <vector>

#include "state/program.h"
#include "state/list_menu_state.h"

namespace rm {

// One call of the list menu. `items` holds the entries from element 1 on (element 0 is never
// shown; trailing empty elements are ignored); `selected` is the 1-based highlighted entry;
// `itemWidth` the width of the text column; `bottomLimit` the lowest row the window's bottom
// line may use (0 = the second-last screen row; the effective value is written back on Open).
// Open, Redraw and Poll return after one poll with `key` holding the key ("" for none, a
// printable character upper-cased) and `action` Poll, or Finished after Enter or Esc. Close
// puts back the screen under the window. Redraw, Poll and Close without an open window do
// nothing.
void scrollMenu(System& sys, ListMenuState& st, const std::vector<std::string>& items,
                std::int16_t& selected, std::int16_t itemWidth, std::int16_t& bottomLimit,
                std::string& key, MenuAction& action, const ColourScheme& colours);

}  // namespace rm
