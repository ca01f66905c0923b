// SPDX-License-Identifier: MIT
#include "host/line_holders.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "host/process_info.h"

namespace rm {

namespace {

// The usual homes of UUCP lock files, in the order they are looked in.
constexpr std::array<const char*, 2> kLockFolders = {
    "/run/lock",  // today's place (Debian and others link /var/lock to it)
    "/var/lock",  // the traditional place
};

// Pseudo-terminal slaves have these majors (UNIX98 ptys, 256 minors each); /dev/ptmx, the
// master side, is 5:2.
constexpr unsigned kPtySlaveMajorFirst = 136;
constexpr unsigned kPtySlaveMajorLast = 143;
constexpr unsigned kPtmxMajor = 5;
constexpr unsigned kPtmxMinor = 2;

bool isDirectory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The path a link resolves to, the path itself when it cannot be resolved.
std::string resolved(const std::string& path) {
  char* real = ::realpath(path.c_str(), nullptr);
  if (!real) return path;
  std::string out = real;
  std::free(real);
  return out;
}

std::string lockDirFromEnvironment() {
  const char* dir = std::getenv("RELAYMATE_LOCK_DIR");
  return dir != nullptr ? dir : "";
}

// /proc, opened once for a search: each process's folders are opened from it, not walked to
// from the root again.
class ProcFolder {
 public:
  ProcFolder() : fd_(::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {}
  ~ProcFolder() {
    if (fd_ >= 0) ::close(fd_);
  }
  ProcFolder(const ProcFolder&) = delete;
  ProcFolder& operator=(const ProcFolder&) = delete;

  // Opens `path` below /proc ("4242/fd"); -1 when it cannot be.
  int open(const std::string& path, int flags) const {
    return fd_ < 0 ? -1 : ::openat(fd_, path.c_str(), flags | O_CLOEXEC);
  }

 private:
  int fd_;
};

// Calls `each` with every open descriptor's number and what it leads to, until it returns
// true; true when it did. The folder is read with getdents64 on its own descriptor (a DIR
// would cost three more calls a process), and each descriptor's link is followed by fstatat
// in it: no path is built or walked for it. Whether a process's descriptors may be followed
// is decided for the process as a whole, so the first refusal ends its scan.
bool anyDescriptor(const ProcFolder& proc, pid_t pid,
                   const std::function<bool(const char*, const struct stat&)>& each) {
  const int dirFd = proc.open(std::to_string(pid) + "/fd", O_RDONLY | O_DIRECTORY);
  if (dirFd < 0) return false;  // gone, or another user's that this one may not read
  alignas(dirent64) char entries[8192];
  bool found = false;
  bool refused = false;
  ssize_t n;
  while (!found && !refused && (n = ::getdents64(dirFd, entries, sizeof entries)) > 0) {
    for (ssize_t at = 0; at < n && !found;) {
      const auto* e = reinterpret_cast<const dirent64*>(entries + at);
      at += e->d_reclen;
      if (e->d_name[0] == '.') continue;
      struct stat st {};
      if (::fstatat(dirFd, e->d_name, &st, 0) == 0) {
        found = each(e->d_name, st);
      } else if (errno == EACCES || errno == EPERM) {
        refused = true;
        break;
      }
    }
  }
  ::close(dirFd);
  return found;
}

bool holdsDevice(const ProcFolder& proc, pid_t pid, dev_t rdev) {
  return anyDescriptor(proc, pid, [&](const char*, const struct stat& st) {
    return S_ISCHR(st.st_mode) && st.st_rdev == rdev;
  });
}

// The index of a pseudo-terminal slave (N of /dev/pts/N), -1 for any other device.
long ptyIndex(dev_t rdev) {
  const unsigned maj = major(rdev);
  if (maj < kPtySlaveMajorFirst || maj > kPtySlaveMajorLast) return -1;
  return static_cast<long>((maj - kPtySlaveMajorFirst) * 256 + minor(rdev));
}

// True when the process holds the master side of pseudo-terminal `index` (its fdinfo names
// the slave's index).
bool holdsPtyMaster(const ProcFolder& proc, pid_t pid, long index) {
  return anyDescriptor(proc, pid, [&](const char* fd, const struct stat& st) {
    if (!S_ISCHR(st.st_mode) || major(st.st_rdev) != kPtmxMajor || minor(st.st_rdev) != kPtmxMinor)
      return false;
    const int infoFd = proc.open(std::to_string(pid) + "/fdinfo/" + fd, O_RDONLY);
    std::FILE* f = infoFd < 0 ? nullptr : ::fdopen(infoFd, "r");
    if (!f) {
      if (infoFd >= 0) ::close(infoFd);
      return false;
    }
    char line[128];
    long found = -1;
    while (std::fgets(line, sizeof line, f)) {
      if (std::sscanf(line, "tty-index: %ld", &found) == 1) break;
    }
    std::fclose(f);
    return found == index;
  });
}

// What the search knows of this process once: its ancestors.
struct Search {
  const HolderRules& rules;
  std::vector<pid_t> ancestors = ancestorsOfSelf();

