// SPDX-License-Identifier: MIT
#pragma once

#include "menus/menu_id.h"

namespace rm {

struct Program;

// The file recovery menu: Lynx, Puma and Zmodem recoveries. Returns the main menu on the
// space bar; after the Puma recovery it waits for its keys again.
MenuId showRecoveryMenu(Program& program);

}  // namespace rm
