// SPDX-License-Identifier: MIT
#include "dos/work_dir_share.h"

#include "dos/directory_steps.h"
#include "host/base/errors.h"
#include "state/system.h"

namespace rm {

namespace {

// Deletes the files that no other run uses, each as `remove` deletes it, then lets go of the
// lock (also when a delete ends the run).
void deleteUnused(System& sys, WorkDirShare& share, std::initializer_list<SharedFileName> files,
                  void (*remove)(System&, const std::string&)) {
  unsigned othersUse = 0;
  // A lock the host cannot read any more leaves the run as alone as one that had none.
  if (share.lock >= 0 && !sys.host.disk.takeFolderGuard(share.lock, othersUse).ok()) othersUse = 0;
  try {
    for (const SharedFileName& f : files) {
      if ((othersUse & f.file) != 0) continue;
      // Gone, though another run put it there: that run took it away.
      if (putThereByAnother(share, f.file) && !sys.host.disk.resolve(f.name).exists) continue;
      remove(sys, f.name);
    }
  } catch (const FatalError&) {
    letGoOfWorkDir(sys, share);
    throw;
  }
  letGoOfWorkDir(sys, share);
}

}  // namespace

void joinWorkDir(System& sys, WorkDirShare& share, const std::string& dir, unsigned uses) {
  share = WorkDirShare{};
  int lock = -1;
  unsigned othersUse = 0;
  if (sys.host.disk.openFolderLock(dir, uses, lock, othersUse).ok()) {
    share.lock = lock;
    share.othersAtJoin = othersUse;
  }
}

void doneJoiningWorkDir(System& sys, WorkDirShare& share) {
  if (share.lock >= 0) sys.host.disk.releaseFolderGuard(share.lock);
}

bool putThereByAnother(const WorkDirShare& share, SharedFile file) {
  return (share.othersAtJoin & file) != 0;
}

void leaveWorkDir(System& sys, WorkDirShare& share, std::initializer_list<SharedFileName> files) {
  deleteUnused(sys, share, files, deleteFileOrFail);
}

void leaveWorkDirIfPossible(System& sys, WorkDirShare& share,
                            std::initializer_list<SharedFileName> files) {
  deleteUnused(sys, share, files, deleteFileIfPossible);
}

void letGoOfWorkDir(System& sys, WorkDirShare& share) {
  if (share.lock >= 0) sys.host.disk.closeFolderLock(share.lock);
  share.lock = -1;
}

}  // namespace rm
