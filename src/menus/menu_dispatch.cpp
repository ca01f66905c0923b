// SPDX-License-Identifier: MIT
#include "menus/menu_dispatch.h"

#include "menus/batch_menu.h"
#include "menus/main_menu.h"
#include "menus/menu_id.h"
#include "menus/recovery_menu.h"
#include "menus/single_menu.h"
#include "state/program.h"

namespace rm {

namespace {

using MenuFunction = MenuId (*)(Program&);

MenuId mainMenu(Program& program) { return showMainMenu(program, false); }

// The menu behind each id.
constexpr MenuFunction kMenus[] = {
    mainMenu,          // MenuId::Main
    showSingleMenu,    // MenuId::Single
    showBatchMenu,     // MenuId::Batch
    showRecoveryMenu,  // MenuId::Recovery
};

}  // namespace

void runMenus(Program& program) {
  MenuId next = MenuId::Main;
  for (;;) next = kMenus[static_cast<int>(next)](program);
}

}  // namespace rm
