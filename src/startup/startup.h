// SPDX-License-Identifier: MIT
#pragma once

namespace rm {

struct Program;

// The start-up sequence up to the main menu.
void startUp(Program& program);

}  // namespace rm
