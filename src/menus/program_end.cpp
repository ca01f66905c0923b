// SPDX-License-Identifier: MIT
#include "menus/program_end.h"

#include "host/base/errors.h"
#include "host/host.h"
#include "state/program.h"

namespace rm {

namespace {

// Rings the bell three times through the console.
void threeBells(Program& program) {
  for (int i = 0; i < 3; ++i) program.host.console.print("\a");
}

// Starts a line of its own at column 1, blank across the whole row in the current colours.
void clearedRow(Console& con) {
  if (con.col() != 1) con.newline();
  const int row = con.row();
  con.print(std::string(CellGrid::kCols, ' '));
  con.locate(row, 1);
}

// Waits for one key.
void waitForAnyKey(Host& host) {
  while (host.pollKey().empty()) {
  }
}

}  // namespace

void finishWithoutBeep(Program& program) {
  program.host.runCommand("cls");
  program.host.console.color(7, 0);
  throw ProgramExit{0};
}

void finishAndExit(Program& program) {
  threeBells(program);
  finishWithoutBeep(program);
}

void showDriverFailure(Program& program, const CommandEnd& end) {
  switch (end.kind) {
    case CommandEnd::Kind::exited:
      program.host.showAfterProgram(end.program + " ended with status " +
                                    std::to_string(end.status));
      break;
    case CommandEnd::Kind::signalled:
      program.host.showAfterProgram(end.program + " ended by signal " + std::to_string(end.status) +
                                    " (" + end.signalName + ")");
      break;
    default:
      break;
  }
}

void finishAfterDriver(Program& program, const CommandEnd& end, bool beeps) {
  if (!end.failed()) {
    if (beeps) finishAndExit(program);
    finishWithoutBeep(program);
  }
  program.host.console.color(7, 0);
  showDriverFailure(program, end);
  if (beeps) threeBells(program);
  // A terminal program that ran Relaymate as its protocol program repaints its own screen
  // the moment Relaymate ends: the failure must be read first.
  if (program.host.keysFromTerminal()) {
    program.host.showAfterProgram("Hit any key to return to system");
    waitForAnyKey(program.host);
  }
  throw ProgramExit{end.exitCode()};
}

void showFatalError(Host& host, const std::string& message) {
  auto& con = host.console;
  con.color(7, 0);
  // Right after a driver (a work-directory run's clean-up that fails), its lines stay and
  // these two go below them, as after a driver that failed.
  const bool belowDriver = host.showsProgramScreen();
  if (belowDriver) {
    host.showAfterProgram(message);
    host.showAfterProgram("Hit any key to return to system");
  } else {
    clearedRow(con);
    con.print(message);
    con.newline();
    clearedRow(con);
    con.print("Hit any key to return to system");
  }
  waitForAnyKey(host);
  if (!belowDriver) con.newline();
}

}  // namespace rm
