// SPDX-License-Identifier: MIT
#include "dsz/staging.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <utility>

#include "dsz/received_file.h"
#include "dsz/staging_watch.h"
#include "dsz/steady_clock.h"

namespace dsz {

namespace {

// Most names tried after the wanted one: NAME.0 to NAME.999, as lrzsz tries, then on, so that
// a received file always finds a free name.
constexpr int kMaxAlternatives = 100000;

// Opens the folder `name` in `dirFd` without following a link; -1 when it cannot.
int openFolderAt(int dirFd, const std::string& name) {
  return ::openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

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
    if (!S_ISDIR(st.st_mode)) {
      ::unlinkat(dirFd, name.c_str(), 0);
      continue;
    }
    if (const int sub = openFolderAt(dirFd, name); sub >= 0) {
      emptyFolder(sub);
      ::close(sub);
    }
    ::unlinkat(dirFd, name.c_str(), AT_REMOVEDIR);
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

// A set of inodes that a batch's many files are added to at once: those kept sorted in a
// vector (a sixth of a tree's memory), the few added one by one in a tree beside them.
class InodeSet {
 public:
  void addAll(const WatchedFiles& files) {
    many_.reserve(many_.size() + files.size());
    for (const WatchedFile& f : files) many_.emplace_back(f.dev, f.ino);
    std::sort(many_.begin(), many_.end());
  }
  void add(dev_t dev, ino_t ino) { few_.insert({dev, ino}); }
  bool has(dev_t dev, ino_t ino) const {
    return std::binary_search(many_.begin(), many_.end(), std::pair{dev, ino}) ||
           few_.count({dev, ino}) != 0;
  }

 private:
  std::vector<std::pair<dev_t, ino_t>> many_;
  std::set<std::pair<dev_t, ino_t>> few_;
};

// Every regular file under `dirFd` whose inode is not in `known`, folders searched without
// following links.
void findLoose(int dirFd, const std::string& prefix, const InodeSet& known,
               std::vector<LooseFile>& found) {
  for (const std::string& name : namesIn(dirFd)) {
    struct stat st {};
    if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      const int sub = openFolderAt(dirFd, name);
      if (sub >= 0) {
        findLoose(sub, prefix + name + "/", known, found);
        ::close(sub);
      }
    } else if (S_ISREG(st.st_mode) && !known.has(st.st_dev, st.st_ino)) {
      const int keep = ::dup(dirFd);
      if (keep >= 0) found.push_back(LooseFile{keep, name, prefix + name});
    }
  }
}

// The name a resume mark on the open file `fd` holds, "" when it holds none. With `size`, only
// when the file's size is still the marked one.
std::string markedName(int fd, std::optional<off_t> size = std::nullopt) {
  char value[NAME_MAX + 32];
  const ssize_t n = ::fgetxattr(fd, kResumeMark, value, sizeof value);
  if (n <= 0) return "";
  const std::string text(value, static_cast<std::size_t>(n));
  const std::size_t end = text.find('\n');
  if (end == std::string::npos) return "";
  if (size && text.substr(0, end) != std::to_string(*size)) return "";
  const std::string name = text.substr(end + 1);
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
      name.size() > NAME_MAX) {
    return "";
  }
  return name;
}

// Marks the open file `fd` as one a recovery may resume, at `size`, under `name`.
void markResumable(int fd, std::uint64_t size, const std::string& name) {
  const std::string value = std::to_string(size) + "\n" + name;
  ::fsetxattr(fd, kResumeMark, value.data(), value.size(), 0);
}

// Gives a file the time its sender gave it, `modified`, as its time of last change (its time
// of last access stays): through `fd` when it is open, else by its name in the folder `dirFd`
// without following a link. A time that cannot be set leaves the one it has.
void giveTime(int fd, int dirFd, const std::string& name, std::uint32_t modified) {
  const struct timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(modified), 0}};
  if (fd >= 0) {
    ::futimens(fd, times);
  } else {
    ::utimensat(dirFd, name.c_str(), times, AT_SYMLINK_NOFOLLOW);
  }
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

// The folders a staging folder's files are put in place from and into.
struct Folders {
  int receiveFd;                   // the receive folder
  const std::string& receiveDir;   // its host path
  mode_t fileMode;                 // the permissions a received file is given
  int inFd;                        // the folder lrzsz wrote in
  int keepFd;                      // the files the watch moved out of it
  const std::string& stagingPath;  // the staging folder's host path
};

