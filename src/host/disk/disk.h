// SPDX-License-Identifier: MIT
#pragma once
// The POSIX disk: DOS drives, paths and files over host directories.
//
// Drive letters map to host directories (C: is "/" unless RELAYMATE_DRIVES says otherwise);
// each drive keeps its own current directory. Paths are DOS paths (drive letter and colon,
// "\" or "/" as separators, "." and "..", a leading separator for the drive's root), limited
// to 64 characters by the program's services (not here). Names match case-insensitively; a
// file that does not exist yet is created with its name in lower case. Host names that are
// not valid 8.3 names are shown as short aliases made from the name alone (LONG~091.ZIP)
// and resolve back.
//
// Every call answers a HostStatus: a DOS extended error number, or a device failure as DOS
// reports it to its critical-error handler. Host errno values are mapped in one table.
// A fault hook lets tests make a chosen call fail with a chosen errno or device failure.

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/base/host_types.h"

namespace rm {

class DirectoryNames;

// The state of one directory search (find first / find next) and the entry last found.
struct FindData {
  // The entry's shown name, at most 12 characters ("NAME.EXT" or an alias), worked out when
  // asked for: counting a folder's entries needs none of them. "" before the first entry.
  std::string name() const;
  // The host name of that entry ("" before the first), valid while this search is kept.
  std::string_view hostName() const;
  std::uint8_t attr = 0;
  std::uint32_t size = 0;
  std::timespec mtime{};
  // The entries a search matched, in the order it gives them: each one's index into the
  // listing and its attributes, and its size and time only when they were asked for (a
  // names-only search of a big folder holds five bytes an entry).
  struct Matches {
    struct Details {
      std::uint32_t size = 0;
      std::timespec mtime{};
    };
    std::vector<std::uint32_t> index;
    std::vector<std::uint8_t> attr;
    std::vector<Details> details;  // empty for a names-only search
    std::size_t size() const { return index.size(); }
    bool empty() const { return index.empty(); }
  };
  // Search state: the directory's listing as the search began, the matching entries in
  // order, and the next one.
  std::shared_ptr<const DirectoryNames> names;
  std::shared_ptr<const Matches> pending;
  std::size_t next = 0;
};

// The order in which a search gives its entries.
enum class SearchOrder : std::uint8_t {
  shownName,  // by shown name ignoring case: the DOS listing every caller relies on
  hostName,   // by host name as a person reads it (natural_order.h): the upload chooser's
};

// What a search asks beyond DOS's own.
struct SearchOptions {
  SearchOrder order = SearchOrder::shownName;
  // False for a search after which nothing of the folder is to stay (the names pass that
  // ends a file list's count and names passes): neither the listing nor the matches are
  // kept for a later search once this one ends.
  bool keepListing = true;
};

// Which call a fault is injected into.
enum class DiskOp {
  FreeSpace,
  ChangeDirectory,
  FindFirst,
  FindNext,
  Open,
  Create,
  Read,
  Write,
  Close,
  GetFileTime,
  SetFileTime,
  Delete,
  GetAttributes,
  Rename,
  Lock,
};

// What an injected fault does: fail the call as if the host had answered errno `err`
// (mapped as real errors are), or meet the DOS device failure `device`.
struct Fault {
  int err = 0;
  int device = -1;
  int deviceExtended = 0;
};

// A file system's size figures, as statvfs gives them.
struct VolumeFigures {
  std::uint64_t blockSize = 0;
  std::uint64_t freeBlocks = 0;
  std::uint64_t totalBlocks = 0;
};
// Called before each call with the operation and the host path it concerns: the resolved
// path of a path call, the directory searched for FindFirst, the drive's current directory
// for FreeSpace, the path a handle was opened with for the calls on a handle, "" for
// FindNext. A fault it returns replaces the call (a faulted Close still releases the
// handle, as a failed host close does). A read or write fault counts as a short transfer
// only where said: see `write`.
using FaultHook = std::function<std::optional<Fault>(DiskOp op, const std::string& hostPath)>;

class PosixDisk {
 public:
  // Drive map: C: = "/" unless `drives` (RELAYMATE_DRIVES form "D=/mnt/usb;E=/srv") says
  // otherwise; the current drive and directory come from the host working directory
  // `hostCwd`, through the mapping that holds it most closely.
  PosixDisk();
  ~PosixDisk();
  PosixDisk(const PosixDisk&) = delete;
  PosixDisk& operator=(const PosixDisk&) = delete;
  void configure(const std::string& drives, const std::string& hostCwd);

  // Host directory a drive (0 = A) maps to, or "" when none.
  std::string driveRoot(int drive) const;

  // Drives.
  int currentDrive() const;  // 0 = A
  // Selects a drive that exists; any other number changes nothing.
  void selectDrive(int drive);
  bool driveExists(int drive) const;
  // Drive 0 = current, 1 = A, ... A drive that does not exist answers invalidDrive and ok; a
  // mapped drive whose directory is missing or unreadable is not ready.
  HostStatus freeSpace(int drive, FreeSpace& out);

  // Directories. DOS CHDIR: changes the current directory of the path's drive (or of the
  // current drive); does not change the current drive.
  HostStatus changeDirectory(std::string_view dosPath);
  // "C:\RM" form, upper-case drive letter; drive 0 = A. "" for a drive that does not exist.
  std::string currentDirectory(int drive) const;
  // Host path of the current directory of the current drive.
  std::string currentHostDirectory() const;

