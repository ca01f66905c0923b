// SPDX-License-Identifier: MIT
#include "menus/single_menu.h"

#include <string>

#include "menus/driver_run.h"
#include "menus/main_menu.h"
#include "menus/path_prompts.h"
#include "menus/program_end.h"
#include "screen/drawing.h"
#include "screen/prompt_input.h"
#include "state/program.h"

namespace rm {

namespace {

struct SingleTransfer {
  const char* keys;    // the key in both cases (or one digit)
  const char* before;  // text before comPort
  bool withSpeed;      // " s" + baudText + mode follow comPort
  const char* mode;    // after the speed: " m rs f " and so on; after comPort for Jmodem
  bool beeps;          // finishAndExit (three bells) or finishWithoutBeep
};

// The command table: each line is before + comPort [+ " s" + baudText] + mode +
// downloadPath + "\" + fileName.
constexpr SingleTransfer kTransfers[] = {
    {"1", "jmodem r", false, " ", false},        // Jmodem download
    {"aA", "jmodem s", false, " ", false},       // Jmodem upload
    {"2", "superk p", true, " m rs f ", true},   // Super8k download
    {"bB", "superk p", true, " m ss f ", true},  // Super8k upload
    {"3", "superk p", true, " m rm f ", true},   // Super8k-G download
    {"cC", "superk p", true, " m sm f ", true},  // Super8k-G upload
};

const SingleTransfer* transferFor(const std::string& key) {
  if (key.size() != 1) return nullptr;
  for (const auto& t : kTransfers) {
    if (std::string(t.keys).find(key[0]) != std::string::npos) return &t;
  }
  return nullptr;
}

void drawSingleMenu(Program& program) {
  auto& con = program.host.console;
  showMainMenu(program, true);
  drawTitleBox(con, "Single Transfer", 7, 31, 15, 7, 7, 0);
  con.color(15, 7);
  const struct {
    int row, col;
    const char* text;
  } items[] = {
      {11, 19, "(1)Jmodem Download"},    {11, 42, "(A)Jmodem Upload"},
      {13, 19, "(2)Super8k Download"},   {13, 42, "(B)Super8k Upload"},
      {15, 19, "(3)Super8k-G Download"}, {15, 42, "(C)Super8k-G Upload"},
  };
  for (const auto& item : items) {
    con.locate(item.row, item.col);
    con.print(item.text);
  }
  // This menu blanks the prompt row first and writes its foot from the bottom up.
  clearLineAndCentre(con, 24, kProtocolPrompt);
  printCentred(con, 19, kPreviousMenuLine);
  printCentred(con, 18, kEscLine);
}

}  // namespace

MenuId showSingleMenu(Program& program) {
  drawSingleMenu(program);
  const SingleTransfer* chosen = nullptr;
  while (!chosen) {
    const std::string key = program.host.pollKey();
    if (key == "\x1b") finishAndExit(program);
    if (key == " ") return MenuId::Main;
    chosen = transferFor(key);
  }

  clearForTransfer(program);
  askDownloadPath(program);
  const std::string fileName = promptInput(program.host, "Filename");
  const auto& c = program.config;
  std::string line = chosen->before + c.comPort;
  if (chosen->withSpeed) line += " s" + c.baudText;
  line += chosen->mode + c.downloadPath + "\\" + fileName;
  finishAfterDriver(program, runDriver(program, line), chosen->beeps);
}

}  // namespace rm
