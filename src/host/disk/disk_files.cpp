// SPDX-License-Identifier: MIT
// The file calls of the POSIX disk: open, create, read, write, close, file time, delete,
// attributes and execute bits, by DOS handle.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "host/disk/disk.h"
#include "host/disk/disk_impl.h"

namespace rm {

namespace {

// Opens a host file without blocking on anything that is not a regular file, then makes the
// descriptor blocking again. -1 with errno set on failure.
int openHostFile(const std::string& path, int flags, mode_t mode = 0) {
  // O_NONBLOCK keeps the open from waiting, as a FIFO without a peer would make it do. O_NOCTTY
  // keeps a terminal from becoming the controlling one, and O_CLOEXEC keeps the descriptor out of
  // programs that are run later.
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, mode);
  if (fd < 0) return -1;
  // Only the open itself needed the flag. The other status flags are kept, and a failure here does
  // not fail the open.
  const int fl = ::fcntl(fd, F_GETFL);
  if (fl >= 0) ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
  return fd;
}

}  // namespace

HostStatus PosixDisk::open(std::string_view dosPath, int mode, int& handle) {
  const Resolved r = resolve(dosPath);
  // The hook is asked before the resolve status is looked at, so a fault can also replace the
  // answer for a path that does not resolve.
  if (auto fault = askHook(faultHook_, DiskOp::Open, r.hostPath))
    return faultStatus(*fault, ErrnoUse::Other);
  if (!r.status.ok()) return r.status;
  // The mode indexes kFlags below, so anything outside 0 to 2 has to be turned away first.
  if (mode < 0 || mode > 2) return HostStatus{dosx::kInvalidAccessCode};
  if (!r.exists) return HostStatus{dosx::kFileNotFound};
  struct stat st {};
  // The type is checked by path first, so that a device or FIFO is refused without being opened at
  // all.
  if (::stat(r.hostPath.c_str(), &st) != 0) return statusFromErrno(errno, ErrnoUse::Other, true);
  if (S_ISDIR(st.st_mode)) return HostStatus{dosx::kAccessDenied};
  if (!S_ISREG(st.st_mode)) return HostStatus{dosx::kFileNotFound};
  // Read-only is DOS's attribute, refused whoever runs the program.
  if (mode != 0 && (st.st_mode & S_IWUSR) == 0) return HostStatus{dosx::kAccessDenied};
  static constexpr int kFlags[] = {O_RDONLY, O_WRONLY, O_RDWR};
  const int fd = openHostFile(r.hostPath, kFlags[mode]);
  if (fd < 0) return statusFromErrno(errno, ErrnoUse::Other, true);
  // The name may have come to mean something else between the stat and the open, so the type is
  // checked again on the descriptor itself.
  struct stat opened {};
  if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
    ::close(fd);
    return HostStatus{dosx::kFileNotFound};
  }
  // The path is kept with the descriptor because later calls on the handle pass it to the fault
  // hook.
  handle = impl_->addHandle(fd, r.hostPath);
  return {};
}

