// SPDX-License-Identifier: MIT
#include "dos/directory_steps.h"

#include "dos/failure_text.h"
#include "host/base/cp437.h"
#include "host/base/errors.h"
#include "state/system.h"

namespace rm {

namespace {

// The host folder a DOS path stands for, as text for a message; "" when no drive holds it.
std::string hostPathText(const System& sys, const std::string& dosPath) {
  return cp437::fromUtf8Text(sys.host.disk.resolve(dosPath).hostPath);
}

}  // namespace

void makeDirectoryCurrent(System& sys, const std::string& dosDir) {
  auto& disk = sys.host.disk;
  const HostStatus st = disk.changeDirectory(dosDir);
  if (!st.ok()) {
    // A directory that is not there is a path that is not found, whichever name is missing.
    const std::string host = hostPathText(sys, dosDir);
    if (st.error == dosx::kFileNotFound || st.error == dosx::kPathNotFound) {
      throw FatalError("Path not found: " + dosDir +
                       (host.empty() ? "" : " (looked for " + host + ")"));
    }
    throw FatalError(failureText(st) + ": " + dosDir + " cannot be made current" +
                     (host.empty() ? "" : " (" + host + ")"));
  }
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
  if (st.ok()) return;
  const std::string where = sys.host.currentHostDirectoryText();
  if (st.error == dosx::kFileNotFound) {
    throw FatalError("File not found: " + dosPath + " (looked in " + where + ")");
  }
  throw FatalError(failureText(st) + ": " + dosPath + " cannot be deleted (in " + where + ")");
}

}  // namespace rm
