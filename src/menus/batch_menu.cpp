#include "menus/batch_menu.h"

#include <string>

#include "menus/driver_run.h"
#include "menus/dsz_work_dir.h"
#include "menus/main_menu.h"
#include "menus/path_prompts.h"
#include "menus/program_end.h"
#include "screen/drawing.h"
#include "screen/prompt_input.h"
#include "startup/program.h"
#include "upload/upload_list.h"

namespace rm {

namespace {

// What a key does before its command line is built.
enum class FirstStep { nothing, askDownload, askDszDownload, uploadList, bimodemPrompt };

// How the work-directory mode takes a DSZ key over.
enum class WorkDirRun { none, receive, send };

struct BatchTransfer {
  const char* keys;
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

// The command table, in the order the keys are compared.
const BatchTransfer kTransfers[] = {
    {"0", FirstStep::askDownload,  // Lynx download
     [](const Program& p) { return "lynx r /" + cfg(p).comPort + " /s " + cfg(p).downloadPath + "\\"; },
     WorkDirRun::none, DszKind::zmodem},
    {"aA", FirstStep::uploadList,  // Lynx upload
     [](const Program& p) { return "lynx s /" + cfg(p).comPort + " /s " + "@relmat.lst"; },
     WorkDirRun::none, DszKind::zmodem},
    {"1", FirstStep::nothing,  // Bimodem download
     [](const Program& p) { return "bimodem /b" + cfg(p).baudText + " /l" + cfg(p).comPort + " /d"; },
     WorkDirRun::none, DszKind::zmodem},
    {"bB", FirstStep::bimodemPrompt,  // Bimodem upload
     [](const Program& p) {
       return "bimodem /b" + cfg(p).baudText + " /l" + cfg(p).comPort + " /u" + p.uploadNames;
     },
     WorkDirRun::none, DszKind::zmodem},
    {"2", FirstStep::askDownload,  // Super8k download
     [](const Program& p) { return superk(p, "rsb") + cfg(p).downloadPath + "\\"; },
     WorkDirRun::none, DszKind::zmodem},
    {"cC", FirstStep::uploadList,  // Super8k upload
     [](const Program& p) { return superk(p, "ssb") + listInHome(p); },
     WorkDirRun::none, DszKind::zmodem},
    {"3", FirstStep::askDownload,  // Jmodem download (by superk)
     [](const Program& p) { return superk(p, "rjb") + cfg(p).downloadPath + "\\"; },
     WorkDirRun::none, DszKind::zmodem},
    {"dD", FirstStep::uploadList,  // Jmodem upload (by superk)
     [](const Program& p) { return superk(p, "sjb") + listInHome(p); },
     WorkDirRun::none, DszKind::zmodem},
    {"4", FirstStep::askDszDownload,  // Zmodem download
     [](const Program& p) { return "dsz port " + cfg(p).comPort + " rz " + cfg(p).dszDownloadPath; },
     WorkDirRun::receive, DszKind::zmodem},
    {"eE", FirstStep::uploadList,  // Zmodem upload
     [](const Program& p) { return "dsz port " + cfg(p).comPort + " sz " + listInHome(p); },
     WorkDirRun::send, DszKind::zmodem},
    {"7", FirstStep::askDszDownload,  // Ymodem-G download
     [](const Program& p) { return "dsz port " + cfg(p).comPort + " rb -g " + cfg(p).dszDownloadPath; },
     WorkDirRun::receive, DszKind::ymodemG},
    {"hH", FirstStep::uploadList,  // Ymodem-G upload
     [](const Program& p) { return "dsz port " + cfg(p).comPort + " sb " + listInHome(p); },
     WorkDirRun::send, DszKind::ymodemG},
    {"8", FirstStep::askDownload,  // Super8k-G download
     [](const Program& p) { return superk(p, "rmb") + cfg(p).downloadPath + "\\"; },
     WorkDirRun::none, DszKind::zmodem},
    {"iI", FirstStep::uploadList,  // Super8k-G upload
     [](const Program& p) { return superk(p, "smb") + listInHome(p); },
     WorkDirRun::none, DszKind::zmodem},
    {"6", FirstStep::nothing,  // Puma download
     [](const Program& p) { return "puma p" + cfg(p).comPort + " r " + cfg(p).downloadPath + "\\"; },
     WorkDirRun::none, DszKind::zmodem},
    {"gG", FirstStep::uploadList,  // Puma upload
     [](const Program& p) { return "puma p" + cfg(p).comPort + " s " + "@relmat.lst"; },
     WorkDirRun::none, DszKind::zmodem},
    {"5", FirstStep::askDszDownload,  // MobyTurbo download
     [](const Program& p) { return "dsz port " + cfg(p).comPort + " rz -m " + cfg(p).dszDownloadPath; },
     WorkDirRun::receive, DszKind::mobyTurbo},
    {"fF", FirstStep::uploadList,  // MobyTurbo upload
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

// Writes one row of the item table at columns 20 and 44, each followed by a line end.
void writeItemRow(Console& con, int row, const char* download, const char* upload) {
  con.locate(row, 20);
  con.print(download);
  con.newline();
  con.locate(row, 44);
  con.print(upload);
  con.newline();
}

void drawBatchMenu(Program& program) {
  auto& con = program.host.console;
  showMainMenu(program, true);
  drawTitleBox(con, "Batch Transfer", 5, 32, 15, 7, 7, 0);
  con.color(15, 7);
  writeItemRow(con, 9, "(0)Lynx Download", "(A)Lynx Upload");
  writeItemRow(con, 10, "(1)Bimodem Download", "(B)Bimodem Upload");
  writeItemRow(con, 11, "(2)Super8k Download", "(C)Super8k Upload");
  writeItemRow(con, 12, "(3)Jmodem Download", "(D)Jmodem Upload");
  writeItemRow(con, 13, "(4)Zmodem Download", "(E)Zmodem Upload");
  writeItemRow(con, 15, "(6)Puma Download", "(G)Puma Upload");
  writeItemRow(con, 16, "(7)Ymodem-G Download", "(H)Ymodem-G Upload");
  writeItemRow(con, 17, "(8)Super8k-G Download", "(I)Super8k-G Upload");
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
    writeItemRow(con, 14, "(5)MobyTurbo Download", "(F)MobyTurbo Upload");
    printCentred(con, 19, "(ESC)Exit");
    printCentred(con, 20, "(SPACE) Previous Menu");
    printCentred(con, 24, "Press the indicated key for the desired protocol.");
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
    case FirstStep::nothing: break;
    case FirstStep::askDownload: askDownloadPath(program); break;
    case FirstStep::askDszDownload: askDszDownloadPath(program); break;
    case FirstStep::uploadList: buildUploadList(program); break;
    case FirstStep::bimodemPrompt: prepareBimodemUpload(program); break;
  }
  finishAfterDriver(program, runDriver(program, chosen->commandLine(program)));
}

}  // namespace rm
