// SPDX-License-Identifier: MIT
#include "host/command_interpreter.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>

#include "host/process_info.h"

extern char** environ;

namespace rm {

namespace {

namespace fs = std::filesystem;

// The forms DOS tries for a command word without extension, in DOS's own order.
constexpr std::array<std::string_view, 3> kProgramExtensions = {
    ".COM",  // a memory image
    ".EXE",  // a relocatable program
    ".BAT",  // a batch file
};

// True for the characters that separate the words of a command line.
bool isBlank(char c) { return c == ' ' || c == '\t'; }

// True for the characters that end a DOS directory part.
bool isDirectorySeparator(char c) { return c == '\\' || c == '/' || c == ':'; }

// Compares two names ignoring ASCII letter case.
bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto ca = static_cast<unsigned char>(a[i]);
    const auto cb = static_cast<unsigned char>(b[i]);
    const auto la = (ca >= 'A' && ca <= 'Z') ? ca + 32 : ca;
    const auto lb = (cb >= 'A' && cb <= 'Z') ? cb + 32 : cb;
    if (la != lb) return false;
  }
  return true;
}

// True when the word already ends in one of the program extensions.
bool hasProgramExtension(std::string_view name) {
  return std::any_of(kProgramExtensions.begin(), kProgramExtensions.end(), [&](auto ext) {
    return name.size() > ext.size() &&
           equalsIgnoringCase(name.substr(name.size() - ext.size()), ext);
  });
}

// True when the host path names a regular file this process may execute.
bool isExecutableFile(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  return ::access(path.c_str(), X_OK) == 0;
}

// The host path of the executable file in `dir` called `name`: the exact spelling first,
// then the first entry (in byte order) whose name matches ignoring case.
std::optional<std::string> findInDirectory(const std::string& dir, std::string_view name) {
  const std::string exact = dir + "/" + std::string(name);
  if (isExecutableFile(exact)) return exact;
  DIR* d = ::opendir(dir.c_str());
  if (!d) return std::nullopt;
  std::vector<std::string> matches;
  while (const dirent* e = ::readdir(d)) {
    if (equalsIgnoringCase(e->d_name, name)) matches.emplace_back(e->d_name);
  }
  ::closedir(d);
  std::sort(matches.begin(), matches.end());
  for (const auto& m : matches) {
    std::string path = dir + "/" + m;
    if (isExecutableFile(path)) return path;
  }
  return std::nullopt;
}

// The first of the DOS forms of `name` (NAME.COM, NAME.EXE, NAME.BAT) found in `dir`.
std::optional<std::string> findDosForms(const std::string& dir, std::string_view name) {
  if (hasProgramExtension(name)) return findInDirectory(dir, name);
  for (auto ext : kProgramExtensions) {
    if (auto found = findInDirectory(dir, std::string(name) + std::string(ext))) return found;
  }
  return std::nullopt;
}

// The name as it stands, then its DOS forms: how a directory the user named, or one on the
// search path, is searched.
std::optional<std::string> findBareOrDosForms(const std::string& dir, std::string_view name) {
  if (auto found = findInDirectory(dir, name)) return found;
  return findDosForms(dir, name);
}

// An absolute host path, so the program can be started after changing directory.
std::string absolutePath(const std::string& path) {
  std::error_code ec;
  auto abs = fs::absolute(path, ec);
  return ec ? path : abs.string();
}

// The DOS directory part of a word that has one: the separator is kept only where it is
// the whole part ("\") or ends a drive ("C:"), so "C:\RM\dsz" gives "C:\RM" and "C:\dsz"
// gives "C:\".
std::string_view directoryPart(std::string_view word, std::size_t lastSeparator) {
  if (word[lastSeparator] == ':') return word.substr(0, lastSeparator + 1);
  if (lastSeparator == 0 || word[lastSeparator - 1] == ':')
    return word.substr(0, lastSeparator + 1);
  return word.substr(0, lastSeparator);
}

