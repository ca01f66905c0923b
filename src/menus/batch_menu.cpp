// SPDX-License-Identifier: MIT
#include "menus/batch_menu.h"

#include <string>

#include "menus/driver_run.h"
#include "menus/dsz_work_dir.h"
#include "menus/main_menu.h"
#include "menus/path_prompts.h"
#include "menus/program_end.h"
#include "screen/drawing.h"
#include "screen/prompt_input.h"
#include "state/program.h"
#include "upload/upload_list.h"

namespace rm {

namespace {

// What a key does before its command line is built.
enum class FirstStep { nothing, askDownload, askDszDownload, uploadList, bimodemPrompt };

// How the work-directory mode takes a DSZ key over.
enum class WorkDirRun { none, receive, send };

struct BatchTransfer {
  const char* keys;      // the key in both cases (or one digit); the last one is shown
  const char* protocol;  // the name in the menu, with " Download" or " Upload"
  int row;               // the menu row of the protocol's pair
  FirstStep first;
  std::string (*commandLine)(const Program&);
  WorkDirRun workDir;
  DszKind kind;
};

const TransferConfig& cfg(const Program& p) { return p.config; }

std::string listInHome(const Program& p) { return "@" + cfg(p).homeDir + "\\relmat.lst"; }

std::string superk(const Program& p, const char* mode) {
  return "superk p" + cfg(p).comPort + " s" + cfg(p).baudText + " m " + mode + " f ";
}

// The command table, in the order the keys are compared: each protocol's download, then its
// upload.
const BatchTransfer kTransfers[] = {
    {"0", "Lynx", 9, FirstStep::askDownload,  // Lynx download
     [](const Program& p) {
       return "lynx r /" + cfg(p).comPort + " /s " + cfg(p).downloadPath + "\\";
     },
     WorkDirRun::none, DszKind::zmodem},
    {"aA", "Lynx", 9, FirstStep::uploadList,  // Lynx upload
     [](const Program& p) { return "lynx s /" + cfg(p).comPort + " /s " + "@relmat.lst"; },
     WorkDirRun::none, DszKind::zmodem},
    {"1", "Bimodem", 10, FirstStep::nothing,  // Bimodem download
     [](const Program& p) {
       return "bimodem /b" + cfg(p).baudText + " /l" + cfg(p).comPort + " /d";
     },
     WorkDirRun::none, DszKind::zmodem},
    {"bB", "Bimodem", 10, FirstStep::bimodemPrompt,  // Bimodem upload
     [](const Program& p) {
       return "bimodem /b" + cfg(p).baudText + " /l" + cfg(p).comPort + " /u" + p.uploadNames;
     },
     WorkDirRun::none, DszKind::zmodem},
    {"2", "Super8k", 11, FirstStep::askDownload,  // Super8k download
     [](const Program& p) { return superk(p, "rsb") + cfg(p).downloadPath + "\\"; },
     WorkDirRun::none, DszKind::zmodem},
    {"cC", "Super8k", 11, FirstStep::uploadList,  // Super8k upload
     [](const Program& p) { return superk(p, "ssb") + listInHome(p); }, WorkDirRun::none,
     DszKind::zmodem},
    {"3", "Jmodem", 12, FirstStep::askDownload,  // Jmodem download (by superk)
     [](const Program& p) { return superk(p, "rjb") + cfg(p).downloadPath + "\\"; },
     WorkDirRun::none, DszKind::zmodem},
    {"dD", "Jmodem", 12, FirstStep::uploadList,  // Jmodem upload (by superk)
     [](const Program& p) { return superk(p, "sjb") + listInHome(p); }, WorkDirRun::none,
     DszKind::zmodem},
    {"4", "Zmodem", 13, FirstStep::askDszDownload,  // Zmodem download
     [](const Program& p) {
       return "dsz port " + cfg(p).comPort + " rz " + cfg(p).dszDownloadPath;
     },
     WorkDirRun::receive, DszKind::zmodem},
    {"eE", "Zmodem", 13, FirstStep::uploadList,  // Zmodem upload
     [](const Program& p) { return "dsz port " + cfg(p).comPort + " sz " + listInHome(p); },
     WorkDirRun::send, DszKind::zmodem},
    {"7", "Ymodem-G", 16, FirstStep::askDszDownload,  // Ymodem-G download
     [](const Program& p) {
       return "dsz port " + cfg(p).comPort + " rb -g " + cfg(p).dszDownloadPath;
     },
     WorkDirRun::receive, DszKind::ymodemG},
    {"hH", "Ymodem-G", 16, FirstStep::uploadList,  // Ymodem-G upload
     [](const Program& p) { return "dsz port " + cfg(p).comPort + " sb " + listInHome(p); },
     WorkDirRun::send, DszKind::ymodemG},
    {"8", "Super8k-G", 17, FirstStep::askDownload,  // Super8k-G download
     [](const Program& p) { return superk(p, "rmb") + cfg(p).downloadPath + "\\"; },
     WorkDirRun::none, DszKind::zmodem},
    {"iI", "Super8k-G", 17, FirstStep::uploadList,  // Super8k-G upload
     [](const Program& p) { return superk(p, "smb") + listInHome(p); }, WorkDirRun::none,
     DszKind::zmodem},
    {"6", "Puma", 15, FirstStep::nothing,  // Puma download
     [](const Program& p) {
       return "puma p" + cfg(p).comPort + " r " + cfg(p).downloadPath + "\\";
     },
     WorkDirRun::none, DszKind::zmodem},
    {"gG", "Puma", 15, FirstStep::uploadList,  // Puma upload
     [](const Program& p) { return "puma p" + cfg(p).comPort + " s " + "@relmat.lst"; },
     WorkDirRun::none, DszKind::zmodem},
    {"5", "MobyTurbo", 14, FirstStep::askDszDownload,  // MobyTurbo download
     [](const Program& p) {
       return "dsz port " + cfg(p).comPort + " rz -m " + cfg(p).dszDownloadPath;
     },
     WorkDirRun::receive, DszKind::mobyTurbo},
    {"fF", "MobyTurbo", 14, FirstStep::uploadList,  // MobyTurbo upload
     [](const Program& p) { return "dsz port " + cfg(p).comPort + " sz -m " + listInHome(p); },
     WorkDirRun::send, DszKind::mobyTurbo},
};

const BatchTransfer* transferFor(const std::string& key) {
  if (key.size() != 1) return nullptr;
  for (const auto& t : kTransfers) {
    if (std::string(t.keys).find(key[0]) != std::string::npos) return &t;
  }
  return nullptr;
}

// Writes a protocol's pair of items on its row at columns 20 and 44, each followed by a line
// end.
void writeItemRow(Console& con, const BatchTransfer& download, const BatchTransfer& upload) {
  const auto item = [](const BatchTransfer& t, const char* direction) {
    const std::string keys = t.keys;
    return "(" + keys.substr(keys.size() - 1) + ")" + t.protocol + direction;
  };
  con.locate(download.row, 20);
  con.print(item(download, " Download"));
  con.newline();
  con.locate(download.row, 44);
  con.print(item(upload, " Upload"));
  con.newline();
}

// The MobyTurbo pair is written again at every poll of the menu.
constexpr int kPolledRow = 14;

void drawBatchMenu(Program& program) {
  auto& con = program.host.console;
  showMainMenu(program, true);
  drawTitleBox(con, "Batch Transfer", 5, 32, 15, 7, 7, 0);
  con.color(15, 7);
  for (std::size_t i = 0; i < std::size(kTransfers); i += 2) {
    if (kTransfers[i].row != kPolledRow) writeItemRow(con, kTransfers[i], kTransfers[i + 1]);
  }
}

// The Bimodem upload: the upload path asked anew, then the list. Names typed instead of
// chosen reach the command line too, each followed by one blank, as chosen names do.
void prepareBimodemUpload(Program& program) {
  program.config.uploadPath =
      promptInput(program.host, "What is your default upload path for Bimodem");
  const bool typed = program.config.uploadPath.empty();
  const auto typedNames = buildUploadList(program);
  if (typed) {
    for (const auto& name : typedNames) program.uploadNames += name + " ";
  }
}

}  // namespace

MenuId showBatchMenu(Program& program) {
  auto& con = program.host.console;
  drawBatchMenu(program);
  const BatchTransfer* chosen = nullptr;
  while (!chosen) {
    for (std::size_t i = 0; i < std::size(kTransfers); i += 2) {
      if (kTransfers[i].row == kPolledRow) writeItemRow(con, kTransfers[i], kTransfers[i + 1]);
    }
    printProtocolFooter(con, 19);
    const std::string key = program.host.pollKey();
    if (key == " ") return MenuId::Main;
    if (key == "\x1b") finishAndExit(program);
    chosen = transferFor(key);
  }

  clearForTransfer(program);
  if (program.config.dszWorkDirMode && chosen->workDir == WorkDirRun::receive) {
    runDszReceiveInWorkDir(program, chosen->kind);
  }
  if (program.config.dszWorkDirMode && chosen->workDir == WorkDirRun::send) {
    runDszSendInWorkDir(program, chosen->kind);
  }
  switch (chosen->first) {
    case FirstStep::nothing:
      break;
    case FirstStep::askDownload:
      askDownloadPath(program);
      break;
    case FirstStep::askDszDownload:
      askDszDownloadPath(program);
      break;
    case FirstStep::uploadList:
      buildUploadList(program);
      break;
    case FirstStep::bimodemPrompt:
      prepareBimodemUpload(program);
      break;
  }
  finishAfterDriver(program, runDriver(program, chosen->commandLine(program)));
}

}  // namespace rm
