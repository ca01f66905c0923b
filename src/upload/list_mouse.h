// SPDX-License-Identifier: MIT
#pragma once
// The mouse step of every list poll: it runs after the keyboard has been read and before the
// key handling. It turns the pointer and button activity since the previous poll into
// effects on the list (selecting the entry under the pointer, single and double clicks, the
// scroll-bar arrows with auto-repeat, paging from the track, dragging the thumb, scrolling
// from the frame lines, a right double press as Esc, the wheel scrolling the view a row a
// notch), or into a key of its own making that replaces the typed key.

#include <cstdint>
#include <string>
#include <vector>

#include "state/list_menu_state.h"
#include "state/program.h"

namespace rm {

// One poll's mouse handling for the open window. It may change `call.selected` and the view
// (redrawing entries and the highlight) and may replace `call.key` by Up, Down, PgUp, PgDn,
// Enter or Esc. Without a mouse driver it has no effect.
void handleListMouse(System& sys, ListMenuState& st, ListMenuCall& call,
                     const ColourScheme& colours);

}  // namespace rm