// The caller's environment with CMDLINE replaced by the given command line.
std::vector<std::string> childEnvironment(const std::string& commandLine) {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    if (std::strncmp(*e, "CMDLINE=", 8) != 0) env.emplace_back(*e);
  }
  env.push_back("CMDLINE=" + commandLine);
  return env;
}

// Pointers to the strings, ended by a null pointer, as exec wants them.
std::vector<char*> execVector(std::vector<std::string>& strings) {
  std::vector<char*> v;
  v.reserve(strings.size() + 1);
  for (auto& s : strings) v.push_back(s.data());
  v.push_back(nullptr);
  return v;
}

// Writes the errno of a failed start to the parent; safe between fork and exec.
void reportStartFailure(int fd, int err) {
  while (::write(fd, &err, sizeof err) < 0 && errno == EINTR) {
  }
}

// The child's side of a start: a process group of its own (given the terminal when
// `terminal` is not -1), signals to their defaults, the working directory, the redirection,
// then the program. A failure is reported on `failureFd` (closed by a successful exec).
// Never returns; only async-signal-safe calls are made.
[[noreturn]] void startChild(const SpawnOptions& options, char* const* argv, char* const* envp,
                             int failureFd, int terminal) {
  ::setpgid(0, 0);
  if (terminal >= 0) {
    // Now in a background group: taking the terminal would stop us with SIGTTOU unblocked.
    sigset_t ttou;
    sigemptyset(&ttou);
    sigaddset(&ttou, SIGTTOU);
    ::sigprocmask(SIG_BLOCK, &ttou, nullptr);
    ::tcsetpgrp(terminal, ::getpid());
  }
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sig == SIGKILL || sig == SIGSTOP) continue;
    ::sigaction(sig, &dfl, nullptr);  // signals the C library reserves refuse; that is fine
  }
  sigset_t empty;
  sigemptyset(&empty);
  ::sigprocmask(SIG_SETMASK, &empty, nullptr);

  if (options.redirectOutput) {
    const int out = ::open(options.redirectOutput->c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    const int in = ::open("/dev/null", O_RDONLY);
    if (out < 0 || in < 0) {
      reportStartFailure(failureFd, errno);
      ::_exit(127);
    }
    ::dup2(out, 1);
    ::dup2(out, 2);
    ::dup2(in, 0);
    if (out > 2) ::close(out);
    if (in > 2) ::close(in);
  } else if (options.lineIn >= 0 && options.lineOut >= 0) {
    ::dup2(STDIN_FILENO, STDERR_FILENO);  // the terminal, where the program's messages show
    ::dup2(options.lineIn, STDIN_FILENO);
    ::dup2(options.lineOut, STDOUT_FILENO);
  }
  if (::chdir(options.workingDirectory.c_str()) == 0) {
    ::execve(options.program.c_str(), argv, envp);
  }
  reportStartFailure(failureFd, errno);
  ::_exit(127);
}

// Seconds on a clock that never goes back.
double monotonicNow() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Makes `group` the terminal's foreground group, from whichever group the caller is in.
void giveTerminalTo(int terminal, pid_t group) {
  sigset_t ttou;
  sigset_t before;
  sigemptyset(&ttou);
  sigaddset(&ttou, SIGTTOU);
  ::sigprocmask(SIG_BLOCK, &ttou, &before);
  ::tcsetpgrp(terminal, group);
  ::sigprocmask(SIG_SETMASK, &before, nullptr);
}

}  // namespace

bool processGroupAlive(pid_t group) {
  const std::vector<pid_t> pids = listProcesses();
  if (pids.empty()) return ::kill(-group, 0) == 0;
  return std::any_of(pids.begin(), pids.end(), [group](pid_t pid) {
    const auto st = readProcessStat(pid);
    return st && st->group == group && !st->dead();
  });
}

