// SPDX-License-Identifier: MIT
#include "menus/recovery_menu.h"

#include <string>

#include "menus/driver_run.h"
#include "menus/dsz_work_dir.h"
#include "menus/main_menu.h"
#include "menus/path_prompts.h"
#include "menus/program_end.h"
#include "screen/drawing.h"
#include "state/program.h"

namespace rm {

namespace {

void drawRecoveryMenu(Program& program) {
  auto& con = program.host.console;
  con.cls();
  showMainMenu(program, true);
  drawTitleBox(con, "File Recovery", 7, 32, 15, 7, 7, 0);
  // drawTitleBox has just made 7 on 0 current, so the menu colours must be set again before the
  // plain prints of the items.
  con.color(15, 7);
  const std::pair<int, const char*> items[] = {
      {12, "(L)ynx Download"}, {14, "(P)uma Download"}, {16, "(Z)modem Download"}};
  for (const auto& [row, text] : items) {
    con.locate(row, 32);
    con.print(text);
    con.newline();
  }
  printProtocolFooter(con, 18);
}

}  // namespace

// Only the space bar returns. The Lynx, Zmodem and Esc branches leave by exception, while Puma
// falls back into the loop.
MenuId showRecoveryMenu(Program& program) {
  drawRecoveryMenu(program);
  auto& c = program.config;
  for (;;) {
    const std::string key = program.host.pollKey();
    if (key == "l" || key == "L") {
      clearForTransfer(program);
      askDownloadPath(program);
      // Does not return, whether the driver succeeded or failed. With port "1" and path C:\DL the
      // line is "lynx r /1 /r /s C:\DL".
      finishAfterDriver(
          program, runDriver(program, "lynx r /" + c.comPort + " /r " + "/s " + c.downloadPath));
    } else if (key == "z" || key == "Z") {
      clearForTransfer(program);
      // The work-directory run ends the program itself, so the lines below are reached only when
      // that mode is off.
      if (c.dszWorkDirMode) runDszReceiveInWorkDir(program, DszKind::zmodemRecovery);
      askDszDownloadPath(program);
      finishAfterDriver(program, runDriver(program, "dsz port " + c.comPort + " rz " + "-r " +
                                                        c.dszDownloadPath));
    } else if (key == "p" || key == "P") {
      clearForTransfer(program);
      askDownloadPath(program);
      // Port "1" and path C:\DL give "puma p1 r+ r C:\DL". The path stays in the configuration, so
      // a second Puma run does not ask for it unless it was left empty.
      const CommandEnd end = runDriver(program, "puma p" + c.comPort + " r+ r " + c.downloadPath);
      // Back to the key wait on the driver's screen: nothing is redrawn. A failure is said
      // below it; the program's end is decided by what comes next.
      if (end.failed()) showDriverFailure(program, end);
    } else if (key == " ") {
      return MenuId::Main;
    } else if (key == "\x1b") {
      finishAndExit(program);
    }
  }
}

}  // namespace rm
