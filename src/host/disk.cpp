// The POSIX disk: the drive map, current directories, path resolution and the directory
// search. The file calls by handle are in disk_files.cpp, the shared inside in disk_impl.h.

#include "host/disk.h"

#include <fcntl.h>
#include <dirent.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "host/disk_impl.h"
#include "host/disk_paths.h"
#include "host/disk_space.h"

namespace rm {

namespace {

// The file size as the search reports it (32 bits).
std::uint32_t searchSize(const struct stat& st) {
  // Clamps instead of cutting off high bits: a 5 GiB file is reported as 0xFFFFFFFF, where a plain
  // cast would give 1 GiB.
  return static_cast<std::uint32_t>(
      std::min<std::uint64_t>(static_cast<std::uint64_t>(st.st_size), 0xFFFFFFFFu));
}

// Moves the search's next pending entry into the found-entry fields; no more files at the end.
HostStatus takeNextEntry(FindData& data) {
  // An empty FindData stops here too, and repeated calls at the end keep giving the same status,
  // as nothing is advanced.
  if (data.next >= data.pendingIndex.size()) return HostStatus{dosx::kNoMoreFiles};
  data.name = data.names->shown(data.pendingIndex[data.next]);
  data.attr = data.pendingAttrs[data.next];
  // A names-only search leaves pendingSizes and pendingTimes empty, so its entries get size 0 and
  // a zero time.
  const bool detailed = data.next < data.pendingSizes.size();
  data.size = detailed ? data.pendingSizes[data.next] : 0;
  data.mtime = detailed ? data.pendingTimes[data.next] : std::timespec{};
  ++data.next;
  return {};
}

}  // namespace

PosixDisk::PosixDisk() : impl_(std::make_unique<Impl>()) { impl_->reset(); }

PosixDisk::~PosixDisk() {
  for (auto& [handle, f] : impl_->files) ::close(f.fd);
}

void PosixDisk::configure(const std::string& drives, const std::string& hostCwd) {
  impl_->reset();
  for (const DriveMapping& m : parseDriveMappings(drives)) {
    DiskDrive& d = impl_->drives[static_cast<std::size_t>(m.drive)];
    d.root = m.root;
    d.realRoot = realHostPath(m.root);
  }
  // The current drive is the one whose root holds the working directory most closely.
  const std::string cwd = normalizeHostPath(hostCwd);
  const std::string realCwd = cwd.empty() ? cwd : realHostPath(cwd);
  int best = -1;
  std::size_t bestLength = 0;
  std::vector<std::string> bestComps;
  for (int i = 0; i < static_cast<int>(impl_->drives.size()); ++i) {
    const DiskDrive& d = impl_->drives[static_cast<std::size_t>(i)];
    if (!d.mapped()) continue;
    // The root as given is compared with the directory as given, and the real root with the real
    // directory; the two spellings are not mixed.
    const std::pair<const std::string*, const std::string*> tries[] = {{&d.root, &cwd},
                                                                       {&d.realRoot, &realCwd}};
    for (const auto& [root, path] : tries) {
      auto comps = componentsUnder(*root, *path);
      // The longest matching root wins. With C: at /srv/rm (7 characters) and D: at /srv/rm/files
      // (13), the directory /srv/rm/files/up selects D:. On equal lengths the strict comparison
      // keeps the earlier drive letter.
      if (comps && (best < 0 || root->size() > bestLength)) {
        best = i;
        bestLength = root->size();
        bestComps = std::move(*comps);
      }
    }
  }
  if (best >= 0) {
    impl_->current = best;
    impl_->drives[static_cast<std::size_t>(best)].cwd = std::move(bestComps);
  } else if (!impl_->drive(kDriveC)) {
    // No root holds the working directory and C: is not mapped, so the first mapped drive is
    // taken. With C: mapped, the current drive stays as reset() left it.
    for (int i = 0; i < static_cast<int>(impl_->drives.size()); ++i) {
      if (impl_->drive(i)) {
        impl_->current = i;
        break;
      }
    }
  }
}

std::string PosixDisk::driveRoot(int drive) const {
  const DiskDrive* d = impl_->drive(drive);
  return d ? d->root : std::string();
}

int PosixDisk::currentDrive() const { return impl_->current; }

void PosixDisk::selectDrive(int drive) {
  // An unmapped drive is ignored without an error; a caller can tell by asking currentDrive()
  // afterwards.
  if (driveExists(drive)) impl_->current = drive;
}

bool PosixDisk::driveExists(int drive) const { return impl_->drive(drive) != nullptr; }

HostStatus PosixDisk::freeSpace(int drive, FreeSpace& out) {
  out = FreeSpace{};
  // Drive numbers here count from 1, with 0 for the current drive: 3 becomes index 2, drive C:.
  // The other methods take the index itself.
  const int number = drive == 0 ? impl_->current : drive - 1;
  const DiskDrive* d = impl_->drive(number);
  if (!d) {
    // An unmapped drive is no error status: the call succeeds and 0xFFFF sectors per cluster is
    // the sign, as in the DOS free space call.
    out.sectorsPerCluster = 0xFFFF;
    return {};
  }
  // The drive's current directory is asked, not its root, so a file system mounted below the root
  // gives its own figures.
  const std::string dir = joinHostPath(d->root, d->cwd);
  if (auto fault = askHook(faultHook_, DiskOp::FreeSpace, dir))
    return faultStatus(*fault, ErrnoUse::Other);
  struct statvfs vfs {};
  if (::statvfs(dir.c_str(), &vfs) != 0) return deviceFailureStatus(devfail::kNotReady);
  // Block counts are in f_frsize units; f_bsize stands in where the file system leaves that at 0.
  const std::uint64_t unit = vfs.f_frsize != 0 ? vfs.f_frsize : vfs.f_bsize;
  // f_bavail leaves out the blocks reserved for the superuser. Widening to 64 bits comes before
  // the multiplication, so large disks do not overflow.
  out = clusterFigures(static_cast<std::uint64_t>(vfs.f_bavail) * unit,
                       static_cast<std::uint64_t>(vfs.f_blocks) * unit);
  return {};
}

HostStatus PosixDisk::changeDirectory(std::string_view dosPath) {
  Impl::Walk w = impl_->walk(dosPath);
  if (auto fault = askHook(faultHook_, DiskOp::ChangeDirectory, w.r.hostPath)) {
    return faultStatus(*fault, ErrnoUse::Other);
  }
  // A device failure and an invalid drive keep their own codes; every other reason, including an
  // empty path or a path to a file, becomes "path not found" below.
  if (w.r.status.deviceFailure()) return w.r.status;
  if (w.r.status.error == dosx::kInvalidDrive) return w.r.status;
  if (dosPath.empty() || !w.r.status.ok() || !w.r.exists || !isHostDirectory(w.r.hostPath)) {
    return HostStatus{dosx::kPathNotFound};
  }
  // The directory is set on the drive the path names, which need not be the current one:
  // "D:\GAMES" given while C: is current moves D: and leaves C: selected.
  impl_->drives[static_cast<std::size_t>(w.drive)].cwd = std::move(w.comps);
  return {};
}

std::string PosixDisk::currentDirectory(int drive) const {
  const DiskDrive* d = impl_->drive(drive);
  if (!d) return "";
  return std::string(1, static_cast<char>('A' + drive)) + ":" + impl_->shownPath(d->root, d->cwd);
}

std::string PosixDisk::currentHostDirectory() const {
  const DiskDrive& d = impl_->drives[static_cast<std::size_t>(impl_->current)];
  return joinHostPath(d.root, d.cwd);
}

PosixDisk::Resolved PosixDisk::resolve(std::string_view dosPath) const {
  return impl_->walk(dosPath).r;
}

std::vector<PosixDisk::Resolved> PosixDisk::resolveAll(const std::vector<std::string>& dosPaths) const {
  std::vector<Resolved> out;
  out.reserve(dosPaths.size());
  // The directories read on the way are let go however the walk ends.
  struct Moment {
    Impl& impl;
    explicit Moment(Impl& i) : impl(i) { impl.oneMoment = true; }
    // Runs on an exception too, so neither the flag nor the indexes outlive this call and a later
    // one does not see old directory contents through them.
    ~Moment() {
      impl.oneMoment = false;
      impl.momentIndexes.clear();
    }
  } moment(*impl_);
  for (const std::string& p : dosPaths) out.push_back(impl_->walk(p).r);
  return out;
}

std::string PosixDisk::dosPathOf(const std::string& hostPath) const {
  const std::string path = normalizeHostPath(hostPath);
  int best = -1;
  std::size_t bestLength = 0;
  std::string bestRoot;
  std::vector<std::string> bestComps;
  for (int i = 0; i < static_cast<int>(impl_->drives.size()); ++i) {
    const DiskDrive& d = impl_->drives[static_cast<std::size_t>(i)];
    if (!d.mapped()) continue;
    // The one normalized path is tried against both spellings of the root. The spelling that
    // matched is kept in bestRoot, because shownPath() needs the root that bestComps lies under.
    for (const std::string* root : {&d.root, &d.realRoot}) {
      auto comps = componentsUnder(*root, path);
      if (comps && (best < 0 || root->size() > bestLength)) {
        best = i;
        bestLength = root->size();
        bestRoot = *root;
        bestComps = std::move(*comps);
      }
    }
  }
  if (best < 0) return "";
  return std::string(1, static_cast<char>('A' + best)) + ":" + impl_->shownPath(bestRoot, bestComps);
}

// Collects and sorts all matches at once; findNext() then only steps through them. Files created
// after this call do not turn up in the search, and deleted ones still do.
HostStatus PosixDisk::findFirst(std::string_view spec, std::uint8_t attrMask, FindData& data,
                                 bool namesOnly) {
  // The directory part runs up to the last separator or the drive's colon.
  std::size_t split = spec.find_last_of("\\/");
  // "C:\RM\*.TXT" splits at 6 into "C:\RM\" and "*.TXT"; "D:*.ZIP" has no separator and splits at
  // 2; "*.ZIP" splits at 0, leaving an empty directory part.
  split = split == std::string_view::npos ? 0 : split + 1;
  if (split == 0 && spec.size() >= 2 && spec[1] == ':') split = 2;
  const std::string_view pattern = spec.substr(split);

  const Impl::Walk w = impl_->walk(spec.substr(0, split));
  if (auto fault = askHook(faultHook_, DiskOp::FindFirst, w.r.hostPath)) {
    return faultStatus(*fault, ErrnoUse::Other);
  }
  if (w.r.status.deviceFailure() || w.r.status.error == dosx::kInvalidDrive) return w.r.status;
  if (!w.r.status.ok() || !w.r.exists || !isHostDirectory(w.r.hostPath)) {
    return HostStatus{dosx::kPathNotFound};
  }
  // One pass over the directory for names and entry types, unless the last search read
  // this same, unchanged directory.
  const int dirFd = ::open(w.r.hostPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd < 0) return statusFromErrno(errno, ErrnoUse::Other, false);
  // Taken before the entries are read: a change during the reading then gives the directory other
  // times than those stored with the listing, and the next search reads it again.
  struct stat dirSt {};
  if (::fstat(dirFd, &dirSt) != 0) {
    const int e = errno;
    ::close(dirFd);
    return statusFromErrno(e, ErrnoUse::Other, false);
  }
  auto sameTime = [](const std::timespec& a, const std::timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
  };
  auto& cached = impl_->listing;
  std::shared_ptr<const DirectoryNames> namesHold;
  std::shared_ptr<const std::vector<unsigned char>> typesHold;
  // Device and inode identify the directory, and its times show whether entries came or went. The
  // change time also catches a modification time that was set back by hand.
  if (cached && cached->dev == dirSt.st_dev && cached->ino == dirSt.st_ino &&
      sameTime(cached->mtime, dirSt.st_mtim) && sameTime(cached->ctime, dirSt.st_ctim)) {
    namesHold = cached->names;
    typesHold = cached->types;
  } else {
    // Dropped before the reading, so a failure leaves no old listing behind and the cache does not
    // hold the old one while the new one grows.
    cached.reset();
    // fdopendir() takes over the descriptor it is given and closedir() closes it. The duplicate
    // leaves dirFd open for the fstatat() calls below.
    const int readFd = ::dup(dirFd);
    DIR* dir = readFd < 0 ? nullptr : ::fdopendir(readFd);
    if (!dir) {
      const int e = errno;
      if (readFd >= 0) ::close(readFd);
      ::close(dirFd);
      return statusFromErrno(e, ErrnoUse::Other, false);
    }
    HostNames hostNames;
    auto types = std::make_shared<std::vector<unsigned char>>();
    // The directory's size hints at its number of entries (tmpfs: one unit a name, ext4:
    // blocks); reserving for it keeps a big listing from growing by copies.
    const auto hint = static_cast<std::size_t>(std::min<off_t>(dirSt.st_size / 24, 1 << 16));
    hostNames.reserve(hint);
    types->reserve(hint);
    // readdir() returns null both at the end and on an error; only errno, cleared beforehand,
    // tells them apart.
    errno = 0;
    while (const dirent* e = ::readdir(dir)) {
      const std::string_view n = e->d_name;
      if (n == "." || n == "..") continue;
      hostNames.add(n);
      // Added in step with the name, since types[i] is later read as the type of names.host(i).
      types->push_back(e->d_type);
    }
    hostNames.shrinkToFit();
    const int readErr = errno;
    ::closedir(dir);
    if (readErr != 0) {
      ::close(dirFd);
      return statusFromErrno(readErr, ErrnoUse::Other, false);
    }
    namesHold = std::make_shared<const DirectoryNames>(std::move(hostNames));
    typesHold = std::move(types);
    std::timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    // A listing is kept only when the directory last changed at least 2 seconds ago. A change
    // right after the reading could otherwise carry the same coarse timestamp and go unnoticed.
    // Changed at second 100 and read at 101, it is not kept; read at 102, it is.
    if (now.tv_sec - std::max(dirSt.st_mtim.tv_sec, dirSt.st_ctim.tv_sec) >= 2) {
      cached = Impl::Listing{dirSt.st_dev, dirSt.st_ino, dirSt.st_mtim, dirSt.st_ctim,
                             namesHold, typesHold};
    }
  }
  const DirectoryNames& names = *namesHold;
  const std::vector<unsigned char>& types = *typesHold;

  // Each match is kept as its index into the listing, the sort key of its shown name, and
  // (unless only names are wanted) its attributes, size and time.
  struct SortKey {
    std::array<char, 12> key;  // shown name upper-cased, zero-padded: unique, the whole order
    // Position in the match vectors, not in the listing. Sorting so moves only these small
    // records.
    std::uint32_t match;
  };
  std::vector<SortKey> keys;
  std::vector<std::uint32_t> matchIndex;
  std::vector<std::uint8_t> matchAttrs;
  std::vector<std::uint32_t> matchSizes;
  std::vector<std::timespec> matchTimes;
  // Sized once for the whole listing: growing them would briefly hold two copies.
  keys.reserve(names.size());
  matchIndex.reserve(names.size());
  matchAttrs.reserve(names.size());
  if (!namesOnly) {
    matchSizes.reserve(names.size());
    matchTimes.reserve(names.size());
  }
  auto addMatch = [&](std::size_t i, std::uint8_t attr, std::uint32_t size,
                      const std::timespec& mtime) {
    SortKey k{};
    const std::string shown = names.shown(i);
    for (std::size_t c = 0; c < shown.size() && c < k.key.size(); ++c) {
      const char ch = shown[c];
      k.key[c] = ch >= 'a' && ch <= 'z' ? static_cast<char>(ch - 32) : ch;
    }
    k.match = static_cast<std::uint32_t>(matchIndex.size());
    keys.push_back(k);
    matchIndex.push_back(static_cast<std::uint32_t>(i));
    matchAttrs.push_back(attr);
    if (!namesOnly) {
      matchSizes.push_back(size);
      matchTimes.push_back(mtime);
    }
  };
  const bool wild = hasWildcards(pattern);
  // Without wildcards at most one entry can match, so it is looked up once; -1 equals no index and
  // leaves the result empty.
  const int only = wild ? -1 : names.find(hostSpelling(pattern));
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (wild ? !matchesDosPattern(pattern, names.shown(i)) : static_cast<int>(i) != only) continue;
    const std::string_view host = names.host(i);  // zero-terminated
    // Links, directories and entries whose type the file system does not tell (DT_UNKNOWN) go on
    // to the fstatat() below.
    if (namesOnly && types[i] == DT_REG) {
      // A plain regular file: its name and hidden bit need no look at its inode.
      const std::uint8_t attr = static_cast<std::uint8_t>(
          fattr::kArchive | (host.front() == '.' ? fattr::kHidden : 0));
      // The mask adds to the result, it does not narrow it: ordinary files are reported whatever
      // it holds, hidden ones only when it asks for them.
      if ((attr & fattr::kHidden) && !(attrMask & fattr::kHidden)) continue;
      addMatch(i, attr, 0, {});
      continue;
    }
    struct stat st {};
    // Links are followed, so a link to a file shows the target's size and time. A dangling link,
    // or a file gone since the listing was read, is skipped.
    if (::fstatat(dirFd, host.data(), &st, 0) != 0) continue;
    if (!S_ISREG(st.st_mode) && !(S_ISDIR(st.st_mode) && (attrMask & fattr::kDirectory))) continue;
    const std::uint8_t attr = attributesOf(st, host);
    if ((attr & fattr::kHidden) && !(attrMask & fattr::kHidden)) continue;
    addMatch(i, attr, searchSize(st), st.st_mtim);
  }
  ::close(dirFd);
  std::sort(keys.begin(), keys.end(), [](const SortKey& a, const SortKey& b) {
    // memcmp compares bytes as unsigned, so characters from 0x80 up sort after ASCII, and the zero
    // padding puts "AB" before "AB.C".
    return std::memcmp(a.key.data(), b.key.data(), a.key.size()) < 0;
  });

