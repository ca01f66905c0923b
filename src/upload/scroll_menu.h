// SPDX-License-Identifier: MIT
#pragma once
// The scrolling list menu: a framed, shadowed window at the cursor that shows a string array
// as a vertical list with one highlighted entry, and a scroll bar when the entries do not
// fit. It is polled: each call does what `action` asks, reads the keyboard and the mouse
// once, moves the highlight as the input says and returns the key to its caller.

#include <cstdint>
#include <string>
#include <vector>

#include "state/list_menu_state.h"
#include "state/program.h"

namespace rm {

// One call of the list menu, as `call.action` asks. Open, Redraw and Poll return after one
// poll with `call.key` holding the key ("" for none, a printable character upper-cased) and
// `call.action` Poll, or Finished after Enter or Esc. Close puts back the screen under the
// window. Redraw, Poll and Close without an open window do nothing.
void scrollMenu(System& sys, ListMenuState& st, ListMenuCall& call, const ColourScheme& colours);

}  // namespace rm
