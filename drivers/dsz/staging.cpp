// SPDX-License-Identifier: MIT
#include "dsz/staging.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <random>
#include <set>
#include <utility>

#include "dsz/staging_watch.h"

namespace dsz {

namespace {

// Names lrzsz gives a file it creates: owner-only until it completes the file and gives it
// the sender's permissions.
constexpr mode_t kUnfinishedMode = 0600;

// Most names tried after the wanted one: NAME.0 to NAME.999, as lrzsz tries.
constexpr int kMaxAlternatives = 1000;

// The names in a folder, "." and ".." left out.
std::vector<std::string> namesIn(int dirFd) {
  std::vector<std::string> names;
  const int fd = ::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return names;
  DIR* d = ::fdopendir(fd);
  if (d == nullptr) {
    ::close(fd);
    return names;
  }
  while (const dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(d);
  return names;
}

// Removes a folder's contents without following any link; the folder itself stays.
void emptyFolder(int dirFd) {
  for (const std::string& name : namesIn(dirFd)) {
    struct stat st {};
    if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      const int sub =
          ::openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (sub >= 0) {
        emptyFolder(sub);
        ::close(sub);
      }
      ::unlinkat(dirFd, name.c_str(), AT_REMOVEDIR);
    } else {
      ::unlinkat(dirFd, name.c_str(), 0);
    }
  }
}

// The last part of a name lrzsz wrote, which may lead through folders it made.
std::string lastPart(const std::string& name) {
  const auto slash = name.rfind('/');
  return slash == std::string::npos ? name : name.substr(slash + 1);
}

// Closes a descriptor that may be open.
void closeFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// A regular file found in the folder lrzsz wrote in that the watch did not see begin.
struct LooseFile {
  int dirFd;         // the folder it is in (owned)
  std::string name;  // its name there
  std::string path;  // relative to the folder lrzsz wrote in
};

// Every regular file under `dirFd` whose inode is not in `known`, folders searched without
// following links.
void findLoose(int dirFd, const std::string& prefix, const std::set<std::pair<dev_t, ino_t>>& known,
               std::vector<LooseFile>& found) {
  for (const std::string& name : namesIn(dirFd)) {
    struct stat st {};
    if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      const int sub =
          ::openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (sub >= 0) {
        findLoose(sub, prefix + name + "/", known, found);
        ::close(sub);
      }
    } else if (S_ISREG(st.st_mode) && known.count({st.st_dev, st.st_ino}) == 0) {
      const int keep = ::dup(dirFd);
      if (keep >= 0) found.push_back(LooseFile{keep, name, prefix + name});
    }
  }
}

// Seconds on the monotonic clock.
double monotonicSeconds() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// The bytes a process has read so far ("rchar" of its I/O counts); none when not known.
std::optional<unsigned long long> bytesRead(pid_t pid) {
  std::FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/io").c_str(), "r");
  if (f == nullptr) return std::nullopt;
  std::optional<unsigned long long> n;
  char key[32];
  unsigned long long value = 0;
  while (std::fscanf(f, "%31s %llu", key, &value) == 2) {
    if (std::strcmp(key, "rchar:") == 0) {
      n = value;
      break;
    }
  }
  std::fclose(f);
  return n;
}

}  // namespace

std::string writeErrorText(int error) {
  if (error == ENOSPC) return "Disk full";
  return std::strerror(error);
}

