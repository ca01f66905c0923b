// SPDX-License-Identifier: MIT
#pragma once
// The inside of the POSIX disk, shared by its source files: the drive table, the handle
// table, the path walk that turns DOS paths into host paths, and small host helpers.

#include <sys/stat.h>

#include <array>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/disk/disk.h"
#include "host/disk/disk_errno.h"
#include "host/disk/disk_names.h"
#include "host/disk/disk_paths.h"

namespace rm {

inline constexpr int kDriveC = 2;
inline constexpr int kFirstDosHandle = 5;

struct DiskDrive {
  std::string root;              // host directory as configured ("" = no such drive)
  std::string realRoot;          // the same with links resolved, to recognise host paths under it
  std::vector<std::string> cwd;  // host names of the current directory's components
  bool mapped() const { return !root.empty(); }
};

struct DiskOpenFile {
  int fd = -1;
  std::string hostPath;  // the path it was opened with, told to the fault hook
};

// The real path of a host directory, or the path itself when it cannot be resolved.
std::string realHostPath(const std::string& path);

// True when the host path (links followed) is a directory.
bool isHostDirectory(const std::string& path);

// The last component of a host path.
std::string_view baseName(std::string_view path);

// DOS attributes of a regular file or directory from its status and host name.
std::uint8_t attributesOf(const struct stat& st, std::string_view hostName);

// Asks the fault hook about a call; the fault it returns, if any.
std::optional<Fault> askHook(const FaultHook& hook, DiskOp op, const std::string& hostPath);

// The status an injected fault stands for.
HostStatus faultStatus(const Fault& fault, ErrnoUse use);

struct DiskFolderLock {
  int fd = -1;
  std::string hostPath;  // the lock file
  bool guardHeld = false;
};

struct PosixDisk::Impl {
  std::array<DiskDrive, 26> drives;
  int current = kDriveC;
  std::map<int, DiskOpenFile> files;
  std::map<int, DiskFolderLock> locks;

  // The last directory a search read, kept while it provably has not changed: the same
  // inode with the same change times, and those times at least two seconds older than the
  // reading, so that no change can hide within the file system's timestamp granularity.
  struct Listing {
    dev_t dev = 0;
    ino_t ino = 0;
    std::timespec mtime{};
    std::timespec ctime{};
    std::shared_ptr<const DirectoryNames> names;
    std::shared_ptr<const std::vector<unsigned char>> types;  // dirent types, by index
  };
  std::optional<Listing> listing;
  // The last names-only search of the kept listing that looked at no entry's inode: the next
  // search for the same pattern and order in the same, unchanged listing finds the same
  // entries in the same order (the count pass and the names pass of a file list), and takes
  // them.
  struct NamesSearch {
    std::string pattern;
    std::uint8_t attrMask = 0;
    SearchOrder order = SearchOrder::shownName;
    std::shared_ptr<const FindData::Matches> matches;
  };
  std::optional<NamesSearch> lastNamesSearch;
  // Reads the directory open as `dirFd` (with status `dirSt`) into `out`, or takes the kept
  // listing when it is of that same, unchanged directory; keeps what it read when settled.
  HostStatus readListing(int dirFd, const struct stat& dirSt, Listing& out);

  // The drive map with only C: = "/", at its root.
  void reset() {
    for (auto& d : drives) d = DiskDrive{};
    drives[kDriveC].root = "/";
    drives[kDriveC].realRoot = "/";
    current = kDriveC;
  }

  const DiskDrive* drive(int number) const {
    if (number < 0 || number >= static_cast<int>(drives.size())) return nullptr;
    const DiskDrive& d = drives[static_cast<std::size_t>(number)];
    return d.mapped() ? &d : nullptr;
  }

  // Directories the path walk has had to read, kept as the search keeps its listing: while
  // each provably has not changed. Most recently used last.
  struct NameIndex {
    dev_t dev = 0;
    ino_t ino = 0;
    std::timespec mtime{};
    std::timespec ctime{};
    std::shared_ptr<const DirectoryNames> names;
  };
  static constexpr std::size_t kKeptIndexes = 4;
  mutable std::vector<NameIndex> indexes;
  // While several paths are resolved as at one moment (resolveAll), the directories read
  // that have not settled yet, kept until the last of those paths is resolved.
  mutable int moments = 0;  // the moments open (PosixDisk::Moment)
  mutable std::vector<NameIndex> momentIndexes;

  // The names of a host directory, from the kept indexes (or the search's listing) while the
  // directory is unchanged, otherwise read anew; nothing with `err` set.
  std::shared_ptr<const DirectoryNames> namesOf(const std::string& dir, int& err) const;

  // True when the normal-form host path is the root of a drive (as configured or resolved).
  bool isDriveRoot(const std::string& path) const;

  // Finds the host name a DOS name names in a directory (see DirectoryNames::find). The
  // exact and the lower-case spelling are looked up directly, so that the usual name needs
  // no reading of the directory; a directory that may be passed through but not read is
  // tried under those two alone. False with `err` 0 when there is no such entry, with `err`
  // set when the directory cannot be used.
  bool lookUp(const std::string& dir, std::string_view dosName, std::string& hostName,
              int& err) const;

  // "\A\B" for the components under a root, each by its shown name.
  std::string shownPath(const std::string& root, const std::vector<std::string>& comps) const;

  // A resolved path together with its drive and components under the drive's root.
  struct Walk {
    Resolved r;
    int drive = -1;
    std::vector<std::string> comps;
  };

  // Resolves a DOS path: drive, then each component from the root or the current directory.
  Walk walk(std::string_view dosPath) const;

  // Takes a host descriptor into the handle table under the lowest free DOS handle.
  int addHandle(int fd, const std::string& hostPath) {
    int handle = kFirstDosHandle;
    while (files.count(handle) != 0) ++handle;
    files[handle] = DiskOpenFile{fd, hostPath};
    return handle;
  }

  DiskOpenFile* file(int handle) {
    auto it = files.find(handle);
    return it == files.end() ? nullptr : &it->second;
  }
};

}  // namespace rm
