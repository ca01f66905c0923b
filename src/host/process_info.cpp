// SPDX-License-Identifier: MIT
#include "host/process_info.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace rm {

namespace {

// The first bytes of a small /proc file, "" when it cannot be read (the process may end
// between the open and the read).
std::string readSmallProcFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "";
  std::array<char, 1024> buf{};
  ssize_t n;
  while ((n = ::read(fd, buf.data(), buf.size())) < 0 && errno == EINTR) {
  }
  ::close(fd);
  return n > 0 ? std::string(buf.data(), static_cast<std::size_t>(n)) : std::string();
}

// The kernel functions a process sleeps in while it waits for a child or for a signal; their
// exact names change between kernel versions, so parts of them are matched.
constexpr std::array<std::string_view, 5> kWaitFunctions = {
    "do_wait",     // wait4 and waitid: a terminal program running its protocol program
    "wait4",       // the system call's own entry on some kernels
    "waitid",      // likewise
    "sigsuspend",  // a shell's "wait" builtin waiting for SIGCHLD
    "pause",       // a process that only waits for a signal
};

}  // namespace

std::optional<ProcessStat> parseProcessStat(std::string_view text) {
  const auto open = text.find('(');
  const auto close = text.rfind(')');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open)
    return std::nullopt;
  ProcessStat st;
  long pid = 0;
  long parent = 0;
  long group = 0;
  if (std::sscanf(std::string(text.substr(0, open)).c_str(), "%ld", &pid) != 1) return std::nullopt;
  if (std::sscanf(std::string(text.substr(close + 1)).c_str(), " %c %ld %ld", &st.state, &parent,
                  &group) != 3)
    return std::nullopt;
  st.pid = static_cast<pid_t>(pid);
  st.parent = static_cast<pid_t>(parent);
  st.group = static_cast<pid_t>(group);
  st.name = std::string(text.substr(open + 1, close - open - 1));
  return st;
}

std::optional<ProcessStat> readProcessStat(pid_t pid) {
  return parseProcessStat(readSmallProcFile("/proc/" + std::to_string(pid) + "/stat"));
}

std::vector<pid_t> listProcesses() {
  std::vector<pid_t> pids;
  DIR* proc = ::opendir("/proc");
  if (!proc) return pids;
  while (const dirent* e = ::readdir(proc)) {
    if (e->d_name[0] < '1' || e->d_name[0] > '9') continue;
    pids.push_back(static_cast<pid_t>(std::atol(e->d_name)));
  }
  ::closedir(proc);
  return pids;
}

bool isWaitForChild(std::string_view wchan) {
  for (const auto name : kWaitFunctions) {
    if (wchan.find(name) != std::string_view::npos) return true;
  }
  return false;
}

bool waitsForChild(pid_t pid) {
  const auto st = readProcessStat(pid);
  if (!st || st->state != 'S') return false;
  return isWaitForChild(readSmallProcFile("/proc/" + std::to_string(pid) + "/wchan"));
}

std::vector<pid_t> ancestorsOfSelf() {
  std::vector<pid_t> chain;
  pid_t p = ::getppid();
  // A bound, as a chain read while processes come and go could in theory loop.
  for (int i = 0; p > 1 && i < 4096; ++i) {
    chain.push_back(p);
    const auto st = readProcessStat(p);
    if (!st) break;
    p = st->parent;
  }
  return chain;
}

bool processAlive(pid_t pid) {
  if (pid <= 0) return false;
  if (::kill(pid, 0) != 0 && errno != EPERM) return false;
  const auto st = readProcessStat(pid);
  return !st || !st->dead();
}

}  // namespace rm
