// SPDX-License-Identifier: MIT
#pragma once

#include "menus/menu_id.h"

namespace rm {

class Console;
struct Program;

// The foot of the protocol menus.
inline constexpr const char* kEscLine = "(ESC)Exit";
inline constexpr const char* kPreviousMenuLine = "(SPACE) Previous Menu";
inline constexpr const char* kProtocolPrompt = "Press the indicated key for the desired protocol.";

// Writes the Esc line on `escRow`, the Space line below it and the key prompt on row 24.
void printProtocolFooter(Console& con, int escRow);

// Draws the common header (frame, title, subtitle) and returns when headerOnly is true;
// otherwise draws the whole main menu, waits for its key and returns the menu it selects
// (Esc ends the program).
MenuId showMainMenu(Program& program, bool headerOnly);

}  // namespace rm
