// The POSIX disk: the drive map, current directories, path resolution and the directory
// search. The file calls by handle are in disk_files.cpp, the shared inside in disk_impl.h.

#include "host/disk.h"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>

#include "host/disk_impl.h"
#include "host/disk_paths.h"
#include "host/disk_space.h"

namespace rm {

namespace {

// The file size as the search reports it (32 bits).
std::uint32_t searchSize(const struct stat& st) {
  return static_cast<std::uint32_t>(
      std::min<std::uint64_t>(static_cast<std::uint64_t>(st.st_size), 0xFFFFFFFFu));
}

// Moves the search's next pending entry into the found-entry fields; no more files at the end.
HostStatus takeNextEntry(FindData& data) {
  if (data.next >= data.pendingNames.size()) return HostStatus{dosx::kNoMoreFiles};
  data.name = data.pendingNames[data.next];
  data.attr = data.pendingAttrs[data.next];
  data.size = data.pendingSizes[data.next];
  data.mtime = data.pendingTimes[data.next];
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
    out.sectorsPerCluster = 0xFFFF;
    return {};
  }
  const std::string dir = joinHostPath(d->root, d->cwd);
  if (auto fault = askHook(faultHook_, DiskOp::FreeSpace, dir))
    return faultStatus(*fault, ErrnoUse::Other);
  struct statvfs vfs {};
  if (::statvfs(dir.c_str(), &vfs) != 0) return deviceFailureStatus(devfail::kNotReady);
  const std::uint64_t unit = vfs.f_frsize != 0 ? vfs.f_frsize : vfs.f_bsize;
  out = clusterFigures(static_cast<std::uint64_t>(vfs.f_bavail) * unit,
                       static_cast<std::uint64_t>(vfs.f_blocks) * unit);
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
  return std::string(1, static_cast<char>('A' + drive)) + ":" + Impl::shownPath(d->root, d->cwd);
}

std::string PosixDisk::currentHostDirectory() const {
  const DiskDrive& d = impl_->drives[static_cast<std::size_t>(impl_->current)];
  return joinHostPath(d.root, d.cwd);
}

PosixDisk::Resolved PosixDisk::resolve(std::string_view dosPath) const {
  return impl_->walk(dosPath).r;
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
  return std::string(1, static_cast<char>('A' + best)) + ":" + Impl::shownPath(bestRoot, bestComps);
}

HostStatus PosixDisk::findFirst(std::string_view spec, std::uint8_t attrMask, FindData& data) {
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
  int err = 0;
  auto names = Impl::namesOf(w.r.hostPath, err);
  if (!names) return statusFromErrno(err, ErrnoUse::Other, false);

  struct Match {
    std::string name;
    std::uint8_t attr;
    std::uint32_t size;
    std::timespec mtime;
  };
  std::vector<Match> matches;
  const bool wild = hasWildcards(pattern);
  const int only = wild ? -1 : names->find(hostSpelling(pattern));
  for (std::size_t i = 0; i < names->size(); ++i) {
    if (wild ? !matchesDosPattern(pattern, names->shown(i)) : static_cast<int>(i) != only) continue;
    struct stat st {};
    if (::stat(joinHostPath(w.r.hostPath, {names->host(i)}).c_str(), &st) != 0) continue;
    if (!S_ISREG(st.st_mode) && !(S_ISDIR(st.st_mode) && (attrMask & fattr::kDirectory))) continue;
    const std::uint8_t attr = attributesOf(st, names->host(i));
    if ((attr & fattr::kHidden) && !(attrMask & fattr::kHidden)) continue;
    matches.push_back({names->shown(i), attr, searchSize(st), st.st_mtim});
  }
  std::sort(matches.begin(), matches.end(),
            [](const Match& a, const Match& b) { return upperAscii(a.name) < upperAscii(b.name); });

  data = FindData{};
  for (auto& m : matches) {
    data.pendingNames.push_back(std::move(m.name));
    data.pendingAttrs.push_back(m.attr);
    data.pendingSizes.push_back(m.size);
    data.pendingTimes.push_back(m.mtime);
  }
  if (data.pendingNames.empty()) return HostStatus{dosx::kFileNotFound};
  return takeNextEntry(data);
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
