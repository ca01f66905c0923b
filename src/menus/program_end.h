// SPDX-License-Identifier: MIT
#pragma once
// The ends of the program: the normal ones, the end after a driver that failed, and the lines
// of an unhandled failure.

#include <string>

namespace rm {

class Host;
struct CommandEnd;
struct Program;

// Three bells, "cls" through the command interpreter, 7 on 0, exit code 0.
[[noreturn]] void finishAndExit(Program& program);
// The same without the bells.
[[noreturn]] void finishWithoutBeep(Program& program);

// Ends the program after a driver: finishAndExit (finishWithoutBeep when `beeps` is false)
// when it ended with status 0. Otherwise no "cls": the driver's screen stays with a line
// saying what happened, the bells sound as in the normal end, 7 on 0 is made current, and
// the exit code is the driver's (127 for one not found, 128 + the signal for a signal).
// When keys come from a terminal, "Hit any key to return to system" follows and one key is
// waited for first.
[[noreturn]] void finishAfterDriver(Program& program, const CommandEnd& end, bool beeps = true);

// Writes the line that says how a driver failed below its screen. A program not found or
// not started has had its line from the command interpreter already.
void showDriverFailure(Program& program, const CommandEnd& end);

// The unhandled failure's message and "Hit any key to return to system", each on a row
// cleared for it, light grey on black (below the driver's lines, which stay, right after a
// driver); then one key.
void showFatalError(Host& host, const std::string& message);

}  // namespace rm
