#include "menus/menu_dispatch.h"

#include "menus/main_menu.h"
#include "menus/batch_menu.h"
#include "menus/recovery_menu.h"
#include "menus/single_menu.h"
#include "startup/program.h"

namespace rm {

namespace {

using MenuFunction = MenuId (*)(Program&);

MenuId mainMenu(Program& program) { return showMainMenu(program, false); }

// The menu behind each id; null for a menu not built yet.
constexpr MenuFunction kMenus[] = {
    mainMenu,  // MenuId::Main
    showSingleMenu,  // MenuId::Single
    showBatchMenu,  // MenuId::Batch
    showRecoveryMenu,  // MenuId::Recovery
};

}  // namespace

bool menuAvailable(MenuId id) { return kMenus[static_cast<int>(id)] != nullptr; }

void runMenus(Program& program) {
  MenuId next = MenuId::Main;
  for (;;) next = kMenus[static_cast<int>(next)](program);
}

}  // namespace rm