std::string placeWithoutReplacing(int fromFd, const std::string& name, int toFd,
                                  const std::string& wanted) {
  for (int i = -1; i < kMaxAlternatives; ++i) {
    // A name at the length limit makes room for its number.
    const std::string suffix = i < 0 ? "" : "." + std::to_string(i);
    const std::string target = wanted.substr(0, NAME_MAX - suffix.size()) + suffix;
    if (::renameat2(fromFd, name.c_str(), toFd, target.c_str(), RENAME_NOREPLACE) == 0)
      return target;
    if (errno == EEXIST) continue;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return "";
    // No such rename on this filesystem: a new link never replaces an entry either.
    if (::linkat(fromFd, name.c_str(), toFd, target.c_str(), 0) == 0) {
      ::unlinkat(fromFd, name.c_str(), 0);
      return target;
    }
    if (errno == EEXIST) continue;
    if (errno != EPERM && errno != ENOTSUP) return "";
    // Nor links (FAT): the name is looked at first, then the file moved.
    struct stat st {};
    if (::fstatat(toFd, target.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) continue;
    if (errno != ENOENT) return "";
    if (::renameat(fromFd, name.c_str(), toFd, target.c_str()) == 0) return target;
    return "";
  }
  errno = EEXIST;
  return "";
}

ReceiveStaging::ReceiveStaging() = default;

ReceiveStaging::~ReceiveStaging() {
  if (stagingFd_ >= 0 && !finished_) finish(ReceiveEnd{1, true, false, true});
  closeFd(inFd_);
  closeFd(keepFd_);
  closeFd(stagingFd_);
  closeFd(receiveFd_);
}

bool ReceiveStaging::open(const std::string& receiveDir, bool resume, std::string& why) {
  receiveDir_ = receiveDir;
  receiveFd_ = ::open(receiveDir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (receiveFd_ < 0) {
    why = receiveDir + ": " + (errno == ELOOP ? std::string("is a link") : std::strerror(errno));
    return false;
  }
  const mode_t mask = ::umask(0);
  ::umask(mask);
  fileMode_ = 0666 & ~mask;
  recoverLeftovers();

  // The folder is made without search permission, which no leftover has, and is given it only
  // once it is locked: another dsz picking up leftovers never takes a folder being made.
  static constexpr char kNameChars[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device random;
  std::uniform_int_distribution<std::size_t> pick(0, sizeof kNameChars - 2);
  for (int tries = 0;; ++tries) {
    stagingName_ = ".dsz-";
    for (int i = 0; i < 6; ++i) stagingName_ += kNameChars[pick(random)];
    if (::mkdirat(receiveFd_, stagingName_.c_str(), 0600) == 0) break;
    if (errno != EEXIST || tries == 100) {
      why = receiveDir + ": " + std::strerror(errno);
      stagingName_.clear();
      return false;
    }
  }
  stagingFd_ =
      ::openat(receiveFd_, stagingName_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (stagingFd_ < 0 || ::flock(stagingFd_, LOCK_EX | LOCK_NB) != 0 ||
      ::fchmod(stagingFd_, 0700) != 0 || ::mkdirat(stagingFd_, "in", 0700) != 0 ||
      ::mkdirat(stagingFd_, "keep", 0700) != 0 ||
      (inFd_ = ::openat(stagingFd_, "in", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)) < 0 ||
      (keepFd_ = ::openat(stagingFd_, "keep", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)) <
          0) {
    why = receiveDir + ": " + std::strerror(errno);
    finish(ReceiveEnd{});
    return false;
  }
  if (resume) {
    // What a recovery may continue: regular files with no other link, by their own names.
    // No received file is executable, so an executable one (an installed program) is not a
    // partial download and is never appended to.
    for (const std::string& name : namesIn(receiveFd_)) {
      struct stat st {};
      if (::fstatat(receiveFd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
          !S_ISREG(st.st_mode) || st.st_nlink != 1 || (st.st_mode & 0111) != 0) {
        continue;
      }
      if (::linkat(receiveFd_, name.c_str(), inFd_, name.c_str(), 0) != 0) continue;
      struct stat linked {};
      if (::fstatat(inFd_, name.c_str(), &linked, AT_SYMLINK_NOFOLLOW) != 0 ||
          linked.st_ino != st.st_ino || linked.st_dev != st.st_dev || linked.st_nlink != 2) {
        ::unlinkat(inFd_, name.c_str(), 0);  // changed in between: left out
        continue;
      }
      preLinked_.push_back(WatchedFile{name, "", true, st.st_dev, st.st_ino});
    }
  }
  return true;
}

void ReceiveStaging::recoverLeftovers() {
  for (const std::string& name : namesIn(receiveFd_)) {
    struct stat st {};
    // One still being made has no search permission yet (see open).
    if (name.size() != std::strlen(".dsz-XXXXXX") || name.rfind(".dsz-", 0) != 0 ||
        ::fstatat(receiveFd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISDIR(st.st_mode) || (st.st_mode & 07777) != 0700 || st.st_uid != ::geteuid()) {
      continue;
    }
    const int fd =
        ::openat(receiveFd_, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) continue;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {  // another dsz receives into it now
      ::close(fd);
      continue;
    }
    ReceiveStaging earlier;
    const int receiveFd = ::dup(receiveFd_);
    if (receiveFd < 0) {
      ::close(fd);
      continue;
    }
    earlier.adopt(receiveFd, receiveDir_, name, fd, fileMode_);
    earlier.finish(ReceiveEnd{1, true, false, false});
  }
}

void ReceiveStaging::adopt(int receiveFd, const std::string& receiveDir, const std::string& name,
                           int stagingFd, mode_t fileMode) {
  receiveFd_ = receiveFd;
  receiveDir_ = receiveDir;
  stagingName_ = name;
  stagingFd_ = stagingFd;
  fileMode_ = fileMode;
  inFd_ = ::openat(stagingFd_, "in", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  keepFd_ = ::openat(stagingFd_, "keep", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

std::string ReceiveStaging::lrzszDirectory() const {
  return receiveDir_ + "/" + stagingName_ + "/in";
}

void ReceiveStaging::startWatching() {
  watch_ = std::make_unique<StagingWatch>(inFd_, keepFd_, preLinked_);
}

int ReceiveStaging::writeError() const { return watch_ ? watch_->writeError() : 0; }

bool ReceiveStaging::shouldStop(pid_t pid, double silenceSeconds) {
  if (writeError() != 0) return true;
  // lrzsz reads nothing but the line during a receive: the bytes it has read are the line's.
  // Where the count cannot be read, silence is never assumed.
  const double t = monotonicSeconds();
  const std::optional<unsigned long long> read = bytesRead(pid);
  if (!read) return false;
  if (watch_) watch_->noteBytesRead(*read);
  if (lastReadAt_ == 0 || *read != lastRead_) {
    lastRead_ = *read;
    lastReadAt_ = t;
    return false;
  }
  if (t - lastReadAt_ < silenceSeconds) return false;
  silent_ = true;
  return true;
}

std::vector<FileResult> ReceiveStaging::finish(const ReceiveEnd& end) {
  std::vector<FileResult> results;
  if (finished_) return results;
  finished_ = true;
  if (stagingFd_ < 0) {
    if (!stagingName_.empty()) ::unlinkat(receiveFd_, stagingName_.c_str(), AT_REMOVEDIR);
    return results;
  }
  const int writeError = this->writeError();
  std::vector<WatchedFile> files = watch_ ? watch_->stop() : std::vector<WatchedFile>{};
  const bool allComplete = end.exitCode == 0 && !end.killed && writeError == 0;

  bool unplaced = false;  // a file could not be put in place: the staging folder stays

  // What became of a file that did not complete.
  const auto brokenOff = [&](FileResult& r) {
    if (writeError != 0) {
      r.outcome = FileOutcome::failed;
      r.error = writeErrorText(writeError);
    } else if (end.lineHungUp) {
      r.outcome = FileOutcome::lineLost;
      r.error = "Line lost";
    } else if (silent_) {
      r.outcome = FileOutcome::lineLost;
      r.error = "Peer silent";
    } else {
      r.outcome = FileOutcome::incomplete;
    }
  };

  // Puts one file in place; `fromFd`/`from` hold it, `unfinished` says whether it broke off.
  const auto place = [&](int fromFd, const std::string& from, const std::string& offered,
                         bool unfinished, bool preLinked) {
    FileResult r;
    r.dosName = lastPart(offered);
    const int fd = ::openat(fromFd, from.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      if (fd >= 0) ::close(fd);
      brokenOff(r);
      results.push_back(r);
      return;
    }
    r.bytes = static_cast<std::uint64_t>(st.st_size);
    if (unfinished) {
      brokenOff(r);
    } else {
      r.outcome = FileOutcome::complete;
    }
    if (unfinished && st.st_size == 0 && !preLinked) {
      // Nothing arrived: there is nothing to keep or to resume.
      ::close(fd);
      results.push_back(r);
      return;
    }
    struct stat there {};
    if (::fstatat(receiveFd_, r.dosName.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 &&
        there.st_dev == st.st_dev && there.st_ino == st.st_ino) {
      // A resume's file, already in place: it only loses its second link, and takes a
      // received file's permissions when lrzsz wrote to it.
      if (preLinked) ::fchmod(fd, fileMode_);
      ::close(fd);
      r.hostPath = receiveDir_ + "/" + r.dosName;
      ::unlinkat(fromFd, from.c_str(), 0);
    } else {
      ::fchmod(fd, fileMode_);
      ::close(fd);
      const std::string stored = placeWithoutReplacing(fromFd, from, receiveFd_, r.dosName);
      if (stored.empty()) {
        r.outcome = FileOutcome::failed;
        r.error = std::strerror(errno);
        unplaced = true;
      } else {
        r.hostPath = receiveDir_ + "/" + stored;
        if (stored != r.dosName) {
          r.storedAs = stored;
          if (r.outcome == FileOutcome::complete) r.outcome = FileOutcome::storedAside;
        }
      }
    }
    results.push_back(r);
  };

  std::set<std::pair<dev_t, ino_t>> known;
  for (const WatchedFile& f : files) known.insert({f.dev, f.ino});
  // A resume's files that lrzsz never touched only lose their second link.
  for (const WatchedFile& f : preLinked_) {
    struct stat st {};
    if (known.count({f.dev, f.ino}) == 0 &&
        ::fstatat(inFd_, f.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_dev == f.dev &&
        st.st_ino == f.ino) {
      ::unlinkat(inFd_, f.name.c_str(), 0);
    }
    known.insert({f.dev, f.ino});
  }
  for (std::size_t i = 0; i < files.size(); ++i) {
    const WatchedFile& f = files[i];
    struct stat st {};
    const bool stillIn = ::fstatat(inFd_, f.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                         st.st_dev == f.dev && st.st_ino == f.ino;
    struct stat kept {};
    const bool haveKept =
        !f.keptAs.empty() && ::fstatat(keepFd_, f.keptAs.c_str(), &kept, AT_SYMLINK_NOFOLLOW) == 0;
    const mode_t mode = (haveKept ? kept.st_mode : st.st_mode) & 07777;
    // Every file but the last was completed before lrzsz began the next. The last is judged
    // by how lrzsz ended: one it created and completed has the sender's permissions instead
    // of the owner-only ones it began with (lrzsz deletes the current file on any error of
    // its own, a completed one too when the error falls between files); an existing file it
    // resumed tells nothing.
    bool unfinished = false;
    if (!allComplete && i + 1 == files.size()) {
      unfinished = end.killed || writeError != 0 || f.preLinked || mode == kUnfinishedMode;
    }
    if (haveKept) {
      place(keepFd_, f.keptAs, f.name, unfinished, false);
      if (stillIn) ::unlinkat(inFd_, f.name.c_str(), 0);
    } else if (stillIn) {
      place(inFd_, f.name, f.name, unfinished, f.preLinked);
    } else {
      FileResult r;
      r.dosName = lastPart(f.name);
      brokenOff(r);
      results.push_back(r);
    }
  }
  // Files the watch missed (in folders lrzsz made, or events lost): complete when lrzsz
  // completed the receive, else by their permissions.
  std::vector<LooseFile> loose;
  findLoose(inFd_, "", known, loose);
  for (LooseFile& f : loose) {
    struct stat st {};
    const bool seen = ::fstatat(f.dirFd, f.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    if (seen) known.insert({st.st_dev, st.st_ino});
    const bool unfinished = !allComplete && (!seen || (st.st_mode & 07777) == kUnfinishedMode);
    place(f.dirFd, f.name, f.path, unfinished, false);
    ::close(f.dirFd);
  }

  // Second links of files the watch knew nothing of: what a killed dsz had kept.
  for (const std::string& folder : namesIn(keepFd_)) {
    const int sub =
        ::openat(keepFd_, folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (sub < 0) continue;
    for (const std::string& name : namesIn(sub)) {
      struct stat st {};
      if (::fstatat(sub, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
          known.count({st.st_dev, st.st_ino}) != 0) {
        continue;
      }
      known.insert({st.st_dev, st.st_ino});
      place(sub, name, name, !allComplete && (st.st_mode & 07777) == kUnfinishedMode, false);
    }
    ::close(sub);
  }

  // A file that could not be put in place stays in the staging folder, for the next receive
  // into this folder to put in place.
  if (!unplaced) emptyFolder(stagingFd_);
  closeFd(inFd_);
  closeFd(keepFd_);
  closeFd(stagingFd_);
  if (!unplaced) ::unlinkat(receiveFd_, stagingName_.c_str(), AT_REMOVEDIR);
  return results;
}

}  // namespace dsz
