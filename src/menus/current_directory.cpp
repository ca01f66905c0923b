/*
 * Passes directory changes and deletions to the host's disk and turns a failed status into a
 * FatalError.
 */
#include "menus/current_directory.h"

#include "dos/failure_text.h"
#include "host/errors.h"
#include "startup/program.h"

namespace rm {

void enterDirectory(Program& program, const std::string& dosDir) {
  auto& disk = program.host.disk;
  const HostStatus st = disk.changeDirectory(dosDir);
  if (!st.ok()) {
    throw FatalError(st.error == dosx::kFileNotFound ? "Path not found" : failureText(st));
  }
  // Clearing bit 0x20 folds the letter to upper case, so "c:" and "C:" both select drive 2.
  if (dosDir.size() >= 2 && dosDir[1] == ':') {
    disk.selectDrive((static_cast<unsigned char>(dosDir[0]) & ~0x20) - 'A');
  }
}

void deleteFile(Program& program, const std::string& dosPath) {
  const HostStatus st = program.host.disk.remove(dosPath);
  if (!st.ok()) throw FatalError(failureText(st));
}

}  // namespace rm