// Puts the files of a staging folder in place once lrzsz has ended, and tells what became
// of each: the facts are gathered here, the decisions are received_file.h's.
class Settlement {
 public:
  // `ended` holds the facts of the receive as a whole, `announced` tells the size and the time
  // the sender announced by the name lrzsz received a file under; `settled` takes what became
  // of each.
  Settlement(Folders folders, ReceivedFileFacts ended, const ReceiveStaging::AnnouncedOf& announced,
             const ReceiveStaging::Settled& settled)
      : to_(folders), ended_(std::move(ended)), announced_(announced), settled_(settled) {}

  // Settles the resumed files of a killed dsz's staging folder (`resumeFd` names them as the
  // receive folder does): one still in place keeps its place and its mark, at the size it
  // has now; one whose name has gone since, or holds another file, was deleted or replaced
  // and is dropped. Neither is put in place again.
  void settleResumed(int resumeFd);
  // Drops the second link of each of a resume's files that lrzsz never touched.
  // `resumedAs` names each of a resume's files by its inode as the receive folder does.
  void releaseUntouched(const WatchedFiles& files, const std::vector<WatchedFile>& preLinked,
                        const std::map<std::pair<dev_t, ino_t>, std::string>& resumedAs);
  // Puts in place the files the watch saw lrzsz begin, in that order.
  void placeWatched(WatchedFiles& files);
  // Puts in place the files the watch missed (in folders lrzsz made, or events lost).
  void placeMissed();
  // Puts in place the files only a second link holds that the watch knew nothing of.
  void placeLeftBehind();
  // Puts in place those of them in the folder `dirFd` (`where` in the staging folder).
  void placeLeftIn(int dirFd, const std::string& where);

  // True when a file could not be put in place.
  bool unplaced() const { return unplaced_; }

 private:
  // The facts of a file known to the peer as `offered`, found as `found`.
  ReceivedFileFacts factsFor(const std::string& offered, FoundBy found) const;
  // Judges the file `from` of the folder `fromFd` (`where` in the staging folder) and stores it
  // as the judgement says. `seen` is what a look at it without following a link found, when
  // one was taken; a `fresh` file is one lrzsz created in this run, which no mark can carry.
  void place(int fromFd, const std::string& from, ReceivedFileFacts file, const std::string& where,
             const struct stat* seen = nullptr, bool fresh = false);
  // Stores the file `from` in `fromFd` (open as `fd`, or -1 when it has not been opened) in the
  // receive folder, with its sender's time when it arrived whole, and closes `fd`.
  void store(int fd, struct stat st, int fromFd, const std::string& from, ReceivedFileFacts& file,
             bool fresh);
  // Hands on what became of a file.
  void settle(FileResult result) {
    if (settled_) settled_(std::move(result));
  }
  // Notes an inode as dealt with; knows() asks.
  void know(dev_t dev, ino_t ino) { known_.add(dev, ino); }
  bool knows(dev_t dev, ino_t ino) const { return known_.has(dev, ino); }

  Folders to_;
  ReceivedFileFacts ended_;
  const ReceiveStaging::AnnouncedOf& announced_;
  const ReceiveStaging::Settled& settled_;
  InodeSet known_;                                              // inodes already dealt with
  std::map<std::pair<dev_t, ino_t>, std::string> resumedFrom_;  // a resume's files: their names
  bool unplaced_ = false;
};

ReceivedFileFacts Settlement::factsFor(const std::string& offered, FoundBy found) const {
  ReceivedFileFacts file = ended_;
  file.name = lastPart(offered);
  file.found = found;
  if (announced_) {
    const Announced announced = announced_(offered);
    file.announced = announced.size;
    file.modified = announced.modified;
  }
  return file;
}

