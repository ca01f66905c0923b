#pragma once

namespace rm {

struct Program;

// Three bells, "cls" through the command interpreter, 7 on 0, exit code 0.
[[noreturn]] void finishAndExit(Program& program);
// The same without the bells.
[[noreturn]] void finishWithoutBeep(Program& program);

}  // namespace rm
