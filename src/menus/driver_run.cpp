// SPDX-License-Identifier: MIT
#include "menus/driver_run.h"

#include "state/program.h"

namespace rm {

// Sets colours 15 on 0 before clearing, so the driver starts on an emptied screen.
void clearForTransfer(Program& program) {
  program.host.console.color(15, 0);
  program.host.console.cls();
}

CommandEnd runDriver(Program& program, const std::string& commandLine) {
  return program.host.runCommand(commandLine);
}

}  // namespace rm
