// SPDX-License-Identifier: MIT
#pragma once
// The runs (nodes on one host) that use one work directory at the same time: they know of one
// another through the folder's lock, held for the run. The copy of dsz.com is made by the
// first and deleted by the last; no run deletes a file that another still uses. Where the
// host has no lock for the folder, a run goes on alone, as a single node does.

#include <initializer_list>
#include <string>

#include "state/work_dir_share.h"

namespace rm {

struct System;

// Joins the runs that use the work directory `dir` with the shared files `uses`: waits while
// another run puts its files in place or takes them away, and keeps the others out of this
// run's own step until doneJoiningWorkDir.
void joinWorkDir(System& sys, WorkDirShare& share, const std::string& dir, unsigned uses);
void doneJoiningWorkDir(System& sys, WorkDirShare& share);

// True when another run used `file` when this run came: that run put it there.
bool putThereByAnother(const WorkDirShare& share, SharedFile file);

// A shared file by the name the run deletes it by, in the current directory.
struct SharedFileName {
  const char* name;
  SharedFile file;
};

// Leaves the runs of the work directory, which is current: deletes each file in turn unless
// another run still uses it, then lets go of the folder's lock. A file that cannot be deleted
// ends the run (FatalError, "File not found" and the like), unless it is gone and another
// run put it there: that run took it away.
void leaveWorkDir(System& sys, WorkDirShare& share, std::initializer_list<SharedFileName> files);
// The same on the way out of a run that a signal ends: a file that cannot be deleted is
// passed over.
void leaveWorkDirIfPossible(System& sys, WorkDirShare& share,
                            std::initializer_list<SharedFileName> files);
// Lets go of the folder's lock without deleting anything (on the way out of an unhandled
// failure); nothing when it is not held.
void letGoOfWorkDir(System& sys, WorkDirShare& share);

}  // namespace rm
