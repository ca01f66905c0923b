// SPDX-License-Identifier: MIT
#include "e2e/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace rm::e2e {

// The parent gets the child's pid, or -1 when fork fails; the child never returns from here. The
// caller must reap it through `waitChild` or `stopChild`.
pid_t spawnChild(const std::vector<std::string>& argv, const std::string& cwd, const ChildEnv& env,
                 const std::string& stdioPath, const std::string& stderrPath, ErrorLog log) {
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  ::setsid();
  // After setsid the child has no controlling terminal, and opening one without O_NOCTTY could
  // make it so.
  const int io = ::open(stdioPath.c_str(), O_RDWR | O_NOCTTY);
  const int err = ::open(stderrPath.c_str(),
                         O_WRONLY | O_CREAT | (log == ErrorLog::append ? O_APPEND : O_TRUNC), 0644);
  // `_exit` skips the exit handlers and stream buffers copied from the parent.
  if (io < 0 || err < 0 || ::chdir(cwd.c_str()) != 0) ::_exit(120);
  ::dup2(io, 0);
  ::dup2(io, 1);
  ::dup2(err, 2);
  for (const auto& [name, value] : env) ::setenv(name.c_str(), value.c_str(), 1);
  // execv does not search PATH, so argv must hold at least the program's path.
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  ::execv(args[0], args.data());
  // Said where the child's errors go, so that a test that finds 127 knows why.
  const std::string why = std::string("cannot run ") + args[0] + ": " + std::strerror(errno) + "\n";
  [[maybe_unused]] const auto n = ::write(2, why.data(), why.size());
  ::_exit(127);
}

std::string findTool(std::initializer_list<const char*> names) {
  std::vector<std::string> dirs;
  const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
  for (std::size_t start = 0; start <= path.size();) {
    // The last entry has no colon, and min turns npos into the length. Empty entries are skipped:
    // "/a::/b" gives /a and /b.
    const std::size_t end = std::min(path.find(':', start), path.size());
    if (end > start) dirs.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  dirs.insert(dirs.end(), {"/usr/bin", "/bin"});
  // An earlier name wins in whatever folder it is found.
  for (const char* name : names) {
    for (const auto& dir : dirs) {
      const std::string p = dir + "/" + name;
      if (::access(p.c_str(), X_OK) == 0) return p;
    }
  }
  return "";
}

std::string readProcFile(pid_t pid, const char* file) {
  const std::string path = "/proc/" + std::to_string(pid) + "/" + file;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "";
  std::string text;
  char chunk[4096];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A failed read discards what came before it, so callers never see half a file.
      if (n < 0) text.clear();
      break;
    }
    text.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return text;
}

std::optional<int> waitChild(pid_t pid, int timeoutMs) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  int status = 0;
  while (std::chrono::steady_clock::now() < until) {
    // Success reaps the child and returns the raw status, to be read with WIFEXITED and its kin.
    if (::waitpid(pid, &status, WNOHANG) == pid) return status;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // The child is left running and unreaped.
  return std::nullopt;
}

void stopChild(pid_t pid) {
  // kill treats 0 and negative pids as groups, and -1 as every process it may signal.
  if (pid <= 0) return;
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

}  // namespace rm::e2e
