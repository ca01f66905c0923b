// SPDX-License-Identifier: MIT
#pragma once
// The list window's drawing steps, shared by the key handling of scrollMenu and its mouse
// handling: opening the window, rewriting the entry texts, moving the highlight bar and the
// thumb, and putting back the screen on closing.

#include <cstdint>
#include <string>
#include <vector>

#include "state/list_menu_state.h"
#include "state/program.h"

namespace rm {

// Character that starts a separator entry (a horizontal line).
inline constexpr unsigned char kSeparatorChar = 196;

// True when entry i starts with the separator character.
bool isSeparator(const std::vector<std::string>& items, int i);

// Opens the window at the cursor: fixes its place and scroll bar, saves the screen under it
// and its shadow, draws frame, entries, scroll bar and shadow. Corrects `call.selected` (0 or
// beyond the list becomes 1; an empty list selects nothing) and `call.bottomLimit` (0 or
// beyond the second-last row becomes the second-last row).
void openListWindow(System& sys, ListMenuState& st, ListMenuCall& call,
                    const ColourScheme& colours);

// Rewrites the entry texts of the visible rows, characters only; first scrolls the view so
// that a selection above it becomes the first row.
void redrawItems(System& sys, ListMenuState& st, const std::vector<std::string>& items,
                 std::int16_t selected);

// Moves the highlight bar to the selected entry (attributes of two rows only), moves the
// thumb with it, and puts the cursor on the entry's first text column.
void moveHighlight(System& sys, ListMenuState& st, std::int16_t selected,
                   const ColourScheme& colours);

// Puts back the screen under the window and releases the saved area.
void closeListWindow(System& sys, ListMenuState& st);

}  // namespace rm
