// SPDX-License-Identifier: MIT
#include "upload/choose_from_list.h"

#include <algorithm>
#include <optional>

#include "dos/directory_steps.h"
#include "dos/same_directory.h"
#include "dos/work_dir_share.h"
#include "host/base/errors.h"
#include "upload/list_file.h"
#include "upload/long_name_row.h"
#include "upload/scroll_menu.h"

namespace rm {

namespace {

constexpr char kBar = '\xB3';
constexpr char kMark = static_cast<char>(kCheckMark);

// Entries of fewer than two characters have no room for the bar and the mark; they are
// shown as they are and cannot be marked.
bool hasMarkColumn(const std::string& entry) { return entry.size() >= 2; }

// Bar in the second-last column, an empty mark column in the last.
void toDisplayForm(std::string& entry) {
  if (!hasMarkColumn(entry)) return;
  entry[entry.size() - 2] = kBar;
  entry.back() = ' ';
}

// Toggles the mark of entry i, within the limit of maxChoices marks.
void toggleMark(std::vector<std::string>& fileNames, int i, std::int16_t& chosenCount,
                int maxChoices) {
  if (i < 1 || i >= static_cast<int>(fileNames.size())) return;
  std::string& entry = fileNames[static_cast<std::size_t>(i)];
  if (!hasMarkColumn(entry)) return;
  if (entry.back() == ' ') {
    if (chosenCount >= maxChoices) return;
    entry.back() = kMark;
    ++chosenCount;
  } else {
    entry.back() = ' ';
    --chosenCount;
  }
}

// Q: the open list file closed, the work directory cleaned, the program ended.
[[noreturn]] void quitProgram(Program& program, bool workDirUpload, const std::string& homeDir,
                              ListFile* openList) {
  if (openList) openList->close();
  // In a work-directory upload the send directory is current and uploadPath holds it.
  if (workDirUpload && !sameDirectory(program.sys, program.config.uploadPath, homeDir)) {
    leaveWorkDir(program.sys, program.workDirShare,
                 {{"DSZ.COM", kDriverCopy}, {"RELMAT.LST", kListFile}});
    makeDirectoryCurrent(program.sys, homeDir);
  }
  auto& con = program.host.console;
  con.cls();
  con.print("\a\a\a");
  throw ProgramExit{0};
}

// Esc: the marked entries' indexes in order, and their bare names.
void collectChosen(std::vector<std::string>& fileNames, std::vector<std::int16_t>& chosenIndexes,
                   std::int16_t& chosenCount) {
  chosenCount = 0;
  for (std::size_t i = 1; i < fileNames.size(); ++i) {
    std::string& entry = fileNames[i];
    if (hasMarkColumn(entry) && entry.back() != ' ' &&
        chosenCount + 1 < static_cast<int>(chosenIndexes.size())) {
      ++chosenCount;
      chosenIndexes[static_cast<std::size_t>(chosenCount)] = static_cast<std::int16_t>(i);
      entry[entry.size() - 2] = ' ';
      entry.back() = ' ';
    }
    entry.erase(entry.find_last_not_of(' ') + 1);
  }
}

}  // namespace

void chooseFromList(Program& program, std::vector<std::string>& fileNames,
                    std::vector<std::int16_t>& chosenIndexes, std::int16_t& chosenCount,
                    const ColourScheme& colours, bool workDirUpload, const std::string& homeDir,
                    std::string& key, ListFile* openList, const LongNames* longNames) {
  const int maxChoices = std::max(static_cast<int>(chosenIndexes.size()) - 1, 0);
  chosenCount = 0;
  std::size_t width = 0;
  for (std::size_t i = 1; i < fileNames.size(); ++i) {
    toDisplayForm(fileNames[i]);
    width = std::max(width, fileNames[i].size());
  }

  ListMenuCall call;
  call.items = std::move(fileNames);
  call.itemWidth = static_cast<std::int16_t>(width);
  call.key = key;
  auto& con = program.host.console;
  std::optional<LongNameRow> longNameRow;
  do {
    scrollMenu(program.sys, program.listMenu, call, colours);
    // The row below the window is taken as it is once the window has opened.
    if (!longNameRow) {
      longNameRow.emplace(program.sys, program.listMenu, longNames, con.attr(),
                          colours.displayType);
    }
    longNameRow->show(call.selected);
    if (call.key == "\r" || call.key == " ") {
      toggleMark(call.items, call.selected, chosenCount, maxChoices);
      call.action = MenuAction::Redraw;
      con.showCursor(false);
    }
  } while (call.key != "\x1b" && call.key != "Q");
  fileNames = std::move(call.items);
  key = call.key;

  if (key == "Q") quitProgram(program, workDirUpload, homeDir, openList);

  longNameRow->clear();
  call.action = MenuAction::Close;
  scrollMenu(program.sys, program.listMenu, call, colours);
  collectChosen(fileNames, chosenIndexes, chosenCount);
}

}  // namespace rm
