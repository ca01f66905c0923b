#include "menus/program_end.h"

#include "host/base/errors.h"
#include "state/program.h"

namespace rm {

void finishWithoutBeep(Program& program) {
  program.host.runCommand("cls");
  program.host.console.color(7, 0);
  throw ProgramExit{0};
}

void finishAndExit(Program& program) {
  for (int i = 0; i < 3; ++i) program.host.console.print("\a");
  finishWithoutBeep(program);
}

}  // namespace rm
