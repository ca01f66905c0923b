#include "upload/list_mouse.h"

#include "screen/mouse_services.h"

namespace rm {

void handleListMouse(System& sys, ListMenuState& st, const std::vector<std::string>& items,
                     std::int16_t& selected, std::string& key, const ColourScheme& colours) {
  (void)items;
  (void)selected;
  (void)key;
  (void)colours;
  if (st.driverState.empty()) {
    MouseRegisters size{mousefn::kStateSize, 0, 0, 0};
    mouseCall(sys, size);
    if (size.bx > 0) st.driverState.resize(static_cast<std::size_t>(size.bx));
  }
  if (st.driverState.empty()) return;
  MouseRegisters save{mousefn::kSaveState, 0, 0, 0};
  mouseCall(sys, save, st.driverState);
}

}  // namespace rm
