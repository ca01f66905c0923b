// SPDX-License-Identifier: MIT
#include "menus/dsz_work_dir.h"

#include <initializer_list>
#include <string>

#include "dos/directory_steps.h"
#include "dos/dos_error_state.h"
#include "dos/same_directory.h"
#include "dos/wildcard_copy.h"
#include "dos/work_dir_share.h"
#include "host/base/errors.h"
#include "menus/driver_run.h"
#include "menus/program_end.h"
#include "screen/prompt_input.h"
#include "state/program.h"
#include "upload/upload_list.h"

namespace rm {

namespace {

struct KindEndings {
  const char* receive;  // last on the line
  const char* send;     // followed by uploadNames; null where the kind sends nothing
};

// Command-line endings written directly behind the port number, by DszKind.
constexpr KindEndings kEndings[] = {
    {" rz", " sz "},        // zmodem
    {" rb -g", " sb "},     // ymodemG
    {" rz -r", nullptr},    // zmodemRecovery
    {" rz -m", " sz -m "},  // mobyTurbo
};

const KindEndings& endingsOf(DszKind kind) { return kEndings[static_cast<int>(kind)]; }

// A work directory names the home directory when its text is the same, when it names the
// same directory in another form, or when it is empty (then dsz runs in the current
// directory, which is the home directory, and nothing is copied or deleted).
bool isHomeDirectory(Program& program, const std::string& dir) {
  const std::string& home = program.config.homeDir;
  return dir.empty() || dir == home || sameDirectory(program.sys, dir, home);
}

// True when W holds a DSZ.COM.
bool driverInPlace(Program& program, const std::string& workDir) {
  std::uint8_t attr = 0;
  const char* separator = workDir.back() == '\\' || workDir.back() == ':' ? "" : "\\";
  return program.host.disk.getAttributes(workDir + separator + "DSZ.COM", attr).ok();
}

// Copies dsz.com from the home directory into W, under a private name first and renamed into
// place once complete, so that no run in W can start a part of it; reports a failed copy.
void copyDriver(Program& program, const std::string& workDir) {
  auto& con = program.host.console;
  std::string destination = workDir;
  std::int16_t copiedCount = 0;
  std::int16_t failingSide = 0;
  copyFiles(program.sys, program.config.homeDir + "\\dsz.com", destination, copiedCount,
            failingSide, true);
  if (hasDosError(program.sys)) {
    con.print("Error");
    con.print(" " + std::to_string(getDosErrorCode(program.sys)) + " ");
    con.print("occurred on the ");
    con.print(failingSide == 1 ? "source" : "destination");
    con.print(" drive or path.");
    con.newline();
  }
}

// The copy step: joins the other runs in W (using the files `uses`), copies dsz.com there
// unless another run has put it there, and makes W current.
void copyDriverInto(Program& program, const std::string& workDir, unsigned uses) {
  program.host.console.newline();
  WorkDirShare& share = program.workDirShare;
  joinWorkDir(program.sys, share, workDir, uses);
  if (!putThereByAnother(share, kDriverCopy) || !driverInPlace(program, workDir)) {
    copyDriver(program, workDir);
  }
  doneJoiningWorkDir(program.sys, share);
  makeDirectoryCurrent(program.sys, workDir);
}

// Keeps the run among the runs of its work directory until it leaves them, or lets go of the
// folder's lock on the way out of an unhandled failure.
struct WorkDirStay {
  Program& program;
  ~WorkDirStay() { letGoOfWorkDir(program.sys, program.workDirShare); }
};

// On the way out of a run that a signal ends: the files the normal path deletes from the work
// directory, and the home directory made current again.
void leaveWorkDirectoryAfterSignal(Program& program, std::initializer_list<SharedFileName> files) {
  leaveWorkDirIfPossible(program.sys, program.workDirShare, files);
  makeDirectoryCurrentIfPossible(program.sys, program.config.homeDir);
}

}  // namespace

void runDszReceiveInWorkDir(Program& program, DszKind kind) {
  auto& c = program.config;
  if (c.dszWorkDir.empty() && !c.homeDir.empty()) {
    c.dszWorkDir = promptInput(program.host, "Pathname");
  }
  const bool copied = !isHomeDirectory(program, c.dszWorkDir);
  WorkDirStay stay{program};
  if (copied) copyDriverInto(program, c.dszWorkDir, kDriverCopy);
  CommandEnd end;
  try {
    end = runDriver(program, "dsz port " + c.comPort + endingsOf(kind).receive);
  } catch (const Terminated&) {
    if (copied) leaveWorkDirectoryAfterSignal(program, {{"DSZ.COM", kDriverCopy}});
    throw;
  }
  if (copied) {
    leaveWorkDir(program.sys, program.workDirShare, {{"DSZ.COM", kDriverCopy}});
    makeDirectoryCurrent(program.sys, c.homeDir);
  }
  finishAfterDriver(program, end);
}

void runDszSendInWorkDir(Program& program, DszKind kind) {
  auto& c = program.config;
  program.host.console.cls();
  if (!c.uploadPath.empty()) {
    program.dszSendDir = c.uploadPath;
  } else {
    program.dszSendDir =
        promptInput(program.host, "What is the pathname for the files you wish to upload");
  }
  const bool copied = !isHomeDirectory(program, program.dszSendDir);
  // An empty answer sends from the home directory, which is current.
  if (program.dszSendDir.empty()) program.dszSendDir = c.homeDir;
  WorkDirStay stay{program};
  if (copied) copyDriverInto(program, program.dszSendDir, kDriverCopy | kListFile);
  CommandEnd end;
  try {
    // A signal in the chooser cleans up as its Q does, one while dsz runs as its end does.
    chooseUploadFiles(program, true);
    const char* ending = endingsOf(kind).send;
    end = runDriver(program,
                    "dsz port " + c.comPort + (ending ? ending : " sz ") + program.uploadNames);
  } catch (const Terminated&) {
    if (copied) {
      leaveWorkDirectoryAfterSignal(program, {{"dsz.com", kDriverCopy}, {"relmat.lst", kListFile}});
    }
    throw;
  }
  if (copied) {
    leaveWorkDir(program.sys, program.workDirShare,
                 {{"dsz.com", kDriverCopy}, {"relmat.lst", kListFile}});
    makeDirectoryCurrent(program.sys, c.homeDir);
  }
  finishAfterDriver(program, end);
}

}  // namespace rm
