// SPDX-License-Identifier: MIT
#pragma once

#include "menus/menu_id.h"

namespace rm {

struct Program;

// The batch transfer menu: nine downloads and nine uploads. Returns the main menu on the space
// bar; a protocol key runs its driver (or the DSZ work-directory run) and ends the program.
MenuId showBatchMenu(Program& program);

}  // namespace rm
