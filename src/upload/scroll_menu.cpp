// SPDX-License-Identifier: MIT
#include "upload/scroll_menu.h"

#include "upload/list_keys.h"
#include "upload/list_mouse.h"
#include "upload/list_window.h"

namespace rm {

void scrollMenu(System& sys, ListMenuState& st, ListMenuCall& call, const ColourScheme& colours) {
  const auto& items = call.items;
  auto& selected = call.selected;
  auto& action = call.action;
  // Close returns before the poll, so it reads no key and leaves action as it was.
  if (action == MenuAction::Close) {
    if (st.windowOpen) closeListWindow(sys, st);
    return;
  }
  if (action == MenuAction::Open) {
    openListWindow(sys, st, call, colours);
    // selected refers to call.selected, which openListWindow may just have corrected, so the bar
    // lands on the corrected entry.
    moveHighlight(sys, st, selected, colours);
  } else if (!st.windowOpen) {
    return;
  } else if (action == MenuAction::Redraw) {
    redrawItems(sys, st, items, selected);
    moveHighlight(sys, st, selected, colours);
  }
  // Set before the handlers run, so that a Finished from them is what the caller sees.
  action = MenuAction::Poll;

  // The poll: one key, the mouse, then the key handling.
  call.key = sys.host.pollKey();
  handleListMouse(sys, st, call, colours);
  if (handleListKey(sys, st, call, colours)) return;
  st.driverState.clear();
}

}  // namespace rm