HostStatus PosixDisk::create(std::string_view dosPath, int& handle) {
  const Resolved r = resolve(dosPath);
  if (auto fault = askHook(faultHook_, DiskOp::Create, r.hostPath))
    return faultStatus(*fault, ErrnoUse::Other);
  if (!r.status.ok()) return r.status;
  if (r.exists) {
    // Only a writable regular file may be created over.
    struct stat st {};
    // A broken link also ends here: the lookup finds the link itself, but stat, which follows it,
    // fails.
    if (::stat(r.hostPath.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
        (st.st_mode & S_IWUSR) == 0) {
      return HostStatus{dosx::kAccessDenied};
    }
  } else if (hasWildcards(baseName(r.hostPath))) {
    // The host would accept "*" or "?" in a file name, so a new name holding wildcards is refused
    // here.
    return HostStatus{dosx::kPathNotFound};
  }
  // The handle can be both read and written. The process umask may take bits away from 0644 when
  // the file is new; an existing file keeps its mode.
  const int fd = openHostFile(r.hostPath, O_RDWR | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return statusFromErrno(errno, ErrnoUse::Other, true);
  handle = impl_->addHandle(fd, r.hostPath);
  return {};
}

// Reads until `count` bytes are in or the file ends, so ok with `got` below `count` means end of
// file. After an error, `got` still tells how many bytes arrived before it.
HostStatus PosixDisk::read(int handle, char* buffer, std::size_t count, std::size_t& got) {
  got = 0;
  DiskOpenFile* f = impl_->file(handle);
  if (!f) return HostStatus{dosx::kInvalidHandle};
  if (auto fault = askHook(faultHook_, DiskOp::Read, f->hostPath))
    return faultStatus(*fault, ErrnoUse::Read);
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
  DiskOpenFile* f = impl_->file(handle);
  if (!f) return HostStatus{dosx::kInvalidHandle};
  if (auto fault = askHook(faultHook_, DiskOp::Write, f->hostPath)) {
    // An injected disk-full errno answers ok with nothing stored. A device failure in the same
    // fault takes precedence, as in faultStatus.
    if (fault->device < 0 && isDiskFullErrno(fault->err)) return {};
    return faultStatus(*fault, ErrnoUse::Write);
  }
  while (put < count) {
    // The host may take part of a request. With 1000 bytes asked, 600 taken and then ENOSPC, the
    // call answers ok with `put` at 600.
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
  DiskOpenFile* f = impl_->file(handle);
  if (!f) return HostStatus{dosx::kInvalidHandle};
  // A copy is taken because erasing the entry leaves `f` dangling, while the descriptor and path
  // are still needed.
  const DiskOpenFile closing = *f;
  impl_->files.erase(handle);
  auto fault = askHook(faultHook_, DiskOp::Close, closing.hostPath);
  const int rc = ::close(closing.fd);
  if (fault) return faultStatus(*fault, ErrnoUse::Write);
  // After EINTR, Linux has already released the descriptor, so this counts as closed and is not
  // retried. Other errors map as write errors, since a host may report a delayed write only at
  // close.
  if (rc != 0 && errno != EINTR) return statusFromErrno(errno, ErrnoUse::Write, true);
  return {};
}

HostStatus PosixDisk::getFileTime(int handle, std::timespec& mtime) {
  DiskOpenFile* f = impl_->file(handle);
  if (!f) return HostStatus{dosx::kInvalidHandle};
  if (auto fault = askHook(faultHook_, DiskOp::GetFileTime, f->hostPath))
    return faultStatus(*fault, ErrnoUse::Other);
  struct stat st {};
  if (::fstat(f->fd, &st) != 0) return statusFromErrno(errno, ErrnoUse::Other, true);
  mtime = st.st_mtim;
  return {};
}

HostStatus PosixDisk::setFileTime(int handle, const std::timespec& mtime) {
  DiskOpenFile* f = impl_->file(handle);
  if (!f) return HostStatus{dosx::kInvalidHandle};
  if (auto fault = askHook(faultHook_, DiskOp::SetFileTime, f->hostPath))
    return faultStatus(*fault, ErrnoUse::Other);
  // UTIME_OMIT leaves the access time as it is; only the modification time is set.
  const std::timespec times[2] = {{0, UTIME_OMIT}, mtime};
  if (::futimens(f->fd, times) != 0) return statusFromErrno(errno, ErrnoUse::Other, true);
  return {};
}

HostStatus PosixDisk::remove(std::string_view dosPath) {
  const Resolved r = resolve(dosPath);
  if (auto fault = askHook(faultHook_, DiskOp::Delete, r.hostPath))
    return faultStatus(*fault, ErrnoUse::Other);
  if (!r.status.ok()) return r.status;
  if (!r.exists) return HostStatus{dosx::kFileNotFound};
  struct stat st {};
  if (::stat(r.hostPath.c_str(), &st) != 0) return HostStatus{dosx::kFileNotFound};
  if (S_ISDIR(st.st_mode)) return HostStatus{dosx::kAccessDenied};
  if (!S_ISREG(st.st_mode)) return HostStatus{dosx::kFileNotFound};
  // unlink asks for write permission on the directory, not on the file, so the read-only rule must
  // be enforced here.
  if ((st.st_mode & S_IWUSR) == 0) return HostStatus{dosx::kAccessDenied};
  if (::unlink(r.hostPath.c_str()) != 0) return statusFromErrno(errno, ErrnoUse::Other, true);
  return {};
}

HostStatus PosixDisk::renameIntoPlace(std::string_view fromDosPath, std::string_view toDosPath) {
  // Both paths are resolved together, so one reading of a shared folder can serve both.
  const std::vector<Resolved> r = resolveAll({std::string(fromDosPath), std::string(toDosPath)});
  const Resolved& from = r[0];
  const Resolved& to = r[1];
  if (auto fault = askHook(faultHook_, DiskOp::Rename, to.hostPath))
    return faultStatus(*fault, ErrnoUse::Other);
  if (!from.status.ok()) return from.status;
  if (!to.status.ok()) return to.status;
  struct stat st {};
  if (!from.exists || ::stat(from.hostPath.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
    return HostStatus{dosx::kFileNotFound};
  if (to.exists) {
    // `st` is reused for the target here; the source's status is no longer needed.
    if (::stat(to.hostPath.c_str(), &st) == 0 &&
        (S_ISDIR(st.st_mode) || (st.st_mode & S_IWUSR) == 0)) {
      return HostStatus{dosx::kAccessDenied};
    }
  } else if (hasWildcards(baseName(to.hostPath))) {
    return HostStatus{dosx::kPathNotFound};
  }
  // Within one file system, rename swaps the name in a single step. Across two it fails with
  // EXDEV, which maps to kNotSameDevice.
  if (::rename(from.hostPath.c_str(), to.hostPath.c_str()) != 0)
    return statusFromErrno(errno, ErrnoUse::Other, true);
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
  // The hidden bit comes from the leading dot of the host name, so the resolved name is passed
  // rather than the DOS spelling.
  attr = attributesOf(st, baseName(r.hostPath));
  return {};
}

HostStatus PosixDisk::copyPermissions(int fromHandle, int toHandle) {
  DiskOpenFile* from = impl_->file(fromHandle);
  DiskOpenFile* to = impl_->file(toHandle);
  if (!from || !to) return HostStatus{dosx::kInvalidHandle};
  struct stat src {
  }, dst{};
  if (::fstat(from->fd, &src) != 0 || ::fstat(to->fd, &dst) != 0) {
    return statusFromErrno(errno, ErrnoUse::Other, true);
  }
  constexpr mode_t kExecute = S_IXUSR | S_IXGRP | S_IXOTH;
  // The mask 07777 drops the file type bits. With a source of 0755 and a target of 0640, the
  // target keeps 0640 and gains 0111, giving 0751. Execute bits the source lacks are cleared.
  const mode_t mode = (dst.st_mode & 07777 & ~kExecute) | (src.st_mode & kExecute);
  if (::fchmod(to->fd, mode) != 0) return statusFromErrno(errno, ErrnoUse::Other, true);
  return {};
}

}  // namespace rm