namespace {

// True when a shell with job control started us: it can continue us after a stop. A
// session leader, or a process whose parent shares its group, has nobody to continue it.
bool shellCanContinueUs() {
  const pid_t parent = ::getppid();
  return ::getsid(parent) == ::getsid(0) && ::getpgid(parent) != ::getpgrp();
}

// The run of one started program: waits for the report of its start, its end, the caller's
// signals, the terminal's hang-up, and the deadline of a run being ended. The start is waited
// for in the same way as the run: a child stopped before its exec (a stop typed the moment it
// took the terminal) is continued, and a signal that ends the run still does.
class ProgramWait {
 public:
  ProgramWait(pid_t pid, const SpawnWatch& watch, bool hasTerminal, int childSignals,
              int startReport)
      : pid_(pid),
        watch_(watch),
        hasTerminal_(hasTerminal),
        childSignals_(childSignals),
        startReport_(startReport) {}

  SpawnResult run() {
    int status = 0;
    bool ended = false;
    while (!ended) {
      waitForEvents();
      readStartReport();
      ended = reap(status);
      if (!ended) readSignals();
      if (!ended) watchHangUp();
      if (!ended && killAt_ > 0 && monotonicNow() >= killAt_) {
        ::kill(-pid_, SIGKILL);
        killAt_ = 0;
      }
    }
    readStartReport();  // written before the child's end, so there by now
    if (endedBy_ != 0) awaitGroup();
    SpawnResult r;
    r.endedBy = endedBy_;
    if (startError_ != 0) {
      r.kind = SpawnResult::Kind::notStarted;
      r.error = startError_;
    } else if (WIFSIGNALED(status)) {
      r.kind = SpawnResult::Kind::signalled;
      r.status = WTERMSIG(status);
    } else {
      r.status = WEXITSTATUS(status);
    }
    return r;
  }

