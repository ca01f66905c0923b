#include "upload/scroll_menu.h"

#include "upload/list_keys.h"
#include "upload/list_mouse.h"
#include "upload/list_window.h"

namespace rm {

void scrollMenu(System& sys, ListMenuState& st, const std::vector<std::string>& items,
                std::int16_t& selected, std::int16_t itemWidth, std::int16_t& bottomLimit,
                std::string& key, MenuAction& action, const ColourScheme& colours) {
  if (action == MenuAction::Close) {
    if (st.windowOpen) closeListWindow(sys, st);
    return;
  }
  if (action == MenuAction::Open) {
    openListWindow(sys, st, items, selected, itemWidth, bottomLimit, colours);
    moveHighlight(sys, st, selected, colours);
  } else if (!st.windowOpen) {
    return;
  } else if (action == MenuAction::Redraw) {
    redrawItems(sys, st, items, selected);
    moveHighlight(sys, st, selected, colours);
  }
  action = MenuAction::Poll;

  // The poll: one key, the mouse, then the key handling.
  key = sys.host.pollKey();
  handleListMouse(sys, st, items, selected, key, colours);
  if (handleListKey(sys, st, items, selected, key, action, colours)) return;
  st.driverState.clear();
}

}  // namespace rm
