// SPDX-License-Identifier: MIT
#pragma once
// A work-directory run's place among the runs (other nodes on the same host) that use the
// same work directory at the same time.

namespace rm {

// The files runs share in a work directory, as uses of the folder's lock.
enum SharedFile : unsigned {
  kDriverCopy = 1,  // DSZ.COM, copied from the home directory
  kListFile = 2,    // RELMAT.LST of a send
};

struct WorkDirShare {
  int lock = -1;              // the folder lock held for the run; -1 when none could be had
  unsigned othersAtJoin = 0;  // the shared files that other runs used when this run came
};

}  // namespace rm