  // Resolves a DOS path to a host path. `status` is ok when every directory on the way
  // exists; the last name is matched case-insensitively (and through aliases) and, when no
  // such entry exists, is the lower-case spelling a new file would get. `exists` tells
  // whether the last name names an existing entry.
  struct Resolved {
    std::string hostPath;
    HostStatus status;
    bool exists = false;
  };
  Resolved resolve(std::string_view dosPath) const;
  // Resolves several DOS paths as at one moment: a directory read for one of them serves the
  // others while its status stays the same, also one that changed just before.
  std::vector<Resolved> resolveAll(const std::vector<std::string>& dosPaths) const;
  // Turns a host path back into a DOS path through the drive map ("" when no drive holds it).
  std::string dosPathOf(const std::string& hostPath) const;
  // Turns several host paths back into DOS paths as at one moment: a directory read for one
  // of them serves the others, so that the names of a folder's many files cost one listing.
  std::vector<std::string> dosPathsOf(const std::vector<std::string>& hostPaths) const;

  // Directory search over the last component's wildcards (DOS rules: "*.*" is every name).
  // Regular files match (read-only ones too, as in DOS), hidden ones (leading dot) when the
  // mask has 0x02; directories only when the mask has 0x10; never devices or broken links.
  // Names come sorted by shown name ignoring case, or in the order the options ask for. No
  // match: kFileNotFound (or kNoMoreFiles); a missing directory: kPathNotFound.
  // With namesOnly, a plain regular file's size, time and read-only bit are not looked up
  // (they read as 0): a search that wants only names costs no look at each file.
  HostStatus findFirst(std::string_view spec, std::uint8_t attrMask, FindData& data,
                       bool namesOnly = false, SearchOptions options = {});
  HostStatus findNext(FindData& data);  // kNoMoreFiles at the end

  // Files, by handle. Mode 0 = read, 1 = write, 2 = read and write.
  HostStatus open(std::string_view dosPath, int mode, int& handle);
  // Creates a normal file, or truncates an existing one; a read-only file is refused with
  // access denied, whoever runs the program.
  HostStatus create(std::string_view dosPath, int& handle);
  HostStatus read(int handle, char* buffer, std::size_t count, std::size_t& got);
  // A write that the host refuses for lack of room (ENOSPC, EDQUOT, EFBIG) answers ok with
  // fewer bytes stored than asked, as DOS does on a full disk.
  HostStatus write(int handle, const char* buffer, std::size_t count, std::size_t& put);
  HostStatus close(int handle);
  HostStatus getFileTime(int handle, std::timespec& mtime);
  HostStatus setFileTime(int handle, const std::timespec& mtime);
  // Deletes a file; a read-only file is refused with access denied.
  HostStatus remove(std::string_view dosPath);
  HostStatus getAttributes(std::string_view dosPath, std::uint8_t& attr);
  // Puts the file `fromDosPath` in place as `toDosPath` in one step, replacing a file of that
  // name: whoever opens or runs `toDosPath` meanwhile finds the old file or the new one,
  // whole, never a part. A directory or a read-only file in the way is refused with access
  // denied; the two must be on one host file system (not the same device otherwise).
  HostStatus renameIntoPlace(std::string_view fromDosPath, std::string_view toDosPath);

  // Folder locks. Runs that share files in one folder (a driver's copy put there for them)
  // hold that folder's lock file together, a file of the disk's own that no search shows.
  // Each run holds uses of it, shared with the other runs, for as long as it needs those
  // files (`uses` and `othersUse` are bit masks of up to eight uses), and takes its guard,
  // which one run holds at a time, while it puts them in place or takes them away, so that
  // no run meets another's step half done.
  //
  // Opens the lock file of the folder `dosDir` (made when missing), waits for the guard,
  // and takes the uses `uses`; `othersUse` tells which uses other runs hold. The guard stays
  // taken until releaseFolderGuard.
  HostStatus openFolderLock(std::string_view dosDir, unsigned uses, int& lock, unsigned& othersUse);
  HostStatus releaseFolderGuard(int lock);
  // Waits for the guard again; `othersUse` tells which uses other runs hold now.
  HostStatus takeFolderGuard(int lock, unsigned& othersUse);
  // Lets go of the guard and the uses; the lock file is removed by the last run to hold it.
  HostStatus closeFolderLock(int lock);
  // The lock file's host name in its folder.
  static constexpr std::string_view kFolderLockName = ".relaymate.lock";

  // Gives the file open as `toHandle` the execute bits (owner, group, other) of the file open
  // as `fromHandle`, so that a copied program stays runnable. Calls no fault hook.
  HostStatus copyPermissions(int fromHandle, int toHandle);

  void setFaultHook(FaultHook hook) { faultHook_ = std::move(hook); }
  // Figures every free-space call reports in place of the real file system's (tests: sizes
  // no test machine has); none = the real ones.
  void setVolumeFigures(std::optional<VolumeFigures> figures) { volumeFigures_ = figures; }

  // Maps a host errno onto a DOS status. `lastNameMissing` tells ENOENT apart: 2 when the last
  // name is missing, 3 when a directory on the way is.
  static HostStatus fromErrno(int err, bool lastNameMissing = true);

 private:
  struct Impl;

 public:
  // While one lives, resolveAll and dosPathsOf take their paths as at one moment together: a
  // directory read for one of them serves the others, also one that changed just before, as
  // within one call. For a caller that asks about many paths a few at a time.
  class Moment {
   public:
    explicit Moment(const PosixDisk& disk);
    ~Moment();
    Moment(const Moment&) = delete;
    Moment& operator=(const Moment&) = delete;

   private:
    Impl& impl_;
  };

 private:
  std::unique_ptr<Impl> impl_;
  FaultHook faultHook_;
  std::optional<VolumeFigures> volumeFigures_;
};

}  // namespace rm
