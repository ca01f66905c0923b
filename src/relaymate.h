// SPDX-License-Identifier: MIT
#pragma once

namespace rm {

struct Program;

// Runs the whole program: start-up, then the menus until the program ends (by ProgramExit or
// FatalError).
void runRelaymate(Program& program);

}  // namespace rm
