// SPDX-License-Identifier: MIT
#include "relaymate.h"

#include "menus/menu_dispatch.h"
#include "startup/startup.h"

namespace rm {

void runRelaymate(Program& program) {
  startUp(program);
  // Never returns: the menu loop is left only by an exception.
  runMenus(program);
}

}  // namespace rm