  bool leftOut(pid_t pid) const {
    if (pid == ::getpid()) return true;
    if (std::find(rules.ours.begin(), rules.ours.end(), pid) != rules.ours.end()) return true;
    const auto st = readProcessStat(pid);
    if (st && st->stopped()) return true;
    if (std::find(ancestors.begin(), ancestors.end(), pid) == ancestors.end()) return false;
    return rules.lineHandedOn || waitsForChild(pid);
  }
};

std::optional<LineHolder> lockFileHolder(const Search& search, const std::string& device) {
  for (const auto& folder : uucpLockFolders()) {
    for (const auto& name : uucpLockNames(device)) {
      const std::string path = folder + "/LCK.." + name;
      const pid_t pid = readLockFile(path);
      if (processAlive(pid) && !search.leftOut(pid))
        return lineHolderOf(pid, LineHolder::How::lockFile, path);
    }
  }
  return std::nullopt;
}

// True when a lock may be held on the device open at `fd` through another open file
// description than that one: a POSIX lock anywhere in it (F_OFD_GETLK tests against every
// owner but the description, this process's own locks among them), or an flock (tried
// without waiting, and given up at once when it was had). Only then is /proc/locks worth
// reading: a read of it may wait out a grace period of the kernel's (some 20 ms). A test
// that cannot be made counts as a lock.
bool lockMayBeHeld(int fd) {
  struct flock query {};
  query.l_type = F_WRLCK;     // in conflict with every lock, shared or not
  query.l_whence = SEEK_SET;  // l_start and l_len 0: the whole of it
  if (::fcntl(fd, F_OFD_GETLK, &query) != 0 || query.l_type != F_UNLCK) return true;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) return true;
  ::flock(fd, LOCK_UN);
  return false;
}

// A lock of /proc/locks on the device node: "1: FLOCK  ADVISORY  WRITE 3089 00:05:85 0 EOF"
// (waiters, marked "->", hold nothing yet).
std::optional<LineHolder> flockHolder(const Search& search, const struct stat& node) {
  std::FILE* f = std::fopen("/proc/locks", "re");
  if (!f) return std::nullopt;
  std::optional<LineHolder> found;
  char line[256];
  while (!found && std::fgets(line, sizeof line, f)) {
    char kind[16] = {};
    long pid = 0;
    unsigned maj = 0;
    unsigned min = 0;
    unsigned long ino = 0;
    if (std::strstr(line, "->") != nullptr) continue;
    if (std::sscanf(line, "%*d: %15s %*s %*s %ld %x:%x:%lu", kind, &pid, &maj, &min, &ino) != 5)
      continue;
    if (std::strcmp(kind, "FLOCK") != 0 && std::strcmp(kind, "POSIX") != 0) continue;
    if (maj != major(node.st_dev) || min != minor(node.st_dev) || ino != node.st_ino) continue;
    const auto p = static_cast<pid_t>(pid);
    if (processAlive(p) && !search.leftOut(p)) found = lineHolderOf(p, LineHolder::How::flock);
  }
  std::fclose(f);
  return found;
}

std::optional<LineHolder> openDeviceHolder(const Search& search, const struct stat& node) {
  const long index = ptyIndex(node.st_rdev);
  const pid_t self = ::getpid();
  const ProcFolder proc;
  for (const pid_t pid : listProcesses()) {
    if (pid == self || !holdsDevice(proc, pid, node.st_rdev)) continue;
    if (search.leftOut(pid)) continue;
    if (index >= 0 && holdsPtyMaster(proc, pid, index)) continue;  // the line's own far end
    return lineHolderOf(pid, LineHolder::How::openDevice);
  }
  return std::nullopt;
}

// A descriptor of the terminal device at `path`, -1 when it is none. Opened this way it
// neither waits for carrier nor becomes this process's controlling terminal, and changes
// nothing on the device.
int openTerminal(const std::string& path) {
  struct stat node {};
  if (path.empty() || ::stat(path.c_str(), &node) != 0 || !S_ISCHR(node.st_mode)) return -1;
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd >= 0 && ::isatty(fd) != 1) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

std::vector<std::string> uucpLockFolders() {
  const std::string fromEnv = lockDirFromEnvironment();
  if (!fromEnv.empty()) return {fromEnv};
  std::vector<std::string> folders;
  std::vector<std::string> seen;
  for (const char* folder : kLockFolders) {
    if (!isDirectory(folder)) continue;
    const std::string real = resolved(folder);
    if (std::find(seen.begin(), seen.end(), real) != seen.end()) continue;
    seen.push_back(real);
    folders.emplace_back(folder);
  }
  return folders;
}

std::string uucpLockFolder() {
  const std::string fromEnv = lockDirFromEnvironment();
  if (!fromEnv.empty()) return fromEnv;
  for (const char* folder : kLockFolders) {
    if (isDirectory(folder)) return folder;
  }
  return "";
}

std::string uucpLockName(const std::string& devicePath) {
  constexpr std::string_view kDev = "/dev/";
  std::string name;
  if (devicePath.compare(0, kDev.size(), kDev) == 0) {
    name = devicePath.substr(kDev.size());
  } else {
    const auto slash = devicePath.rfind('/');
    name = slash == std::string::npos ? devicePath : devicePath.substr(slash + 1);
  }
  std::replace(name.begin(), name.end(), '/', '_');
  return name;
}

std::string uucpLockPath(const std::string& device) {
  const std::string folder = uucpLockFolder();
  return folder.empty() ? "" : folder + "/LCK.." + uucpLockName(resolved(device));
}

std::vector<std::string> uucpLockNames(const std::string& device) {
  std::vector<std::string> names = {uucpLockName(device)};
  const std::string real = uucpLockName(resolved(device));
  if (real != names[0]) names.push_back(real);
  return names;
}

pid_t parseLockPid(std::string_view bytes) {
  // A process id needs at most 22 bits: its binary form always holds a zero byte, which no
  // ASCII lock does.
  if (bytes.size() == 4 && bytes.find('\0') != std::string_view::npos) {
    std::int32_t pid = 0;
    std::memcpy(&pid, bytes.data(), sizeof pid);
    return pid > 0 ? static_cast<pid_t>(pid) : 0;
  }
  // Blanks, digits, then anything (some programs write their name and user after the id).
  std::size_t i = 0;
  while (i < bytes.size() && (bytes[i] == ' ' || bytes[i] == '\t')) ++i;
  long pid = 0;
  std::size_t digits = 0;
  for (; i < bytes.size() && bytes[i] >= '0' && bytes[i] <= '9' && digits < 10; ++i, ++digits)
    pid = pid * 10 + (bytes[i] - '0');
  if (digits == 0 || pid <= 0 || pid > 0x7fffffff) return 0;
  return static_cast<pid_t>(pid);
}

pid_t readLockFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return 0;
  std::array<char, 64> buf{};
  ssize_t n;
  while ((n = ::read(fd, buf.data(), buf.size())) < 0 && errno == EINTR) {
  }
  ::close(fd);
  if (n <= 0) return 0;
  return parseLockPid(std::string_view(buf.data(), static_cast<std::size_t>(n)));
}

bool leftOutHolder(pid_t pid, const HolderRules& rules) { return Search{rules}.leftOut(pid); }

LineHolder lineHolderOf(pid_t pid, LineHolder::How how, std::string lockFile) {
  LineHolder h;
  h.pid = pid;
  h.how = how;
  h.lockFile = std::move(lockFile);
  if (const auto st = readProcessStat(pid)) h.program = st->name;
  return h;
}

bool isTerminalDevice(const std::string& device) {
  const int fd = openTerminal(device);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

std::optional<LineHolder> findLineHolder(const std::string& device, const HolderRules& rules) {
  const int fd = openTerminal(device);
  if (fd < 0) return std::nullopt;
  // The node as opened: its locks are looked for, whatever path leads to it.
  struct stat node {};
  if (::fstat(fd, &node) != 0) {
    ::close(fd);
    return std::nullopt;
  }
  const Search search{rules};
  auto found = lockFileHolder(search, device);
  const bool locked = !found && lockMayBeHeld(fd);
  ::close(fd);
  if (found) return found;
  if (locked) {
    if (auto h = flockHolder(search, node)) return h;
  }
  return openDeviceHolder(search, node);
}

std::string describeLineHolder(const std::string& device, const LineHolder& holder) {
  const std::string pid = std::to_string(holder.pid);
  std::string who = holder.program.empty() ? "process " + pid : holder.program + " (pid " + pid;
  const bool named = !holder.program.empty();
  std::string text =
      device + (holder.how == LineHolder::How::flock ? " is locked by " : " is in use by ");
  text += who;
  if (holder.how == LineHolder::How::lockFile) {
    text += named ? ", lock file " : " (lock file ";
    text += holder.lockFile + ")";
  } else if (named) {
    text += ")";
  }
  return text;
}

}  // namespace rm
