// SPDX-License-Identifier: MIT
#include "dos/directory_steps.h"

#include "dos/failure_text.h"
#include "host/base/errors.h"
#include "state/system.h"

namespace rm {

void makeDirectoryCurrent(System& sys, const std::string& dosDir) {
  auto& disk = sys.host.disk;
  const HostStatus st = disk.changeDirectory(dosDir);
  // A directory that is not there is a path that is not found, whichever name is missing.
  if (!st.ok())
    throw FatalError(st.error == dosx::kFileNotFound ? "Path not found" : failureText(st));
  if (dosDir.size() >= 2 && dosDir[1] == ':') {
    disk.selectDrive((static_cast<unsigned char>(dosDir[0]) & ~0x20) - 'A');
  }
}

void makeDirectoryCurrentIfPossible(System& sys, const std::string& dosDir) {
  try {
    makeDirectoryCurrent(sys, dosDir);
  } catch (const FatalError&) {
  }
}

void deleteFileIfPossible(System& sys, const std::string& dosPath) {
  sys.host.disk.remove(dosPath);
}

void deleteFileOrFail(System& sys, const std::string& dosPath) {
  const HostStatus st = sys.host.disk.remove(dosPath);
  if (!st.ok()) throw FatalError(failureText(st));
}

}  // namespace rm
