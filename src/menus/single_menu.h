// SPDX-License-Identifier: MIT
#pragma once

#include "menus/menu_id.h"

namespace rm {

struct Program;

// The single transfer menu: one file with Jmodem, Super8k or Super8k-G. Returns the main menu
// on the space bar; a protocol key runs its driver and ends the program.
MenuId showSingleMenu(Program& program);

}  // namespace rm
