#pragma once
// The directory a receive lands in, and what is left in it when a receive breaks off.

#include <sys/types.h>

#include <ctime>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "host/disk/disk.h"

namespace dsz {

// The host directory of a DOS receive directory, made (with the directories on the way)
// when missing; the current directory when none is given. "" with `why` set on failure.
std::string receiveDirectory(const rm::PosixDisk& disk, const std::optional<std::string>& dosDir,
                             std::string& why);

// Size and modification time of each regular file in a directory.
struct DirSnapshot {
  struct Entry {
    off_t size = 0;
    std::timespec mtime{};
  };
  std::map<std::string, Entry> files;
};
DirSnapshot snapshotDirectory(const std::string& dir);

// The files that a receive wrote to after `started` and left with a time of their own, not
// the sender's: the files it was still writing when it broke off (a completed file takes the
// sender's time). Names with their sizes.
std::vector<std::pair<std::string, off_t>> partlyReceived(const DirSnapshot& before,
                                                          const DirSnapshot& after,
                                                          std::time_t started);

}  // namespace dsz
