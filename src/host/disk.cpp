#include "host/disk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>

#include "host/disk_errno.h"
#include "host/disk_names.h"
#include "host/disk_paths.h"
#include "host/disk_space.h"

namespace rm {

namespace {

constexpr int kDriveC = 2;
constexpr int kFirstHandle = 5;

struct Drive {
  std::string root;      // host directory as configured ("" = no such drive)
  std::string realRoot;  // the same with links resolved, to recognise host paths under it
  std::vector<std::string> cwd;  // host names of the current directory's components
  bool mapped() const { return !root.empty(); }
};

struct OpenFile {
  int fd = -1;
  std::string hostPath;
};

// The real path of a host directory, or the path itself when it cannot be resolved.
std::string realHostPath(const std::string& path) {
  char buf[PATH_MAX];
  if (::realpath(path.c_str(), buf) == nullptr) return path;
  return buf;
}

// True when the host path (links followed) is a directory.
bool isHostDirectory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The last component of a host path.
std::string_view baseName(std::string_view path) {
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// DOS attributes of a regular file or directory from its status and host name.
std::uint8_t attributesOf(const struct stat& st, std::string_view hostName) {
  std::uint8_t attr = S_ISDIR(st.st_mode) ? fattr::kDirectory : fattr::kArchive;
  if (!S_ISDIR(st.st_mode) && (st.st_mode & S_IWUSR) == 0) attr |= fattr::kReadOnly;
  if (!hostName.empty() && hostName.front() == '.') attr |= fattr::kHidden;
  return attr;
}

// The file size as the search reports it (32 bits).
std::uint32_t searchSize(const struct stat& st) {
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(static_cast<std::uint64_t>(st.st_size), 0xFFFFFFFFu));
}

// Asks the fault hook about a call; the fault it returns, if any.
std::optional<Fault> askHook(const FaultHook& hook, DiskOp op, const std::string& hostPath) {
  if (!hook) return std::nullopt;
  return hook(op, hostPath);
}

// The status an injected fault stands for.
HostStatus faultStatus(const Fault& fault, ErrnoUse use) {
  if (fault.device >= 0) return deviceFailureStatus(fault.device, fault.deviceExtended);
  return statusFromErrno(fault.err, use, true);
}

// Opens a host file without blocking on anything that is not a regular file, then makes the
// descriptor blocking again. -1 with errno set on failure.
int openHostFile(const std::string& path, int flags, mode_t mode = 0) {
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, mode);
  if (fd < 0) return -1;
  const int fl = ::fcntl(fd, F_GETFL);
  if (fl >= 0) ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
  return fd;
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

struct PosixDisk::Impl {
  std::array<Drive, 26> drives;
  int current = kDriveC;
  std::map<int, OpenFile> files;

  // The drive map with only C: = "/", at its root.
  void reset() {
    for (auto& d : drives) d = Drive{};
    drives[kDriveC].root = "/";
    drives[kDriveC].realRoot = "/";
    current = kDriveC;
  }

  const Drive* drive(int number) const {
    if (number < 0 || number >= static_cast<int>(drives.size())) return nullptr;
    const Drive& d = drives[static_cast<std::size_t>(number)];
    return d.mapped() ? &d : nullptr;
  }

  // The names of a host directory, or nothing with `err` set.
  static std::optional<DirectoryNames> namesOf(const std::string& dir, int& err) {
    auto list = listHostDirectory(dir, err);
    if (!list) return std::nullopt;
    return DirectoryNames(std::move(*list));
  }

  // Finds the host name a DOS name names in a directory. A directory that may be passed
  // through but not read is tried under the name as given and in lower case. False with
  // `err` 0 when there is no such entry, with `err` set when the directory cannot be used.
  static bool lookUp(const std::string& dir, std::string_view dosName, std::string& hostName, int& err) {
    if (auto names = namesOf(dir, err)) {
      const int i = names->find(dosName);
      if (i < 0) return false;
      hostName = names->host(static_cast<std::size_t>(i));
      return true;
    }
    if (err != EACCES) return false;
    for (const std::string& candidate : {std::string(dosName), lowerAscii(dosName)}) {
      struct stat st {};
      if (::lstat(joinHostPath(dir, {candidate}).c_str(), &st) == 0) {
        hostName = candidate;
        err = 0;
        return true;
      }
      if (errno != ENOENT) return false;
    }
    err = 0;
    return false;
  }

