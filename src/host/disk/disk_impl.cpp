// SPDX-License-Identifier: MIT
// The path walk of the POSIX disk and its small host helpers.

#include "host/disk/disk_impl.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>

namespace rm {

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

namespace {

bool sameTime(const std::timespec& a, const std::timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// True when the status is that of the directory whose kept names carry these figures.
bool unchanged(const struct stat& st, dev_t dev, ino_t ino, const std::timespec& mtime,
               const std::timespec& ctime) {
  return st.st_dev == dev && st.st_ino == ino && sameTime(st.st_mtim, mtime) &&
         sameTime(st.st_ctim, ctime);
}

// True when the directory's last change lies two seconds or more in the past, so that no
// later change can hide within the file system's timestamp granularity.
bool settled(const struct stat& st) {
  std::timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return now.tv_sec - std::max(st.st_mtim.tv_sec, st.st_ctim.tv_sec) >= 2;
}

}  // namespace

// The names of a host directory, from the kept indexes (or the search's listing) while the
// directory is unchanged, otherwise read anew; nothing with `err` set.
std::shared_ptr<const DirectoryNames> PosixDisk::Impl::namesOf(const std::string& dir,
                                                               int& err) const {
  err = 0;
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    err = errno;
    return nullptr;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    err = errno;
    ::close(fd);
    return nullptr;
  }
  if (listing && unchanged(st, listing->dev, listing->ino, listing->mtime, listing->ctime)) {
    ::close(fd);
    return listing->names;
  }
  for (auto* kept : {&indexes, &momentIndexes}) {
    for (auto it = kept->begin(); it != kept->end(); ++it) {
      if (!unchanged(st, it->dev, it->ino, it->mtime, it->ctime)) continue;
      ::close(fd);
      std::rotate(it, it + 1, kept->end());
      return kept->back().names;
    }
  }
  auto list = listHostDirectory(fd, err);
  ::close(fd);
  if (!list) return nullptr;
  auto names = std::make_shared<const DirectoryNames>(std::move(*list));
  // A kept index of the same directory is out of date now.
  for (auto* kept : {&indexes, &momentIndexes}) {
    std::erase_if(*kept,
                  [&](const NameIndex& x) { return x.dev == st.st_dev && x.ino == st.st_ino; });
  }
  const NameIndex index{st.st_dev, st.st_ino, st.st_mtim, st.st_ctim, names};
  if (settled(st)) {
    if (indexes.size() >= kKeptIndexes) indexes.erase(indexes.begin());
    indexes.push_back(index);
  } else if (moments > 0) {
    if (momentIndexes.size() >= kKeptIndexes) momentIndexes.erase(momentIndexes.begin());
    momentIndexes.push_back(index);
  }
  return names;
}

bool PosixDisk::Impl::isDriveRoot(const std::string& path) const {
  for (const DiskDrive& d : drives) {
    if (!d.mapped()) continue;
    for (const std::string* root : {&d.root, &d.realRoot}) {
      const auto comps = componentsUnder(*root, path);
      if (comps && comps->empty()) return true;
    }
  }
  return false;
}

// Finds the host name a DOS name names in a directory.
bool PosixDisk::Impl::lookUp(const std::string& dir, std::string_view dosName,
                             std::string& hostName, int& err) const {
  err = 0;
  // The exact spelling, then the lower-case one, are the first two rules of the lookup: an
  // entry of either spelling is the answer without a look at the others.
  const std::string exact(dosName);
  const std::string lower = lowerAscii(dosName);
  bool direct = true;  // both spellings were looked up and neither exists
  for (const std::string* candidate : {&exact, &lower}) {
    if (candidate == &lower && lower == exact) break;
    struct stat st {};
    if (::lstat(joinHostPath(dir, {*candidate}).c_str(), &st) == 0) {
      hostName = *candidate;
      return true;
    }
    if (errno != ENOENT) direct = false;
  }
  auto names = namesOf(dir, err);
  if (!names) {
    // A directory that can be passed through but not read has no other names to offer.
    if (err == EACCES && direct) err = 0;
    return false;
  }
  const int i = names->find(dosName);
  if (i < 0) return false;
  hostName = names->host(static_cast<std::size_t>(i));
  return true;
}

// "\A\B" for the components under a root, each by its shown name.
std::string PosixDisk::Impl::shownPath(const std::string& root,
                                       const std::vector<std::string>& comps) const {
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

// Resolves a DOS path: drive, then each component from the root or the current directory.
PosixDisk::Impl::Walk PosixDisk::Impl::walk(std::string_view dosPath) const {
  Walk w;
  w.drive = current;
  // The program's paths are zero-terminated strings: nothing after a zero byte counts.
  dosPath = dosPath.substr(0, dosPath.find('\0'));
  if (dosPath.size() >= 2 && dosPath[1] == ':') {
    w.drive = (dosPath[0] & ~0x20) - 'A';
    dosPath.remove_prefix(2);
  }
  const DiskDrive* d = drive(w.drive);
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
    const auto part =
        dosPath.substr(pos, sep == std::string_view::npos ? std::string_view::npos : sep - pos);
    if (!part.empty()) parts.push_back(part);
    if (sep == std::string_view::npos) break;
    pos = sep + 1;
  }

  for (std::size_t i = 0; i < parts.size(); ++i) {
    const std::string part = hostSpelling(parts[i]);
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

}  // namespace rm
