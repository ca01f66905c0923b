// SPDX-License-Identifier: MIT
#pragma once
// The start-up probes: which display is there, and whether a mouse driver answers.

#include <cstdint>

namespace rm {

struct System;

// Display type code: 7 for a terminal with colours, 1 for one without; fills VideoState.
int getMonitorType(System& sys);
// Resets the mouse driver: result 0xFFFF (as -1 in 16 bits) when one is present, else 0.
void initMouse(System& sys, std::int16_t& result);

}  // namespace rm