  // "\A\B" for the components under a root, each by its shown name.
  static std::string shownPath(const std::string& root, const std::vector<std::string>& comps) {
    std::string out;
    std::vector<std::string> walked;
    for (const auto& c : comps) {
      int err = 0;
      auto names = namesOf(joinHostPath(root, walked), err);
      const int i = names ? names->findHost(c) : -1;
      out += '\\';
      out += i >= 0 ? names->shown(static_cast<std::size_t>(i)) : shownNameAlone(c);
      walked.push_back(c);
    }
    return out.empty() ? "\\" : out;
  }

  // A resolved path together with its drive and components under the drive's root.
  struct Walk {
    Resolved r;
    int drive = -1;
    std::vector<std::string> comps;
  };

  // Resolves a DOS path: drive, then each component from the root or the current directory.
  Walk walk(std::string_view dosPath) const {
    Walk w;
    w.drive = current;
    if (dosPath.size() >= 2 && dosPath[1] == ':') {
      w.drive = (dosPath[0] & ~0x20) - 'A';
      dosPath.remove_prefix(2);
    }
    const Drive* d = drive(w.drive);
    if (!d) {
      w.r.status = HostStatus{dosx::kInvalidDrive};
      return w;
    }
    if (!isHostDirectory(d->root)) {
      w.r.hostPath = d->root;
      w.r.status = deviceFailureStatus(devfail::kNotReady);
      return w;
    }
    const bool fromRoot = !dosPath.empty() && (dosPath.front() == '\\' || dosPath.front() == '/');
    if (!fromRoot) w.comps = d->cwd;

    std::vector<std::string_view> parts;
    std::size_t pos = 0;
    while (pos < dosPath.size()) {
      const auto sep = dosPath.find_first_of("\\/", pos);
      const auto part = dosPath.substr(pos, sep == std::string_view::npos ? std::string_view::npos : sep - pos);
      if (!part.empty()) parts.push_back(part);
      if (sep == std::string_view::npos) break;
      pos = sep + 1;
    }

    for (std::size_t i = 0; i < parts.size(); ++i) {
      const std::string_view part = parts[i];
      if (part == ".") continue;
      if (part == "..") {
        if (!w.comps.empty()) w.comps.pop_back();
        continue;
      }
      const bool last = i + 1 == parts.size();
      const std::string dir = joinHostPath(d->root, w.comps);
      std::string hostName;
      int err = 0;
      const bool found = lookUp(dir, part, hostName, err);
      if (!found) {
        w.comps.push_back(lowerAscii(part));
        w.r.hostPath = joinHostPath(d->root, w.comps);
        if (err != 0) {
          w.r.status = statusFromErrno(err, ErrnoUse::Other, false);
        } else if (!last) {
          w.r.status = HostStatus{dosx::kPathNotFound};
        }
        return w;
      }
      w.comps.push_back(hostName);
      w.r.hostPath = joinHostPath(d->root, w.comps);
      if (last) {
        w.r.exists = true;
        return w;
      }
      if (!isHostDirectory(w.r.hostPath)) {
        w.r.status = HostStatus{dosx::kPathNotFound};
        return w;
      }
    }
    // The path ends in a directory already walked (the root, the current one, "." or "..").
    w.r.hostPath = joinHostPath(d->root, w.comps);
    w.r.exists = isHostDirectory(w.r.hostPath);
    if (!w.r.exists) w.r.status = HostStatus{dosx::kPathNotFound};
    return w;
  }

  // Takes a host descriptor into the handle table under the lowest free DOS handle.
  int addHandle(int fd, const std::string& hostPath) {
    int handle = kFirstHandle;
    while (files.count(handle) != 0) ++handle;
    files[handle] = OpenFile{fd, hostPath};
    return handle;
  }