void Settlement::settleResumed(int resumeFd) {
  for (const std::string& name : namesIn(resumeFd)) {
    struct stat st {};
    if (::fstatat(resumeFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) {
      continue;
    }
    know(st.st_dev, st.st_ino);
    struct stat there {};
    if (::fstatat(to_.receiveFd, name.c_str(), &there, AT_SYMLINK_NOFOLLOW) != 0 ||
        there.st_dev != st.st_dev || there.st_ino != st.st_ino) {
      continue;
    }
    // The killed run may have added to it: its mark takes its size now.
    const int fd = ::openat(resumeFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat now {};
    const std::string as = markedName(fd);
    if (!as.empty() && ::fstat(fd, &now) == 0) {
      markResumable(fd, static_cast<std::uint64_t>(now.st_size), as);
    }
    ::close(fd);
  }
}

void Settlement::place(int fromFd, const std::string& from, ReceivedFileFacts file,
                       const std::string& where, const struct stat* seen, bool fresh) {
  int fd = -1;
  struct stat st {};
  if (seen != nullptr) {
    st = *seen;
    file.regular = S_ISREG(st.st_mode);
  } else {
    fd = ::openat(fromFd, from.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    file.regular = fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  }
  if (file.regular) file.bytes = static_cast<std::uint64_t>(st.st_size);
  if (worthStoring(file)) {
    store(fd, st, fromFd, from, file, fresh);
  } else if (fd >= 0) {
    ::close(fd);
  }
  FileResult result = receivedFileResult(file);
  if (file.storeFailed) {
    // It stays in the staging folder: the result says where.
    unplaced_ = true;
    result.error += ", kept in " + to_.stagingPath + "/" + where;
  }
  if (!file.storedUnder.empty()) result.hostPath = to_.receiveDir + "/" + file.storedUnder;
  settle(std::move(result));
}

void Settlement::store(int fd, struct stat st, int fromFd, const std::string& from,
                       ReceivedFileFacts& file, bool fresh) {
  // The file is opened only for what needs it: its mark, and a second link (a resume's file,
  // which may be in place already). A big batch's files need neither.
  const bool marks = resumable(file) || !fresh;
  if (fd < 0 && (marks || st.st_nlink > 1)) {
    fd = ::openat(fromFd, from.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      file.storeFailed = true;
      file.storeError = fd < 0 ? errno : EINVAL;
      if (fd >= 0) ::close(fd);
      return;
    }
  }
  // What a recovery may resume carries the mark; a completed file loses it.
  if (resumable(file)) {
    markResumable(fd, file.bytes, file.name);
  } else if (!fresh) {
    ::fremovexattr(fd, kResumeMark);
  }
  const auto resumed = resumedFrom_.find({st.st_dev, st.st_ino});
  const std::string wanted =
      resumed != resumedFrom_.end() ? resumed->second : storageName(file.name);
  struct stat there {};
  if (st.st_nlink > 1 &&
      ::fstatat(to_.receiveFd, wanted.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 &&
      there.st_dev == st.st_dev && there.st_ino == st.st_ino) {
    // A resume's file, already in place: it only loses its second link, and takes a
    // received file's permissions when lrzsz wrote to it (and its sender's time once whole).
    if (file.preLinked) ::fchmod(fd, to_.fileMode);
    if (takesSendersTime(file)) giveTime(fd, fromFd, from, file.modified);
    ::close(fd);
    file.storedUnder = wanted;
    ::unlinkat(fromFd, from.c_str(), 0);
    return;
  }
  if ((st.st_mode & 07777) != to_.fileMode) {
    // Unopened, it is a regular file that a look without following links found in the
    // staging folder, which only dsz and the lrzsz that has ended write in.
    if (fd >= 0) {
      ::fchmod(fd, to_.fileMode);
    } else {
      ::fchmodat(fromFd, from.c_str(), to_.fileMode, 0);
    }
  }
  // Set while it is still in the staging folder: no name of the receive folder is ever
  // followed to it.
  if (takesSendersTime(file)) giveTime(fd, fromFd, from, file.modified);
  if (fd >= 0) ::close(fd);
  file.storedUnder = placeWithoutReplacing(fromFd, from, to_.receiveFd, wanted);
  if (file.storedUnder.empty()) {
    file.storeFailed = true;
    file.storeError = errno;
  }
}

void Settlement::releaseUntouched(const WatchedFiles& files,
                                  const std::vector<WatchedFile>& preLinked,
                                  const std::map<std::pair<dev_t, ino_t>, std::string>& resumedAs) {
  known_.addAll(files);
  resumedFrom_ = resumedAs;
  for (const WatchedFile& f : preLinked) {
    struct stat st {};
    if (!knows(f.dev, f.ino) &&
        ::fstatat(to_.inFd, f.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_dev == f.dev &&
        st.st_ino == f.ino) {
      ::unlinkat(to_.inFd, f.name.c_str(), 0);
    }
    know(f.dev, f.ino);
  }
}

void Settlement::placeWatched(WatchedFiles& files) {
  // Each is let go once it is placed, so that a big batch's list shrinks as its files do.
  for (; !files.empty(); files.pop_front()) {
    const WatchedFile& f = files.front();
    ReceivedFileFacts file =
        factsFor(f.name, files.size() == 1 ? FoundBy::watchedLast : FoundBy::watchedBefore);
    file.preLinked = f.preLinked;
    const std::string keptAs = f.keptAs();
    struct stat kept {};
    const bool haveKept =
        !keptAs.empty() && ::fstatat(to_.keepFd, keptAs.c_str(), &kept, AT_SYMLINK_NOFOLLOW) == 0;
    // A kept file was moved out of the folder lrzsz writes in: only one that was not can be
    // there still.
    struct stat st {};
    const bool stillIn = !haveKept &&
                         ::fstatat(to_.inFd, f.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                         st.st_dev == f.dev && st.st_ino == f.ino;
    file.modeKnown = haveKept || stillIn;
    file.mode = (haveKept ? kept.st_mode : st.st_mode) & 07777;
    if (haveKept) {
      place(to_.keepFd, keptAs, file, "keep/" + keptAs, &kept, !f.preLinked);
    } else if (stillIn) {
      place(to_.inFd, f.name, file, "in/" + f.name);
    } else {
      file.regular = false;
      settle(receivedFileResult(file));
    }
  }
}

void Settlement::placeMissed() {
  std::vector<LooseFile> loose;
  findLoose(to_.inFd, "", known_, loose);
  for (LooseFile& f : loose) {
    ReceivedFileFacts file = factsFor(f.path, FoundBy::missed);
    struct stat st {};
    file.modeKnown = ::fstatat(f.dirFd, f.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    if (file.modeKnown) know(st.st_dev, st.st_ino);
    file.mode = st.st_mode & 07777;
    place(f.dirFd, f.name, file, "in/" + f.path);
    ::close(f.dirFd);
  }
}

void Settlement::placeLeftBehind() {
  // A kept file is in the keep folder itself, or in a numbered folder of its own there.
  placeLeftIn(to_.keepFd, "keep/");
  for (const std::string& folder : namesIn(to_.keepFd)) {
    const int sub = openFolderAt(to_.keepFd, folder);
    if (sub < 0) continue;
    placeLeftIn(sub, "keep/" + folder + "/");
    ::close(sub);
  }
}

void Settlement::placeLeftIn(int dirFd, const std::string& where) {
  for (const std::string& name : namesIn(dirFd)) {
    struct stat st {};
    if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
        knows(st.st_dev, st.st_ino)) {
      continue;
    }
    know(st.st_dev, st.st_ino);
    ReceivedFileFacts file = factsFor(name, FoundBy::leftBehind);
    file.mode = st.st_mode & 07777;
    place(dirFd, name, file, where + name);
  }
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
  closeFd(resumeFd_);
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
      ::mkdirat(stagingFd_, "keep", 0700) != 0 || ::mkdirat(stagingFd_, "resume", 0700) != 0 ||
      (inFd_ = openFolderAt(stagingFd_, "in")) < 0 ||
      (keepFd_ = openFolderAt(stagingFd_, "keep")) < 0 ||
      (resumeFd_ = openFolderAt(stagingFd_, "resume")) < 0) {
    why = receiveDir + ": " + std::strerror(errno);
    finish(ReceiveEnd{});
    return false;
  }
  if (resume) linkResumable();
  return true;
}

void ReceiveStaging::linkResumable() {
  // Only a partial download that dsz itself left, by its mark: no other file is ever appended
  // to. No received file is executable or has a second link, so such a file is never one.
  std::set<std::string> offered;
  for (const std::string& name : namesIn(receiveFd_)) {
    struct stat st {};
    if (::fstatat(receiveFd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(st.st_mode) || st.st_nlink != 1 || (st.st_mode & 0111) != 0) {
      continue;
    }
    const int fd =
        ::openat(receiveFd_, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat opened {};
    const std::string as =
        ::fstat(fd, &opened) == 0 && opened.st_ino == st.st_ino && opened.st_dev == st.st_dev
            ? markedName(fd, opened.st_size)
            : "";
    ::close(fd);
    if (as.empty() || !offered.insert(as).second) continue;
    if (::linkat(receiveFd_, name.c_str(), inFd_, as.c_str(), 0) != 0) continue;
    // The resume folder names it as the receive folder does, for a later dsz when this one
    // is killed outright.
    struct stat linked {};
    if (::linkat(receiveFd_, name.c_str(), resumeFd_, name.c_str(), 0) != 0 ||
        ::fstatat(inFd_, as.c_str(), &linked, AT_SYMLINK_NOFOLLOW) != 0 ||
        linked.st_ino != st.st_ino || linked.st_dev != st.st_dev || linked.st_nlink != 3) {
      ::unlinkat(inFd_, as.c_str(), 0);  // changed in between: left out
      ::unlinkat(resumeFd_, name.c_str(), 0);
      continue;
    }
    preLinked_.push_back(WatchedFile{as, WatchedFile::kNotKept, true, st.st_dev, st.st_ino});
    resumedAs_[{st.st_dev, st.st_ino}] = name;
  }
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
  resumeFd_ = openFolderAt(stagingFd_, "resume");
  leftover_ = true;
}

std::string ReceiveStaging::lrzszDirectory() const {
  return receiveDir_ + "/" + stagingName_ + "/in";
}

void ReceiveStaging::startWatching() {
  watch_ = std::make_unique<StagingWatch>(inFd_, keepFd_, stagingFd_, preLinked_);
}

int ReceiveStaging::writeError() const {
  const int watched = watch_ ? watch_->writeError() : 0;
  return watched != 0 ? watched : finalWriteError_;
}

long long ReceiveStaging::currentFileBytes() const { return watch_ ? watch_->currentBytes() : -1; }

void ReceiveStaging::catchUp() {
  if (watch_) watch_->catchUp();
}

bool ReceiveStaging::shouldStop(pid_t pid, double silenceSeconds) {
  if (writeError() != 0) return true;
  // lrzsz reads nothing but the line during a receive: the bytes it has read are the line's.
  // Where the count cannot be read, silence is never assumed.
  const double t = steadySeconds();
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

void ReceiveStaging::finish(const ReceiveEnd& end, const AnnouncedOf& announced,
                            const Settled& settled) {
  if (finished_) return;
  finished_ = true;
  if (stagingFd_ < 0) {
    if (!stagingName_.empty()) ::unlinkat(receiveFd_, stagingName_.c_str(), AT_REMOVEDIR);
    return;
  }
  WatchedFiles files = watch_ ? watch_->stop() : WatchedFiles{};
  // lrzsz may end any way on a full disk (it acknowledges blocks it could not write, and may
  // even crash when its file will not close): a write that the filesystem refuses now is
  // the reason, whatever lrzsz said.
  if ((end.exitCode != 0 || end.killed) && writeError() == 0 && stagingFd_ >= 0) {
    finalWriteError_ = probeWrites(stagingFd_);
  }
  ReceivedFileFacts ended;
  ended.end = end;
  ended.writeError = writeError();
  ended.peerSilent = silent_;

  const std::string stagingPath = receiveDir_ + "/" + stagingName_;
  Settlement settlement(Folders{receiveFd_, receiveDir_, fileMode_, inFd_, keepFd_, stagingPath},
                        ended, announced, settled);
  if (leftover_ && resumeFd_ >= 0) settlement.settleResumed(resumeFd_);
  settlement.releaseUntouched(files, preLinked_, resumedAs_);
  settlement.placeWatched(files);
  settlement.placeMissed();
  settlement.placeLeftBehind();

  // A file that could not be put in place stays in the staging folder, for the next receive
  // into this folder to put in place.
  const bool unplaced = settlement.unplaced();
  if (!unplaced) emptyFolder(stagingFd_);
  closeFd(inFd_);
  closeFd(keepFd_);
  closeFd(resumeFd_);
  closeFd(stagingFd_);
  if (!unplaced) ::unlinkat(receiveFd_, stagingName_.c_str(), AT_REMOVEDIR);
}

}  // namespace dsz
