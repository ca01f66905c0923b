// SPDX-License-Identifier: MIT
#include "dos/same_directory.h"

#include "host/disk/disk_same_file.h"
#include "state/system.h"

namespace rm {

// Compares the two texts first, so identical paths match without asking the disk, even
// unresolvable ones.
bool sameDirectory(System& sys, const std::string& a, const std::string& b) {
  if (a == b) return true;
  return sameHostFile(sys.host.disk, a, b);
}

}  // namespace rm
