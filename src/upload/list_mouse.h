#pragma once
// The mouse step of every list poll: it runs after the keyboard has been read and before the
// key handling, and may change the selection and the view or put a key of its own making
// into `key`. For now it keeps the driver's state for the poll; pointer and button handling
// is still to come.

#include <cstdint>
#include <string>
#include <vector>

#include "startup/program.h"
#include "upload/list_menu_state.h"

namespace rm {

// Sizes `driverState` to the driver's state size when it is empty and saves the driver's
// state into it. Without a mouse driver the size is 0 and nothing is kept.
void handleListMouse(System& sys, ListMenuState& st, const std::vector<std::string>& items,
                     std::int16_t& selected, std::string& key, const ColourScheme& colours);

}  // namespace rm
