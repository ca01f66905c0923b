// SPDX-License-Identifier: MIT
#pragma once
// Menus never enter each other: each returns the menu that comes next and this loop
// dispatches, so going back and forth never grows the stack.

namespace rm {

struct Program;

// Runs menus from the main menu on until the program ends (ProgramExit or FatalError).
void runMenus(Program& program);

}  // namespace rm
