// SPDX-License-Identifier: MIT
#pragma once
// The key handling of a list poll: Enter and Esc end the call, the cursor keys, paging,
// Home and End move the highlight, a printable character searches by first character.

#include <cstdint>
#include <string>
#include <vector>

#include "state/list_menu_state.h"
#include "state/program.h"

namespace rm {

// Acts on `call.key` for the open window. True when Enter or Esc ended the call (then
// `call.action` is Finished and the cursor is visible).
bool handleListKey(System& sys, ListMenuState& st, ListMenuCall& call, const ColourScheme& colours);

}  // namespace rm