 private:
  // Sleeps until the program, a signal or the terminal has something, or the deadline.
  void waitForEvents() {
    std::array<pollfd, 4> fds = {
        pollfd{childSignals_, POLLIN, 0}, pollfd{watch_.signalFd, POLLIN, 0},
        pollfd{watchingTerminal_ ? watch_.terminal : -1, 0, 0}, pollfd{startReport_, POLLIN, 0}};
    int timeoutMs = -1;
    if (killAt_ > 0)
      timeoutMs = std::max(0, static_cast<int>((killAt_ - monotonicNow()) * 1000) + 1);
    ::poll(fds.data(), fds.size(), timeoutMs);
    terminalGone_ = (fds[2].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
    signalfd_siginfo info{};
    while (::read(childSignals_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
    }
  }

  // Reads what the child says of its start: the errno of a failed start, or the end of the
  // pipe, which the exec closes. Either way nothing more comes.
  void readStartReport() {
    if (startReport_ < 0) return;
    int err = 0;
    const ssize_t n = ::read(startReport_, &err, sizeof err);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
    if (n == static_cast<ssize_t>(sizeof err)) startError_ = err;
    startReport_ = -1;
  }

  // True when the program has ended (its wait status in `status`); a stop is followed.
  bool reap(int& status) {
    const pid_t r = ::waitpid(pid_, &status, WNOHANG | WUNTRACED);
    if (r != pid_) return false;
    if (!WIFSTOPPED(status)) return true;
    stopWithProgram();
    return false;
  }

  // A program stopped from the terminal (Ctrl+Z) stops us with it, as a shell's job would be
  // stopped whole, where a shell can continue us; both go on when continued.
  void stopWithProgram() {
    if (endedBy_ == 0 && shellCanContinueUs()) {
      if (hasTerminal_) giveTerminalTo(watch_.terminal, ::getpgrp());
      ::raise(SIGSTOP);
      if (hasTerminal_) giveTerminalTo(watch_.terminal, pid_);
    }
    ::kill(-pid_, SIGCONT);
  }

  void readSignals() {
    if (watch_.signalFd < 0 || !watch_.endingSignal) return;
    signalfd_siginfo info{};
    while (::read(watch_.signalFd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
      const int signo = watch_.endingSignal(info);
      if (signo != 0) endRun(signo);
    }
  }

  void watchHangUp() {
    if (!terminalGone_) return;
    watchingTerminal_ = false;  // it stays readable: looking again would spin
    endRun(SIGHUP);
  }

  // Passes the end on to the program's group, once: SIGHUP for a hang-up, SIGTERM otherwise.
  void endRun(int signo) {
    if (endedBy_ != 0) return;
    endedBy_ = signo;
    ::kill(-pid_, signo == SIGHUP ? SIGHUP : SIGTERM);
    ::kill(-pid_, SIGCONT);  // a stopped program could not act on it
    killAt_ = monotonicNow() + kProgramGraceMs / 1000.0;
  }

  // After a run that was ended: what else of the program's group still runs gets the rest of
  // the grace time, then is killed.
  void awaitGroup() {
    bool killed = false;
    double giveUpAt = 0;
    while (processGroupAlive(pid_)) {
      if (!killed && (killAt_ <= 0 || monotonicNow() >= killAt_)) {
        ::kill(-pid_, SIGKILL);
        killed = true;
        // A killed process takes a moment to be gone; the run ends when it is, or after a
        // second at the most.
        giveUpAt = monotonicNow() + 1.0;
      }
      if (killed && monotonicNow() >= giveUpAt) return;
      ::poll(nullptr, 0, killed ? 5 : 20);
    }
  }

  pid_t pid_;
  const SpawnWatch& watch_;
  bool hasTerminal_;
  int childSignals_;
  int startReport_;     // the read end of the start report's pipe, -1 once it has spoken
  int startError_ = 0;  // the errno of a start that failed
  bool watchingTerminal_ = true;
  bool terminalGone_ = false;
  int endedBy_ = 0;
  double killAt_ = 0;
};

// The directories of a ":"-separated list, empty entries left out.
std::vector<std::string> splitSearchPath(std::string_view list) {
  std::vector<std::string> dirs;
  while (!list.empty()) {
    const auto colon = list.find(':');
    const auto dir = list.substr(0, colon);
    if (!dir.empty()) dirs.emplace_back(dir);
    if (colon == std::string_view::npos) break;
    list.remove_prefix(colon + 1);
  }
  return dirs;
}

}  // namespace

std::vector<std::string> splitCommandWords(std::string_view line) {
  std::vector<std::string> words;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && isBlank(line[i])) ++i;
    const std::size_t start = i;
    while (i < line.size() && !isBlank(line[i])) ++i;
    if (i > start) words.emplace_back(line.substr(start, i - start));
  }
  return words;
}

bool isClsCommand(std::string_view line) {
  std::size_t b = 0;
  std::size_t e = line.size();
  while (b < e && isBlank(line[b])) ++b;
  while (e > b && isBlank(line[e - 1])) --e;
  return equalsIgnoringCase(line.substr(b, e - b), "cls");
}

std::optional<std::string> findProgram(
    std::string_view word, const std::string& hostCwd, const std::vector<std::string>& searchPath,
    const std::function<std::optional<std::string>(std::string_view)>& resolveDir) {
  // A NUL would cut the name short in every system call.
  if (word.empty() || word.find('\0') != std::string_view::npos) return std::nullopt;
  std::optional<std::string> found;

  std::size_t sep = word.size();
  for (std::size_t i = 0; i < word.size(); ++i) {
    if (isDirectorySeparator(word[i])) sep = i;
  }
  if (sep != word.size()) {
    const std::string_view name = word.substr(sep + 1);
    if (name.empty() || !resolveDir) return std::nullopt;
    const auto dir = resolveDir(directoryPart(word, sep));
    if (!dir) return std::nullopt;
    found = findBareOrDosForms(*dir, name);
  } else {
    if (!hostCwd.empty()) found = findDosForms(hostCwd, word);
    for (std::size_t i = 0; !found && i < searchPath.size(); ++i) {
      if (!searchPath[i].empty()) found = findBareOrDosForms(searchPath[i], word);
    }
  }
  if (!found) return std::nullopt;
  return absolutePath(*found);
}

SpawnResult spawnAndWait(const SpawnOptions& options, const SpawnWatch& watch) {
  std::vector<std::string> argStrings = options.args;
  if (argStrings.empty()) argStrings.push_back(options.program);
  std::vector<std::string> envStrings = childEnvironment(options.commandLine);
  const auto argv = execVector(argStrings);
  const auto envp = execVector(envStrings);
  SpawnResult notStarted;
  notStarted.kind = SpawnResult::Kind::notStarted;

  // SIGCHLD is taken through a descriptor of its own while the program runs, so that its end,
  // a signal and a hang-up are waited for together; with its default disposition, as an
  // ignored SIGCHLD would leave no status to wait for.
  sigset_t childSet;
  sigset_t before;
  sigemptyset(&childSet);
  sigaddset(&childSet, SIGCHLD);
  ::sigprocmask(SIG_BLOCK, &childSet, &before);
  struct sigaction childDefault {};
  struct sigaction childBefore {};
  childDefault.sa_handler = SIG_DFL;
  sigemptyset(&childDefault.sa_mask);
  ::sigaction(SIGCHLD, &childDefault, &childBefore);
  const int childSignals = ::signalfd(-1, &childSet, SFD_NONBLOCK | SFD_CLOEXEC);
  int failurePipe[2] = {-1, -1};
  if (childSignals < 0 || ::pipe2(failurePipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    notStarted.error = errno;
    if (childSignals >= 0) ::close(childSignals);
    ::sigaction(SIGCHLD, &childBefore, nullptr);
    ::sigprocmask(SIG_SETMASK, &before, nullptr);
    return notStarted;
  }
  // The terminal goes to the program only when our own group has it.
  const bool giveTerminal = watch.terminal >= 0 && ::tcgetpgrp(watch.terminal) == ::getpgrp();

  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(failurePipe[0]);
    startChild(options, argv.data(), envp.data(), failurePipe[1],
               giveTerminal ? watch.terminal : -1);
  }
  const int forkError = errno;
  ::close(failurePipe[1]);
  SpawnResult result;
  if (pid < 0) {
    notStarted.error = forkError;
    result = notStarted;
  } else {
    ::setpgid(pid, pid);  // the child does it too; whichever comes first
    result = ProgramWait(pid, watch, giveTerminal, childSignals, failurePipe[0]).run();
    if (giveTerminal) giveTerminalTo(watch.terminal, ::getpgrp());
  }
  ::close(failurePipe[0]);
  ::close(childSignals);
  ::sigaction(SIGCHLD, &childBefore, nullptr);
  ::sigprocmask(SIG_SETMASK, &before, nullptr);
  return result;
}

std::vector<std::string> defaultSearchPath(const std::string& selfExe) {
  std::vector<std::string> path;
  if (const char* env = std::getenv("RELAYMATE_PATH")) return splitSearchPath(env);
  if (selfExe.empty()) return path;
  std::string exe = selfExe;
  if (char* real = ::realpath(selfExe.c_str(), nullptr)) {
    exe = real;
    std::free(real);
  }
  const fs::path binDir = fs::path(absolutePath(exe)).parent_path();
  // The build tree keeps the drivers beside the executable, an installation one level up.
  for (const fs::path& dir :
       {binDir / RELAYMATE_DRIVER_DIR, binDir.parent_path() / RELAYMATE_DRIVER_DIR}) {
    std::error_code ec;
    if (fs::is_directory(dir, ec)) path.push_back(dir.lexically_normal().string());
  }
  return path;
}

}  // namespace rm
