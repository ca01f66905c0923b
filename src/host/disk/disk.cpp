// SPDX-License-Identifier: MIT
// The POSIX disk: the drive map, current directories, path resolution and the directory
// search. The file calls by handle are in disk_files.cpp, the shared inside in disk_impl.h.

#include "host/disk/disk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

#include "host/disk/disk_impl.h"
#include "host/disk/disk_paths.h"
#include "host/disk/disk_space.h"
#include "host/disk/natural_order.h"

namespace rm {

namespace {

// The file size as the search reports it (32 bits).
std::uint32_t searchSize(const struct stat& st) {
  return static_cast<std::uint32_t>(
      std::min<std::uint64_t>(static_cast<std::uint64_t>(st.st_size), 0xFFFFFFFFu));
}

// A host file descriptor, closed when it goes out of scope.
class OwnedFd {
 public:
  explicit OwnedFd(int fd) : fd_(fd) {}
  ~OwnedFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  OwnedFd(const OwnedFd&) = delete;
  OwnedFd& operator=(const OwnedFd&) = delete;
  int get() const { return fd_; }
  // Gives the descriptor up to a new owner.
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

bool sameTime(const std::timespec& a, const std::timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// The upper-cased characters `from` .. `from + 3` of a shown name, zero-padded, as one
// big-endian word: words compare as the characters do.
std::uint32_t keyWord(std::string_view shown, std::size_t from) {
  std::uint32_t word = 0;
  for (std::size_t c = from; c < from + 4; ++c) {
    unsigned char ch = c < shown.size() ? static_cast<unsigned char>(shown[c]) : 0;
    if (ch >= 'a' && ch <= 'z') ch = static_cast<unsigned char>(ch - 32);
    word = word << 8 | ch;
  }
  return word;
}

// A sort key: the first eight bytes of what the order compares, and the match's place before
// the sort (kPlaced once moved): twelve bytes an entry. The few entries that share those
// eight bytes are told apart by the rest of their names.
struct SortKey {
  std::uint32_t high;
  std::uint32_t low;
  std::uint32_t match;
};
static_assert(sizeof(SortKey) == 12);
constexpr std::uint32_t kPlaced = UINT32_MAX;

// The sort key of the match at `match`: from its host name or from its shown name.
SortKey sortKeyOf(std::string_view shown, std::string_view host, SearchOrder order,
                  std::size_t match) {
  if (order == SearchOrder::hostName) {
    const std::uint64_t prefix = naturalPrefix(host);
    return {static_cast<std::uint32_t>(prefix >> 32), static_cast<std::uint32_t>(prefix),
            static_cast<std::uint32_t>(match)};
  }
  return {keyWord(shown, 0), keyWord(shown, 4), static_cast<std::uint32_t>(match)};
}

// Sorts the matches by their keys, then puts them into the keys' order in place, cycle by
// cycle, so that a big listing never holds a second copy of them.
void sortMatches(const DirectoryNames& names, SearchOrder order, std::vector<SortKey>& keys,
                 FindData::Matches& out, bool namesOnly) {
  std::sort(keys.begin(), keys.end(), [&](const SortKey& a, const SortKey& b) {
    if (a.high != b.high) return a.high < b.high;
    if (a.low != b.low) return a.low < b.low;
    const std::size_t ia = out.index[a.match];
    const std::size_t ib = out.index[b.match];
    if (order == SearchOrder::hostName) return compareNaturally(names.host(ia), names.host(ib)) < 0;
    return keyWord(names.shown(ia), 8) < keyWord(names.shown(ib), 8);
  });
  struct Entry {
    std::uint32_t index;
    std::uint8_t attr;
    FindData::Matches::Details details;
  };
  auto get = [&](std::size_t at) {
    return Entry{out.index[at], out.attr[at],
                 namesOnly ? FindData::Matches::Details{} : out.details[at]};
  };
  auto set = [&](std::size_t at, const Entry& e) {
    out.index[at] = e.index;
    out.attr[at] = e.attr;
    if (!namesOnly) out.details[at] = e.details;
  };
  for (std::size_t start = 0; start < keys.size(); ++start) {
    if (keys[start].match == start || keys[start].match == kPlaced) continue;
    const Entry held = get(start);
    std::size_t at = start;
    for (;;) {
      const std::size_t from = keys[at].match;
      keys[at].match = kPlaced;
      set(at, from == start ? held : get(from));
      if (from == start) break;
      at = from;
    }
  }
}

// The entries of a listing that match `pattern` and `attrMask`, in the order asked for.
// Entries are looked at through `dirFd`, except a plain regular file when only names are
// wanted; then no sizes and times are kept.
FindData::Matches collectMatches(const DirectoryNames& names,
                                 const std::vector<unsigned char>& types, int dirFd,
                                 std::string_view pattern, std::uint8_t attrMask, bool namesOnly,
                                 SearchOrder order, bool& lookedAtInodes) {
  FindData::Matches out;
  std::vector<SortKey> keys;
  const bool wild = hasWildcards(pattern);
  // Sized once for the whole listing: growing them would briefly hold two copies.
  const std::size_t room = wild ? names.size() : 1;
  keys.reserve(room);
  out.index.reserve(room);
  out.attr.reserve(room);
  if (!namesOnly) out.details.reserve(room);
  auto addMatch = [&](std::size_t i, std::string_view shown, std::uint8_t attr, std::uint32_t size,
                      const std::timespec& mtime) {
    keys.push_back(sortKeyOf(shown, names.host(i), order, keys.size()));
    out.index.push_back(static_cast<std::uint32_t>(i));
    out.attr.push_back(attr);
    if (!namesOnly) out.details.push_back({size, mtime});
  };
  const int only = wild ? -1 : names.find(hostSpelling(pattern));
  // "*.*", the search made most, needs no test of each name; in the host names' order it
  // needs no shown name at all (an alias costs a hash of the host name).
  const bool everyName = wild && matchesEveryName(pattern);
  const bool needShown = !(everyName && order == SearchOrder::hostName);
  std::string shown;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (!wild && static_cast<int>(i) != only) continue;
    const std::string_view host = names.host(i);  // zero-terminated
    // The folder lock is the disk's own file, never one of the folder's.
    if (host == PosixDisk::kFolderLockName) continue;
    if (needShown) shown = names.shown(i);
    if (wild && !everyName && !matchesDosPattern(pattern, shown)) continue;
    if (namesOnly && types[i] == DT_REG) {
      // A plain regular file: its name and hidden bit need no look at its inode.
      const std::uint8_t attr =
          static_cast<std::uint8_t>(fattr::kArchive | (host.front() == '.' ? fattr::kHidden : 0));
      if ((attr & fattr::kHidden) && !(attrMask & fattr::kHidden)) continue;
      addMatch(i, shown, attr, 0, {});
      continue;
    }
    struct stat st {};
    lookedAtInodes = true;
    if (::fstatat(dirFd, host.data(), &st, 0) != 0) continue;
    if (!S_ISREG(st.st_mode) && !(S_ISDIR(st.st_mode) && (attrMask & fattr::kDirectory))) continue;
    const std::uint8_t attr = attributesOf(st, host);
    if ((attr & fattr::kHidden) && !(attrMask & fattr::kHidden)) continue;
    addMatch(i, shown, attr, searchSize(st), st.st_mtim);
  }
  sortMatches(names, order, keys, out, namesOnly);
  return out;
}

// Moves the search's next pending entry into the found-entry fields; no more files at the end.
HostStatus takeNextEntry(FindData& data) {
  if (!data.pending || data.next >= data.pending->size()) return HostStatus{dosx::kNoMoreFiles};
  const FindData::Matches& m = *data.pending;
  data.attr = m.attr[data.next];
  data.size = m.details.empty() ? 0 : m.details[data.next].size;
  data.mtime = m.details.empty() ? std::timespec{} : m.details[data.next].mtime;
  ++data.next;
  return {};
}

}  // namespace

std::string FindData::name() const {
  if (!names || !pending || next == 0 || next > pending->size()) return "";
  return names->shown(pending->index[next - 1]);
}

std::string_view FindData::hostName() const {
  if (!names || !pending || next == 0 || next > pending->size()) return {};
  return names->host(pending->index[next - 1]);
}

PosixDisk::PosixDisk() : impl_(std::make_unique<Impl>()) { impl_->reset(); }

PosixDisk::~PosixDisk() {
  for (auto& [handle, f] : impl_->files) ::close(f.fd);
  for (auto& [handle, l] : impl_->locks) ::close(l.fd);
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
    const std::pair<const std::string*, const std::string*> tries[] = {{&d.root, &cwd},
                                                                       {&d.realRoot, &realCwd}};
    for (const auto& [root, path] : tries) {
      auto comps = componentsUnder(*root, *path);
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
  if (driveExists(drive)) impl_->current = drive;
}

bool PosixDisk::driveExists(int drive) const { return impl_->drive(drive) != nullptr; }

HostStatus PosixDisk::freeSpace(int drive, FreeSpace& out) {
  out = FreeSpace{};
  const int number = drive == 0 ? impl_->current : drive - 1;
  const DiskDrive* d = impl_->drive(number);
  if (!d) {
    out.invalidDrive = true;
    return {};
  }
  const std::string dir = joinHostPath(d->root, d->cwd);
  if (auto fault = askHook(faultHook_, DiskOp::FreeSpace, dir))
    return faultStatus(*fault, ErrnoUse::Other);
  if (volumeFigures_) {
    out = clusterFigures(volumeFigures_->blockSize, volumeFigures_->freeBlocks,
                         volumeFigures_->totalBlocks);
    return {};
  }
  struct statvfs vfs {};
  if (::statvfs(dir.c_str(), &vfs) != 0) return deviceFailureStatus(devfail::kNotReady);
  const std::uint64_t unit = vfs.f_frsize != 0 ? vfs.f_frsize : vfs.f_bsize;
  out = clusterFigures(unit, vfs.f_bavail, vfs.f_blocks);
  return {};
}

HostStatus PosixDisk::changeDirectory(std::string_view dosPath) {
  Impl::Walk w = impl_->walk(dosPath);
  if (auto fault = askHook(faultHook_, DiskOp::ChangeDirectory, w.r.hostPath)) {
    return faultStatus(*fault, ErrnoUse::Other);
  }
  if (w.r.status.deviceFailure()) return w.r.status;
  if (w.r.status.error == dosx::kInvalidDrive) return w.r.status;
  if (dosPath.empty() || !w.r.status.ok() || !w.r.exists || !isHostDirectory(w.r.hostPath)) {
    return HostStatus{dosx::kPathNotFound};
  }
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

// Lets the directories read while it lasts serve every later look at them, as at one moment,
// and lets them go however the calls end, once the outermost moment ends.
PosixDisk::Moment::Moment(const PosixDisk& disk) : impl_(*disk.impl_) { ++impl_.moments; }

PosixDisk::Moment::~Moment() {
  if (--impl_.moments == 0) impl_.momentIndexes.clear();
}

std::vector<PosixDisk::Resolved> PosixDisk::resolveAll(
    const std::vector<std::string>& dosPaths) const {
  std::vector<Resolved> out;
  out.reserve(dosPaths.size());
  const Moment moment(*this);
  for (const std::string& p : dosPaths) out.push_back(impl_->walk(p).r);
  return out;
}

std::vector<std::string> PosixDisk::dosPathsOf(const std::vector<std::string>& hostPaths) const {
  std::vector<std::string> out;
  out.reserve(hostPaths.size());
  const Moment moment(*this);
  // The files of one folder share its DOS path and its listing: both are worked out once for
  // each run of paths in the same folder, not once for every file (and every folder above).
  std::string folder;     // the folder of the run, "" before the first
  std::string folderDos;  // its DOS path, "" when no drive holds it
  std::shared_ptr<const DirectoryNames> names;
  for (const std::string& p : hostPaths) {
    const std::string path = normalizeHostPath(p);
    const auto slash = path.rfind('/');
    if (slash == std::string::npos || slash == 0 || impl_->isDriveRoot(path)) {
      out.push_back(dosPathOf(path));
      continue;
    }
    if (std::string_view(path).substr(0, slash) != folder) {
      folder = path.substr(0, slash);
      folderDos = dosPathOf(folder);
      int err = 0;
      names = folderDos.empty() ? nullptr : impl_->namesOf(folder, err);
    }
    if (folderDos.empty()) {
      out.emplace_back();  // no drive holds its folder, so none holds the file
      continue;
    }
    const std::string name = path.substr(slash + 1);
    const int i = names ? names->findHost(name) : -1;
    std::string dos = folderDos;
    if (dos.back() != '\\') dos += '\\';
    dos += i >= 0 ? names->shown(static_cast<std::size_t>(i)) : shownNameAlone(name);
    out.push_back(std::move(dos));
  }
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
  return std::string(1, static_cast<char>('A' + best)) + ":" +
         impl_->shownPath(bestRoot, bestComps);
}

HostStatus PosixDisk::findFirst(std::string_view spec, std::uint8_t attrMask, FindData& data,
                                bool namesOnly, SearchOptions options) {
  const SearchOrder order = options.order;
  // The directory part runs up to the last separator or the drive's colon.
  std::size_t split = spec.find_last_of("\\/");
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
  const OwnedFd dirFd(::open(w.r.hostPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dirFd.get() < 0) return statusFromErrno(errno, ErrnoUse::Other, false);
  struct stat dirSt {};
  if (::fstat(dirFd.get(), &dirSt) != 0) return statusFromErrno(errno, ErrnoUse::Other, false);
  Impl::Listing listing;
  if (const HostStatus st = impl_->readListing(dirFd.get(), dirSt, listing); !st.ok()) return st;

  data = FindData{};
  const bool kept = impl_->listing && impl_->listing->names == listing.names;
  const auto& last = impl_->lastNamesSearch;
  if (namesOnly && kept && last && last->pattern == pattern && last->attrMask == attrMask &&
      last->order == order) {
    // Taken once: the file list's names pass follows its count pass, and the matches are not
    // kept past it, so that an open list holds no second copy of its folder.
    data.pending = std::move(impl_->lastNamesSearch->matches);
    impl_->lastNamesSearch.reset();
  } else {
    bool lookedAtInodes = false;
    auto matches = std::make_shared<const FindData::Matches>(
        collectMatches(*listing.names, *listing.types, dirFd.get(), pattern, attrMask, namesOnly,
                       order, lookedAtInodes));
    if (namesOnly && kept && !lookedAtInodes) {
      impl_->lastNamesSearch = Impl::NamesSearch{std::string(pattern), attrMask, order, matches};
    }
    data.pending = std::move(matches);
  }
  if (!options.keepListing && impl_->listing && impl_->listing->names == listing.names) {
    impl_->listing.reset();
    impl_->lastNamesSearch.reset();
  }
  data.names = std::move(listing.names);
  if (data.pending->empty()) return HostStatus{dosx::kFileNotFound};
  return takeNextEntry(data);
}

HostStatus PosixDisk::Impl::readListing(int dirFd, const struct stat& dirSt, Listing& out) {
  if (listing && listing->dev == dirSt.st_dev && listing->ino == dirSt.st_ino &&
      sameTime(listing->mtime, dirSt.st_mtim) && sameTime(listing->ctime, dirSt.st_ctim)) {
    out = *listing;
    return {};
  }
  listing.reset();
  lastNamesSearch.reset();
  // One pass over the directory for names and entry types.
  OwnedFd readFd(::dup(dirFd));
  const std::unique_ptr<DIR, int (*)(DIR*)> dir(
      readFd.get() < 0 ? nullptr : ::fdopendir(readFd.get()), ::closedir);
  if (!dir) return statusFromErrno(errno, ErrnoUse::Other, false);
  readFd.release();
  HostNames hostNames;
  auto types = std::make_shared<std::vector<unsigned char>>();
  // The directory's size hints at its number of entries (tmpfs: one unit a name, ext4:
  // blocks); reserving for it keeps a big listing from growing by copies.
  const auto hint = static_cast<std::size_t>(std::min<off_t>(dirSt.st_size / 24, 1 << 16));
  hostNames.reserve(hint);
  types->reserve(hint);
  errno = 0;
  while (const dirent* e = ::readdir(dir.get())) {
    const std::string_view n = e->d_name;
    if (n == "." || n == "..") continue;
    hostNames.add(n);
    types->push_back(e->d_type);
  }
  hostNames.shrinkToFit();
  if (errno != 0) return statusFromErrno(errno, ErrnoUse::Other, false);
  out = Listing{dirSt.st_dev,
                dirSt.st_ino,
                dirSt.st_mtim,
                dirSt.st_ctim,
                std::make_shared<const DirectoryNames>(std::move(hostNames)),
                std::move(types)};
  std::timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  if (now.tv_sec - std::max(dirSt.st_mtim.tv_sec, dirSt.st_ctim.tv_sec) >= 2) listing = out;
  return {};
}

HostStatus PosixDisk::findNext(FindData& data) {
  if (auto fault = askHook(faultHook_, DiskOp::FindNext, ""))
    return faultStatus(*fault, ErrnoUse::Other);
  return takeNextEntry(data);
}

HostStatus PosixDisk::fromErrno(int err, bool lastNameMissing) {
  return statusFromErrno(err, ErrnoUse::Other, lastNameMissing);
}

}  // namespace rm