  // The caller's search data is replaced only here; the error returns above leave it as it was.
  data = FindData{};
  data.names = namesHold;
  data.pendingIndex.reserve(keys.size());
  data.pendingAttrs.reserve(keys.size());
  data.pendingSizes.reserve(matchSizes.size());
  data.pendingTimes.reserve(matchTimes.size());
  for (const SortKey& k : keys) {
    // Two steps lead back to the listing. If entry 4 is B.TXT and entry 9 is A.TXT, matchIndex is
    // {4, 9}, the sorted keys hold matches 1 and 0, and pendingIndex becomes {9, 4}.
    data.pendingIndex.push_back(matchIndex[k.match]);
    data.pendingAttrs.push_back(matchAttrs[k.match]);
    if (!namesOnly) {
      data.pendingSizes.push_back(matchSizes[k.match]);
      data.pendingTimes.push_back(matchTimes[k.match]);
    }
  }
  // An empty first search is "file not found"; takeNextEntry() would report "no more files", which
  // is for the end of a search.
  if (data.pendingIndex.empty()) return HostStatus{dosx::kFileNotFound};
  return takeNextEntry(data);
}

HostStatus PosixDisk::findNext(FindData& data) {
  // The hook gets an empty path, as no directory is read here. A fault returns before the position
  // advances, so the next call still gives the same entry.
  if (auto fault = askHook(faultHook_, DiskOp::FindNext, ""))
    return faultStatus(*fault, ErrnoUse::Other);
  return takeNextEntry(data);
}

HostStatus PosixDisk::fromErrno(int err, bool lastNameMissing) {
  return statusFromErrno(err, ErrnoUse::Other, lastNameMissing);
}

}  // namespace rm
