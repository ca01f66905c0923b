// SPDX-License-Identifier: MIT
// Folder locks of the POSIX disk: a lock file in the folder, locked by byte ranges with open
// file description locks, which belong to the open file (not to the process, so two disks in
// one process are two holders) and go when it is closed, also when a run is killed. Byte 0
// is the guard, held exclusively; byte 1 + k is use k, held shared.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "host/disk/disk.h"
#include "host/disk/disk_impl.h"

namespace rm {

namespace {

constexpr off_t kGuard = 0;
constexpr off_t kFirstUse = 1;
constexpr int kUses = 8;

// Sets (or clears, with F_UNLCK) a lock on `length` bytes from `start`, waiting for it when
// `wait` is true. False with errno set when it fails.
bool setLock(int fd, short type, off_t start, off_t length, bool wait) {
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = start;
  fl.l_len = length;
  while (::fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &fl) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

// The uses that open files other than `fd` hold, as a bit mask; false with errno set when
// the host cannot tell.
bool othersHolding(int fd, unsigned& mask) {
  mask = 0;
  for (int k = 0; k < kUses; ++k) {
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = kFirstUse + k;
    fl.l_len = 1;
    if (::fcntl(fd, F_OFD_GETLK, &fl) != 0) return false;
    if (fl.l_type != F_UNLCK) mask |= 1u << k;
  }
  return true;
}

// True when the host path still names the file open as `fd` (a last run removes the lock
// file, and one that opened it before then must open the new one).
bool stillNamed(int fd, const std::string& path) {
  struct stat open {
  }, named{};
  return ::fstat(fd, &open) == 0 && ::stat(path.c_str(), &named) == 0 &&
         open.st_dev == named.st_dev && open.st_ino == named.st_ino;
}

// Opens the lock file at `path` and takes its guard, waiting; -1 with errno set on failure.
int openAndGuard(const std::string& path) {
  for (;;) {
    const int fd = ::open(path.c_str(),
                          O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK, 0666);
    if (fd < 0) return -1;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      ::close(fd);
      errno = EACCES;
      return -1;
    }
    if (!setLock(fd, F_WRLCK, kGuard, 1, true)) {
      const int err = errno;
      ::close(fd);
      errno = err;
      return -1;
    }
    if (stillNamed(fd, path)) return fd;
    ::close(fd);
  }
}

}  // namespace

HostStatus PosixDisk::openFolderLock(std::string_view dosDir, unsigned uses, int& lock,
                                     unsigned& othersUse) {
  othersUse = 0;
  const Resolved dir = resolve(dosDir);
  const std::string path = joinHostPath(dir.hostPath, {std::string(kFolderLockName)});
  if (auto fault = askHook(faultHook_, DiskOp::Lock, path))
    return faultStatus(*fault, ErrnoUse::Other);
  if (!dir.status.ok()) return dir.status;
  if (dosDir.empty() || !dir.exists || !isHostDirectory(dir.hostPath))
    return HostStatus{dosx::kPathNotFound};
  const int fd = openAndGuard(path);
  if (fd < 0) return statusFromErrno(errno, ErrnoUse::Other, true);
  for (int k = 0; k < kUses; ++k) {
    if ((uses & (1u << k)) != 0 && !setLock(fd, F_RDLCK, kFirstUse + k, 1, false)) {
      const int err = errno;
      ::close(fd);
      return statusFromErrno(err, ErrnoUse::Other, true);
    }
  }
  if (!othersHolding(fd, othersUse)) {
    const int err = errno;
    ::close(fd);
    return statusFromErrno(err, ErrnoUse::Other, true);
  }
  lock = 1;
  while (impl_->locks.count(lock) != 0) ++lock;
  impl_->locks[lock] = DiskFolderLock{fd, path, true};
  return {};
}

HostStatus PosixDisk::releaseFolderGuard(int lock) {
  auto it = impl_->locks.find(lock);
  if (it == impl_->locks.end()) return HostStatus{dosx::kInvalidHandle};
  if (!it->second.guardHeld) return {};
  if (!setLock(it->second.fd, F_UNLCK, kGuard, 1, false))
    return statusFromErrno(errno, ErrnoUse::Other, true);
  it->second.guardHeld = false;
  return {};
}

HostStatus PosixDisk::takeFolderGuard(int lock, unsigned& othersUse) {
  othersUse = 0;
  auto it = impl_->locks.find(lock);
  if (it == impl_->locks.end()) return HostStatus{dosx::kInvalidHandle};
  DiskFolderLock& l = it->second;
  if (auto fault = askHook(faultHook_, DiskOp::Lock, l.hostPath))
    return faultStatus(*fault, ErrnoUse::Other);
  if (!l.guardHeld) {
    if (!setLock(l.fd, F_WRLCK, kGuard, 1, true))
      return statusFromErrno(errno, ErrnoUse::Other, true);
    l.guardHeld = true;
  }
  if (!othersHolding(l.fd, othersUse)) return statusFromErrno(errno, ErrnoUse::Other, true);
  return {};
}

HostStatus PosixDisk::closeFolderLock(int lock) {
  auto it = impl_->locks.find(lock);
  if (it == impl_->locks.end()) return HostStatus{dosx::kInvalidHandle};
  const DiskFolderLock l = it->second;
  impl_->locks.erase(it);
  // The file is removed under the guard, so that a run waiting for it sees it gone and opens
  // a new one; a run that holds a use keeps it.
  unsigned others = 0;
  if ((l.guardHeld || setLock(l.fd, F_WRLCK, kGuard, 1, true)) && othersHolding(l.fd, others) &&
      others == 0 && stillNamed(l.fd, l.hostPath)) {
    ::unlink(l.hostPath.c_str());
  }
  ::close(l.fd);
  return {};
}

}  // namespace rm
