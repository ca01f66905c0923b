// SPDX-License-Identifier: MIT
#include "host/line_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "host/process_info.h"

namespace rm {

namespace {

// How often a stale lock file is replaced before giving up: another program may be
// replacing it at the same moment.
constexpr int kLockAttempts = 5;

// Writes a file of its own beside the lock, holding this process's id as the convention has
// it; "" with `why` set when it cannot.
std::string writeLockTemplate(const std::string& folder, pid_t self, std::string& why) {
  const std::string temp = folder + "/LTMP." + std::to_string(self);
  ::unlink(temp.c_str());  // a leftover of an earlier process of the same id
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) {
    why = "no lock file in " + folder + ": " + std::strerror(errno);
    return "";
  }
  char text[16];
  std::snprintf(text, sizeof text, "%10ld\n", static_cast<long>(self));
  // Eleven bytes to a new file go in one write. Readable by every program that checks the
  // lock, whatever the umask.
  ssize_t n;
  while ((n = ::write(fd, text, std::strlen(text))) < 0 && errno == EINTR) {
  }
  const bool written = n == static_cast<ssize_t>(std::strlen(text)) && ::fchmod(fd, 0644) == 0;
  const int err = errno;
  ::close(fd);
  if (!written) {
    ::unlink(temp.c_str());
    why = "no lock file in " + folder + ": " + std::strerror(err);
    return "";
  }
  return temp;
}

bool sameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

LineLock LineLock::take(const std::string& device, const HolderRules& rules) {
  LineLock lock;
  lock.owner_ = ::getpid();
  if (!isTerminalDevice(device)) {
    lock.taken_ = true;
    return lock;
  }
  lock.heldBy_ = findLineHolder(device, rules);
  if (lock.heldBy_) return lock;
  if (!lock.makeLockFile(device, rules)) return lock;
  if (!lock.takeFlock(device, rules)) {
    lock.release();
    return lock;
  }
  lock.taken_ = true;
  return lock;
}

bool LineLock::makeLockFile(const std::string& device, const HolderRules& rules) {
  const std::string path = uucpLockPath(device);
  if (path.empty()) {
    note_ = "no lock file: neither /run/lock nor /var/lock is a folder";
    return true;
  }
  const std::string folder = path.substr(0, path.rfind('/'));
  const std::string temp = writeLockTemplate(folder, owner_, note_);
  if (temp.empty()) return true;
  bool free = true;
  // A hard link is made whole or not at all: no other program ever reads a lock half written.
  for (int attempt = 0; attempt < kLockAttempts; ++attempt) {
    if (::link(temp.c_str(), path.c_str()) == 0) {
      lockFile_ = path;
      break;
    }
    if (errno != EEXIST) {
      note_ = "no lock file " + path + ": " + std::strerror(errno);
      break;
    }
    struct stat before {};
    if (::lstat(path.c_str(), &before) != 0) continue;  // removed meanwhile: try again
    const pid_t pid = readLockFile(path);
    if (pid == owner_) {
      lockFile_ = path;  // left by an earlier process of the same id: ours now
      break;
    }
    if (processAlive(pid)) {
      if (!leftOutHolder(pid, rules)) {
        heldBy_ = lineHolderOf(pid, LineHolder::How::lockFile, path);
        free = false;
      }
      break;  // the program that handed the line on keeps its own lock
    }
    // Stale: its process is gone. Removed only if it is still the file just read.
    struct stat now {};
    if (::lstat(path.c_str(), &now) == 0 && sameFile(before, now)) ::unlink(path.c_str());
  }
  ::unlink(temp.c_str());
  return free;
}

bool LineLock::takeFlock(const std::string& device, const HolderRules& rules) {
  const int fd = ::open(device.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    note_ += (note_.empty() ? "" : "; ") + std::string("no flock: ") + std::strerror(errno);
    return true;
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
    flockFd_ = fd;
    return true;
  }
  const int err = errno;
  if (err != EWOULDBLOCK) {
    ::close(fd);
    note_ += (note_.empty() ? "" : "; ") + std::string("no flock: ") + std::strerror(err);
    return true;
  }
  // Held by a program the rules leave out, by one that came since the search, or for an
  // instant by another program's search (see findLineHolder), which has let it go again.
  heldBy_ = findLineHolder(device, rules);
  if (!heldBy_ && ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
    flockFd_ = fd;
    return true;
  }
  ::close(fd);
  return !heldBy_;
}

void LineLock::release() {
  if (!lockFile_.empty() && readLockFile(lockFile_) == owner_) ::unlink(lockFile_.c_str());
  lockFile_.clear();
  if (flockFd_ >= 0) ::close(flockFd_);
  flockFd_ = -1;
  taken_ = false;
}

LineLock::~LineLock() {
  // Only the process that took the lock gives it up, never a child that inherited the object.
  if (owner_ == ::getpid()) release();
}

LineLock::LineLock(LineLock&& other) noexcept { *this = std::move(other); }

LineLock& LineLock::operator=(LineLock&& other) noexcept {
  if (this == &other) return *this;
  if (owner_ == ::getpid()) release();
  taken_ = std::exchange(other.taken_, false);
  heldBy_ = std::exchange(other.heldBy_, std::nullopt);
  lockFile_ = std::exchange(other.lockFile_, "");
  note_ = std::exchange(other.note_, "");
  owner_ = std::exchange(other.owner_, 0);
  flockFd_ = std::exchange(other.flockFd_, -1);
  return *this;
}

}  // namespace rm
