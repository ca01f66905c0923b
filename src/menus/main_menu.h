#pragma once

#include "menus/menu_id.h"

namespace rm {

struct Program;

// Draws the common header (frame, title, subtitle) and returns when headerOnly is true;
// otherwise draws the whole main menu, waits for its key and returns the menu it selects
// (Esc ends the program).
MenuId showMainMenu(Program& program, bool headerOnly);

}  // namespace rm
