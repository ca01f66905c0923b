// SPDX-License-Identifier: MIT
#include "upload/upload_list.h"

#include <algorithm>

#include "dos/directory_steps.h"
#include "dos/file_services.h"
#include "dos/work_dir_share.h"
#include "screen/mouse_services.h"
#include "screen/prompt_input.h"
#include "screen/video_services.h"
#include "state/program.h"
#include "upload/choose_from_list.h"
#include "upload/list_file.h"
#include "upload/long_names.h"

namespace rm {

namespace {

// Every name slot starts as 15 blanks: 12 for the name, three for the bar and the mark.
constexpr std::size_t kNameFieldWidth = 15;
// The most files one list may hold.
constexpr int kMostChoices = 10;

// The two instruction lines above the list.
void writeInstructions(Console& con, int maxChoices) {
  con.print("Choose up to");
  con.print(" " + std::to_string(maxChoices) + " ");
  con.print("files.");
  con.newline();
  con.print("Press [Esc] when done or [Q] to quit.");
  con.newline();
}

// True for a slot that holds the DSZ.COM or RELMAT.LST that another run in a shared send
// directory put there: that run's working files, not files to send.
bool isOthersFile(const Program& program, const std::string& slot) {
  const std::string name = slot.substr(0, slot.find(' '));
  return (name == "DSZ.COM" && putThereByAnother(program.workDirShare, kDriverCopy)) ||
         (name == "RELMAT.LST" && putThereByAnother(program.workDirShare, kListFile));
}

}  // namespace

std::vector<std::string> buildUploadList(Program& program) {
  program.host.console.cls();
  if (!program.config.uploadPath.empty()) {
    chooseUploadFiles(program, false);
    return {};
  }
  return typeUploadNames(program);
}

void chooseUploadFiles(Program& program, bool workDirUpload) {
  System& sys = program.sys;
  auto& con = program.host.console;
  std::string& uploadPath = program.config.uploadPath;

  // The list file in the directory current now, then the upload directory current.
  ListFile list(program.host.disk, kListFileName);
  if (workDirUpload) uploadPath = program.dszSendDir;
  makeDirectoryCurrent(sys, uploadPath);

  // The directory's names in 15-character slots, in the order of their host names, so that
  // an alias stands where its long name would, which is kept for the row below the window.
  // The outcome of the search is not examined: a directory that cannot be searched lists
  // nothing.
  const std::string spec = uploadPath + "\\*.*";
  const int n = std::max<int>(countFiles(sys, spec, SearchOrder::hostName), 0);
  std::vector<std::string> fileNames(static_cast<std::size_t>(n) + 1,
                                     std::string(kNameFieldWidth, ' '));
  fileNames[0] = spec;
  LongNames longNames;
  NameListOptions byHostName;
  byHostName.order = SearchOrder::hostName;
  // In a work-directory send, another run's working files are left out, and the long names
  // of the entries behind them move up with those entries.
  const auto leftOut = [&](const std::string& slot) {
    return workDirUpload && isOthersFile(program, slot);
  };
  std::size_t looked = 1;
  std::size_t leftOutSoFar = 0;
  byHostName.onAlias = [&](std::size_t slot, std::string_view host) {
    for (; looked < slot; ++looked) leftOutSoFar += leftOut(fileNames[looked]) ? 1 : 0;
    longNames.add(slot - leftOutSoFar, host);
  };
  readFileNames(sys, fileNames, byHostName);
  fileNames.erase(std::remove_if(fileNames.begin() + 1, fileNames.end(), leftOut), fileNames.end());
  const int maxChoices = minOf(kMostChoices, static_cast<int>(fileNames.size()) - 1);
  std::vector<std::int16_t> chosenIndexes(static_cast<std::size_t>(maxChoices) + 1, 0);
  std::int16_t chosenCount = 0;

  // Instructions, the pointer, the chooser.
  con.showCursor(false);
  writeInstructions(con, maxChoices);
  setMouseCursorColours(sys, -2, -2);
  showMouse(sys);
  std::string key;
  chooseFromList(program, fileNames, chosenIndexes, chosenCount, program.colours, workDirUpload,
                 program.config.homeDir, key, &list, &longNames);
  hideMouse(sys);
  con.locate(3, 1);

  // The chosen files in listing order, then back home.
  for (int i = 1; i <= chosenCount; ++i) {
    const std::string& name =
        fileNames[static_cast<std::size_t>(chosenIndexes[static_cast<std::size_t>(i)])];
    program.uploadNames += name + " ";
    list.writeLine(uploadPath + "\\" + name + " ");
  }
  list.close();
  if (!workDirUpload) makeDirectoryCurrent(sys, program.config.homeDir);
}

std::vector<std::string> typeUploadNames(Program& program) {
  ListFile list(program.host.disk, "relmat.lst");
  std::vector<std::string> names;
  for (int k = 1; k <= kMostChoices; ++k) {
    std::string answer = promptInput(program.host, "Pathname\\Filename" + std::to_string(k));
    if (answer.empty()) break;
    list.writeLine(answer);
    names.push_back(std::move(answer));
  }
  list.close();
  return names;
}

}  // namespace rm
