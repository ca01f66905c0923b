// SPDX-License-Identifier: MIT
#include "menus/main_menu.h"

#include <cstdint>
#include <string>

#include "dos/drive_services.h"
#include "host/host.h"
#include "menus/program_end.h"
#include "screen/drawing.h"
#include "state/program.h"

namespace rm {

namespace {

// Row 21: the free space of the upload path's drive (or the current drive).
void writeFreeSpaceLine(Program& program, std::string driveLetter) {
  // The letter is empty when showMainMenu had an empty upload path to cut it from; the current
  // drive then stands in, its number taken as a character code, so 67 becomes "C".
  auto& con = program.host.console;
  auto& sys = program.sys;
  if (driveLetter.empty()) driveLetter = std::string(1, static_cast<char>(getCurrentDrive(sys)));
  con.locate(21, 5);
  if (isDriveValid(sys, driveLetter)) {
    std::uint16_t bytesPerSector = 0, freeClusters = 0, totalClusters = 0;
    std::uint32_t sectorsPerCluster = 0;
    getDiskInfo(sys, driveLetter, bytesPerSector, sectorsPerCluster, freeClusters, totalClusters);
    // Widening the first factor makes the whole product 64-bit. In 32 bits a large drive would
    // wrap: 4096 * 64 * 65535 is 17179607040.
    const std::uint64_t bytes = std::uint64_t{bytesPerSector} * sectorsPerCluster * freeClusters;
    con.print("Available Drive Space=");
    con.print(" " + std::to_string(bytes) + " ");
    con.print("bytes");
  } else {
    con.print(driveLetter + ": is an invalid drive");
  }
}

}  // namespace

// Each line goes through printCentred, so 15 on 7 is current on return. With escRow 18, Esc lands
// on row 18 and Space on row 19.
void printProtocolFooter(Console& con, int escRow) {
  printCentred(con, static_cast<float>(escRow), kEscLine);
  printCentred(con, static_cast<float>(escRow + 1), kPreviousMenuLine);
  printCentred(con, 24, kProtocolPrompt);
}

MenuId showMainMenu(Program& program, bool headerOnly) {
  auto& con = program.host.console;
  const auto& c = program.config;
  con.cls();
  drawFrame(con, 1, 1, 25, 80, 1);
  // On an empty path substr(0, 1) gives an empty string rather than throwing, and
  // writeFreeSpaceLine handles that case.
  const std::string driveLetter = c.uploadPath.substr(0, 1);
  printCentred(con, 2, "Relaymate v2.00");
  // The box leaves 7 on 0 current. The subtitle's printCentred puts 15 on 7 back, which the plain
  // prints further down depend on.
  if (!headerOnly) drawTitleBox(con, "Transfer Types", 7, 32, 15, 7, 7, 0);
  printCentred(con, 3, "The ULTIMATE External Protocol Interface");
  if (headerOnly) return MenuId::Main;

  printCentred(con, 11, "(S)ingle");
  printCentred(con, 13, "(B)atch");
  // Column 36 lines this entry up with the two above, which centre to 36; centring its own 15
  // characters would start it at 32.
  con.locate(15, 36);
  con.print("(F)ile Recovery");
  con.locate(19, 5);
  con.print("U/L path= " + (c.uploadPath.empty() ? std::string("none") : c.uploadPath));
  con.locate(20, 5);
  con.print("D/L path= " + (c.downloadPath.empty() ? std::string("none") : c.downloadPath));
  writeFreeSpaceLine(program, driveLetter);
  printCentred(con, 17, kEscLine);
  printCentred(con, 24, "Press the indicated key for the desired transfer type.");

  // Esc still ends the run on a display too small to show the menu.
  const KeyTakenWhileHidden escape(program.host, "\x1b", "Esc");
  // Keys without a menu are ignored and polling goes on. finishAndExit throws, so Esc needs no
  // return value.
  for (;;) {
    const std::string key = program.host.pollKey();
    if ((key == "s" || key == "S")) return MenuId::Single;
    if ((key == "b" || key == "B")) return MenuId::Batch;
    if ((key == "f" || key == "F")) return MenuId::Recovery;
    if (key == "\x1b") finishAndExit(program);
  }
}

}  // namespace rm
