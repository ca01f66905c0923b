// SPDX-License-Identifier: MIT
#include "dos/work_dir_share.h"

#include "dos/failure_text.h"
#include "host/base/errors.h"
#include "state/system.h"

namespace rm {

namespace {

// Deletes the files that no other run uses, stopping at the first failure unless told to go
// on; the failure that counts, or ok. The lock is let go of in any case.
HostStatus deleteUnused(System& sys, WorkDirShare& share,
                        std::initializer_list<SharedFileName> files, bool stopAtFailure) {
  auto& disk = sys.host.disk;
  unsigned othersUse = 0;
  // A lock the host cannot read any more leaves the run as alone as one that had none.
  if (share.lock >= 0 && !disk.takeFolderGuard(share.lock, othersUse).ok()) othersUse = 0;
  HostStatus failure;
  for (const SharedFileName& f : files) {
    if ((othersUse & f.file) != 0) continue;
    const HostStatus st = disk.remove(f.name);
    const bool takenAway =
        st == HostStatus{dosx::kFileNotFound} && putThereByAnother(share, f.file);
    if (st.ok() || takenAway) continue;
    if (failure.ok()) failure = st;
    if (stopAtFailure) break;
  }
  letGoOfWorkDir(sys, share);
  return failure;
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
  const HostStatus st = deleteUnused(sys, share, files, true);
  if (!st.ok()) throw FatalError(failureText(st));
}

void leaveWorkDirIfPossible(System& sys, WorkDirShare& share,
                            std::initializer_list<SharedFileName> files) {
  deleteUnused(sys, share, files, false);
}

void letGoOfWorkDir(System& sys, WorkDirShare& share) {
  if (share.lock >= 0) sys.host.disk.closeFolderLock(share.lock);
  share.lock = -1;
}

}  // namespace rm