  OpenFile* file(int handle) {
    auto it = files.find(handle);
    return it == files.end() ? nullptr : &it->second;
  }
};

PosixDisk::PosixDisk() : impl_(std::make_unique<Impl>()) { impl_->reset(); }

PosixDisk::~PosixDisk() {
  for (auto& [handle, f] : impl_->files) ::close(f.fd);
}

void PosixDisk::configure(const std::string& drives, const std::string& hostCwd) {
  impl_->reset();
  for (const DriveMapping& m : parseDriveMappings(drives)) {
    Drive& d = impl_->drives[static_cast<std::size_t>(m.drive)];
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
    const Drive& d = impl_->drives[static_cast<std::size_t>(i)];
    if (!d.mapped()) continue;
    const std::pair<const std::string*, const std::string*> tries[] = {{&d.root, &cwd}, {&d.realRoot, &realCwd}};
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
  const Drive* d = impl_->drive(drive);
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
  const Drive* d = impl_->drive(number);
  if (!d) {
    out.sectorsPerCluster = 0xFFFF;
    return {};
  }
  const std::string dir = joinHostPath(d->root, d->cwd);
  if (auto fault = askHook(faultHook_, DiskOp::FreeSpace, dir)) return faultStatus(*fault, ErrnoUse::Other);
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
  const Drive* d = impl_->drive(drive);
  if (!d) return "";
  return std::string(1, static_cast<char>('A' + drive)) + ":" + Impl::shownPath(d->root, d->cwd);
}

std::string PosixDisk::currentHostDirectory() const {
  const Drive& d = impl_->drives[static_cast<std::size_t>(impl_->current)];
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
    const Drive& d = impl_->drives[static_cast<std::size_t>(i)];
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
  const int only = wild ? -1 : names->find(pattern);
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
  if (auto fault = askHook(faultHook_, DiskOp::FindNext, "")) return faultStatus(*fault, ErrnoUse::Other);
  return takeNextEntry(data);
}

HostStatus PosixDisk::open(std::string_view dosPath, int mode, int& handle) {
  const Resolved r = resolve(dosPath);
  if (auto fault = askHook(faultHook_, DiskOp::Open, r.hostPath)) return faultStatus(*fault, ErrnoUse::Other);
  if (!r.status.ok()) return r.status;
  if (mode < 0 || mode > 2) return HostStatus{dosx::kInvalidAccessCode};
  if (!r.exists) return HostStatus{dosx::kFileNotFound};
  struct stat st {};
  if (::stat(r.hostPath.c_str(), &st) != 0) return statusFromErrno(errno, ErrnoUse::Other, true);
  if (S_ISDIR(st.st_mode)) return HostStatus{dosx::kAccessDenied};
  if (!S_ISREG(st.st_mode)) return HostStatus{dosx::kFileNotFound};
  // Read-only is DOS's attribute, refused whoever runs the program.
  if (mode != 0 && (st.st_mode & S_IWUSR) == 0) return HostStatus{dosx::kAccessDenied};
  static constexpr int kFlags[] = {O_RDONLY, O_WRONLY, O_RDWR};
  const int fd = openHostFile(r.hostPath, kFlags[mode]);
  if (fd < 0) return statusFromErrno(errno, ErrnoUse::Other, true);
  struct stat opened {};
  if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
    ::close(fd);
    return HostStatus{dosx::kFileNotFound};
  }
  handle = impl_->addHandle(fd, r.hostPath);
  return {};
}

HostStatus PosixDisk::create(std::string_view dosPath, int& handle) {
  const Resolved r = resolve(dosPath);
  if (auto fault = askHook(faultHook_, DiskOp::Create, r.hostPath)) return faultStatus(*fault, ErrnoUse::Other);
  if (!r.status.ok()) return r.status;
  if (r.exists) {
    // Only a writable regular file may be created over.
    struct stat st {};
    if (::stat(r.hostPath.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & S_IWUSR) == 0) {
      return HostStatus{dosx::kAccessDenied};
    }
  } else if (hasWildcards(baseName(r.hostPath))) {
    return HostStatus{dosx::kPathNotFound};
  }
  const int fd = openHostFile(r.hostPath, O_RDWR | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return statusFromErrno(errno, ErrnoUse::Other, true);
  handle = impl_->addHandle(fd, r.hostPath);
  return {};
}

HostStatus PosixDisk::read(int handle, char* buffer, std::size_t count, std::size_t& got) {
  got = 0;
  OpenFile* f = impl_->file(handle);
  if (!f) return HostStatus{dosx::kInvalidHandle};
  if (auto fault = askHook(faultHook_, DiskOp::Read, f->hostPath)) return faultStatus(*fault, ErrnoUse::Read);
  while (got < count) {
    const ssize_t n = ::read(f->fd, buffer + got, count - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return statusFromErrno(errno, ErrnoUse::Read, true);
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return {};
}

HostStatus PosixDisk::write(int handle, const char* buffer, std::size_t count, std::size_t& put) {
  put = 0;
  OpenFile* f = impl_->file(handle);
  if (!f) return HostStatus{dosx::kInvalidHandle};
  if (auto fault = askHook(faultHook_, DiskOp::Write, f->hostPath)) {
    if (fault->device < 0 && isDiskFullErrno(fault->err)) return {};
    return faultStatus(*fault, ErrnoUse::Write);
  }
  while (put < count) {
    const ssize_t n = ::write(f->fd, buffer + put, count - put);
    if (n < 0 && errno == EINTR) continue;
    // A full disk is a short write, as DOS reports it.
    if ((n < 0 && isDiskFullErrno(errno)) || n == 0) return {};
    if (n < 0) return statusFromErrno(errno, ErrnoUse::Write, true);
    put += static_cast<std::size_t>(n);
  }
  return {};
}

HostStatus PosixDisk::close(int handle) {
  OpenFile* f = impl_->file(handle);
  if (!f) return HostStatus{dosx::kInvalidHandle};
  const OpenFile closing = *f;
  impl_->files.erase(handle);
  auto fault = askHook(faultHook_, DiskOp::Close, closing.hostPath);
  const int rc = ::close(closing.fd);
  if (fault) return faultStatus(*fault, ErrnoUse::Write);
  if (rc != 0 && errno != EINTR) return statusFromErrno(errno, ErrnoUse::Write, true);
  return {};
}

HostStatus PosixDisk::getFileTime(int handle, std::timespec& mtime) {
  OpenFile* f = impl_->file(handle);
  if (!f) return HostStatus{dosx::kInvalidHandle};
  if (auto fault = askHook(faultHook_, DiskOp::GetFileTime, f->hostPath)) return faultStatus(*fault, ErrnoUse::Other);
  struct stat st {};
  if (::fstat(f->fd, &st) != 0) return statusFromErrno(errno, ErrnoUse::Other, true);
  mtime = st.st_mtim;
  return {};
}

HostStatus PosixDisk::setFileTime(int handle, const std::timespec& mtime) {
  OpenFile* f = impl_->file(handle);
  if (!f) return HostStatus{dosx::kInvalidHandle};
  if (auto fault = askHook(faultHook_, DiskOp::SetFileTime, f->hostPath)) return faultStatus(*fault, ErrnoUse::Other);
  const std::timespec times[2] = {{0, UTIME_OMIT}, mtime};
  if (::futimens(f->fd, times) != 0) return statusFromErrno(errno, ErrnoUse::Other, true);
  return {};
}

HostStatus PosixDisk::remove(std::string_view dosPath) {
  const Resolved r = resolve(dosPath);
  if (auto fault = askHook(faultHook_, DiskOp::Delete, r.hostPath)) return faultStatus(*fault, ErrnoUse::Other);
  if (!r.status.ok()) return r.status;
  if (!r.exists) return HostStatus{dosx::kFileNotFound};
  struct stat st {};
  if (::stat(r.hostPath.c_str(), &st) != 0) return HostStatus{dosx::kFileNotFound};
  if (S_ISDIR(st.st_mode)) return HostStatus{dosx::kAccessDenied};
  if (!S_ISREG(st.st_mode)) return HostStatus{dosx::kFileNotFound};
  if ((st.st_mode & S_IWUSR) == 0) return HostStatus{dosx::kAccessDenied};
  if (::unlink(r.hostPath.c_str()) != 0) return statusFromErrno(errno, ErrnoUse::Other, true);
  return {};
}

HostStatus PosixDisk::getAttributes(std::string_view dosPath, std::uint8_t& attr) {
  const Resolved r = resolve(dosPath);
  if (auto fault = askHook(faultHook_, DiskOp::GetAttributes, r.hostPath)) {
    return faultStatus(*fault, ErrnoUse::Other);
  }
  if (!r.status.ok()) return r.status;
  if (!r.exists) return HostStatus{dosx::kFileNotFound};
  struct stat st {};
  if (::stat(r.hostPath.c_str(), &st) != 0 || !(S_ISREG(st.st_mode) || S_ISDIR(st.st_mode))) {
    return HostStatus{dosx::kFileNotFound};
  }
  attr = attributesOf(st, baseName(r.hostPath));
  return {};
}

HostStatus PosixDisk::copyPermissions(int fromHandle, int toHandle) {
  OpenFile* from = impl_->file(fromHandle);
  OpenFile* to = impl_->file(toHandle);
  if (!from || !to) return HostStatus{dosx::kInvalidHandle};
  struct stat src {}, dst {};
  if (::fstat(from->fd, &src) != 0 || ::fstat(to->fd, &dst) != 0) {
    return statusFromErrno(errno, ErrnoUse::Other, true);
  }
  constexpr mode_t kExecute = S_IXUSR | S_IXGRP | S_IXOTH;
  const mode_t mode = (dst.st_mode & 07777 & ~kExecute) | (src.st_mode & kExecute);
  if (::fchmod(to->fd, mode) != 0) return statusFromErrno(errno, ErrnoUse::Other, true);
  return {};
}

HostStatus PosixDisk::fromErrno(int err, bool lastNameMissing) {
  return statusFromErrno(err, ErrnoUse::Other, lastNameMissing);
}

}  // namespace rm
