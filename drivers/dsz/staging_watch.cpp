// SPDX-License-Identifier: MIT
#include "dsz/staging_watch.h"
#include "dsz/steady_clock.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

namespace dsz {

namespace {

// Seconds between two checks of the filesystem, and that a file may go without growing
// before it is checked when the bytes lrzsz read are not known.
constexpr double kStallSeconds = 1.5;

// Bytes lrzsz may read without its file growing before the filesystem is checked: well above
// what it holds in its own buffer (32 KiB) and the protocol's framing.
constexpr long long kUnwrittenBytes = 256 << 10;

// Bytes the write check writes and syncs.
constexpr std::size_t kProbeBytes = 4096;

// The write check's own file, in a folder that holds no received file.
constexpr char kProbeName[] = "probe";

}  // namespace

int probeWrites(int dirFd) {
  const int fd =
      ::openat(dirFd, kProbeName, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return errno;
  int error = 0;
  const std::string block(kProbeBytes, '\0');
  const ssize_t n = ::write(fd, block.data(), block.size());
  if (n < 0) {
    error = errno;
  } else if (static_cast<std::size_t>(n) < block.size()) {
    error = ENOSPC;
  } else if (::fdatasync(fd) != 0) {
    error = errno;
  }
  ::close(fd);
  ::unlinkat(dirFd, kProbeName, 0);
  return error;
}

StagingWatch::StagingWatch(int inFd, int keepFd, int probeFd, std::vector<WatchedFile> preLinked)
    : inFd_(inFd), keepFd_(keepFd), probeFd_(probeFd), preLinked_(std::move(preLinked)) {
  inotifyFd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (inotifyFd_ < 0) return;
  const std::string path = "/proc/self/fd/" + std::to_string(inFd_);
  // lrzsz creates every file it receives, except a resume's, which it opens where they were
  // linked in: only a resume needs the opens, one more event for every file otherwise.
  const std::uint32_t events = IN_CREATE | IN_ONLYDIR | (preLinked_.empty() ? 0 : IN_OPEN);
  if (::inotify_add_watch(inotifyFd_, path.c_str(), events) < 0 ||
      ::pipe2(wakeFds_, O_CLOEXEC | O_NONBLOCK) != 0) {
    ::close(inotifyFd_);
    inotifyFd_ = -1;
    return;
  }
  lastGrowth_ = lastProbe_ = steadySeconds();
  thread_ = std::thread([this] { run(); });
}

StagingWatch::~StagingWatch() {
  stop();
  if (inotifyFd_ >= 0) ::close(inotifyFd_);
  for (int fd : wakeFds_) {
    if (fd >= 0) ::close(fd);
  }
}

std::string WatchedFile::keptAs() const {
  if (keptIn == kNotKept) return "";
  if (keptIn == kKeptByName) return name;
  return std::to_string(keptIn) + "/" + name;
}

WatchedFiles StagingWatch::stop() {
  if (thread_.joinable()) {
    stopping_ = true;
    [[maybe_unused]] const auto n = ::write(wakeFds_[1], "x", 1);
    thread_.join();
  }
  const std::lock_guard<std::mutex> lock(mutex_);
  return std::move(files_);
}

void StagingWatch::run() {
  // The cancel signals belong to the thread that runs lrzsz.
  sigset_t all;
  sigfillset(&all);
  ::pthread_sigmask(SIG_BLOCK, &all, nullptr);
  // The events are taken in before lrzsz reads the peer's next bytes (catchUp), which is when
  // they must be; the thread itself only looks in a few times a second, so that a batch of
  // many small files does not wake it for each of them.
  while (!stopping_) {
    pollfd wake{wakeFds_[0], POLLIN, 0};
    ::poll(&wake, 1, 250);
    const std::lock_guard<std::mutex> lock(mutex_);
    takeEvents();
    if (!stopping_) checkGrowth();
  }
  const std::lock_guard<std::mutex> lock(mutex_);
  takeEvents();  // what lrzsz did just before it ended
}

void StagingWatch::catchUp() {
  if (!running() || stopping_) return;
  const std::lock_guard<std::mutex> lock(mutex_);
  takeEvents();
}

void StagingWatch::takeEvents() {
  alignas(inotify_event) char buffer[16 * (sizeof(inotify_event) + NAME_MAX + 1)];
  for (;;) {
    const ssize_t n = ::read(inotifyFd_, buffer, sizeof buffer);
    if (n <= 0) return;
    // A read that left room for another event emptied the queue: no second read is needed.
    const bool emptied =
        static_cast<std::size_t>(n) + sizeof(inotify_event) + NAME_MAX + 1 <= sizeof buffer;
    for (ssize_t at = 0; at < n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      if (event->len == 0 || (event->mask & IN_ISDIR) != 0) continue;
      began(event->name);
    }
    if (emptied) return;
  }
}

void StagingWatch::began(const std::string& name) {
  // A resume's files stay where they were linked in: they are looked at before anything moves.
  if (!preLinked_.empty() && beganPreLinked(name)) return;
  WatchedFile file{name, WatchedFile::kNotKept, false, 0, 0};
  // Moved out at once, the file is kept whatever lrzsz does with its name, and the name is
  // free again: a second file of that name in the batch is created afresh under it, instead
  // of lrzsz giving it NAME.0, which is over the limit for a name of 254 or 255 bytes. It keeps
  // its name there too, for a later dsz when this one is killed outright. One rename moves it
  // (lrzsz goes on writing through its open file); only lrzsz writes in its folder, and it
  // begins no other file before it is given the peer's next bytes, so what moved is the file
  // this event names.
  file.keptIn = keep(name);
  struct stat st {};
  if (file.keptIn != WatchedFile::kNotKept) {
    if (::fstatat(keepFd_, file.keptAs().c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return;
    if (!S_ISREG(st.st_mode)) return;  // not a file: left for the end to clear away
  } else {
    // Gone already (the second event of a file moved out), or it could not be moved: then it
    // is taken where it is, once.
    if (::fstatat(inFd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
      return;
    if (!known_.insert({st.st_dev, st.st_ino}).second) return;  // already known
  }
  lastSize_ = -1;
  file.dev = st.st_dev;
  file.ino = st.st_ino;
  files_.push_back(std::move(file));
}

bool StagingWatch::beganPreLinked(const std::string& name) {
  struct stat st {};
  if (::fstatat(inFd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
    return true;                                               // nothing to take
  if (known_.count({st.st_dev, st.st_ino}) != 0) return true;  // already known
  for (const WatchedFile& f : preLinked_) {
    if (f.dev == st.st_dev && f.ino == st.st_ino) {
      lastSize_ = -1;
      files_.push_back(f);
      known_.insert({st.st_dev, st.st_ino});
      return true;
    }
  }
  return false;
}

std::uint32_t StagingWatch::keep(const std::string& name) {
  // Under its own name; where a file of that name is kept already (the same name twice in a
  // batch), in a numbered folder of its own. Nothing in the keep folder is ever replaced.
  if (::renameat2(inFd_, name.c_str(), keepFd_, name.c_str(), RENAME_NOREPLACE) == 0)
    return WatchedFile::kKeptByName;
  if (errno != EEXIST) return WatchedFile::kNotKept;
  for (;;) {
    const std::uint32_t number = ++nextKeep_;
    const std::string folder = std::to_string(number);
    if (::mkdirat(keepFd_, folder.c_str(), 0700) != 0) {
      if (errno == EEXIST) continue;  // a kept file's name
      return WatchedFile::kNotKept;
    }
    const std::string kept = folder + "/" + name;
    return ::renameat2(inFd_, name.c_str(), keepFd_, kept.c_str(), RENAME_NOREPLACE) == 0
               ? number
               : WatchedFile::kNotKept;
  }
}

void StagingWatch::checkGrowth() {
  if (files_.empty() || writeError_ != 0) return;
  const WatchedFile& current = files_.back();
  struct stat st {};
  const bool seen =
      current.keptIn != WatchedFile::kNotKept
          ? ::fstatat(keepFd_, current.keptAs().c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0
          : ::fstatat(inFd_, current.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
  if (!seen) return;
  const double t = steadySeconds();
  const long long read = bytesRead_;
  currentBytes_ = st.st_size;
  if (st.st_size != lastSize_ || (readAtGrowth_ < 0 && read >= 0)) {
    lastSize_ = st.st_size;
    lastGrowth_ = t;
    readAtGrowth_ = read;
    return;
  }
  const bool stalled =
      read >= 0 ? read - readAtGrowth_ > kUnwrittenBytes : t - lastGrowth_ >= kStallSeconds;
  if (!stalled || t - lastProbe_ < kStallSeconds) return;
  lastProbe_ = t;
  if (const int error = probeWrites(probeFd_); error != 0) writeError_ = error;
}

}  // namespace dsz
