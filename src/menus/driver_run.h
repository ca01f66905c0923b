// SPDX-License-Identifier: MIT
#pragma once
// Running one driver command line: the screen made ready for the driver's prompts and output.

#include <string>

#include "host/host.h"

namespace rm {

struct Program;

// Makes bright white on black current and clears the screen, as before every transfer.
void clearForTransfer(Program& program);
// Runs a driver command line through the command interpreter and waits for it; says how it
// ended.
CommandEnd runDriver(Program& program, const std::string& commandLine);

}  // namespace rm
