#include "dsz/lrzsz.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

namespace dsz {

namespace {

// The signals that cancel a running transfer.
constexpr int kCancelSignals[] = {SIGINT, SIGQUIT, SIGHUP, SIGTERM};

// The options each transfer runs lrzsz with. Receives take only the last part of the name
// the far peer sends (--junk-path), so that neither an absolute name nor folders in it can
// lead out of the folder lrzsz writes in; they are restricted (-R: no "../", no hidden
// names) and keep a second file of the same name by giving it another name (-E): lrzsz would
// otherwise skip it and still report success. A resume needs the existing partial file,
// which the strict restricted mode refuses to touch; lrzsz's default restriction still
// refuses "../".
std::vector<std::string> optionsFor(const DszCommand& cmd) {
  if (cmd.direction == Direction::send) {
    if (cmd.protocol == Protocol::ymodem) return {"-k"};  // 1 KiB blocks
    return {};
  }
  if (cmd.resume) return {"-r", "-E", "--junk-path"};
  return {"-R", "-E", "--junk-path"};
}

// What a Zmodem or Ymodem peer takes as a cancel: ten CAN characters, then as many
// backspaces to erase them from a terminal that shows them.
constexpr char kCancelSequence[] = "\x18\x18\x18\x18\x18\x18\x18\x18\x18\x18\b\b\b\b\b\b\b\b\b\b";

// Sends the cancel to the peer without ever waiting on a line that does not drain.
void sendCancel(int lineFd) {
  ::tcflush(lineFd, TCOFLUSH);  // nothing the killed program left queued goes out after it
  const int flags = ::fcntl(lineFd, F_GETFL);
  if (flags >= 0) ::fcntl(lineFd, F_SETFL, flags | O_NONBLOCK);
  [[maybe_unused]] const auto n = ::write(lineFd, kCancelSequence, sizeof kCancelSequence - 1);
  if (flags >= 0) ::fcntl(lineFd, F_SETFL, flags);
}

// True when the path is an executable regular file.
bool isExecutable(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// Seconds on the monotonic clock.
double now() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// The child's side of the start: its own process group (the terminal's interrupt reaches
// dsz, which cancels the transfer in order), the line as input and output, then lrzsz.
[[noreturn]] void startChild(const std::string& programPath, const std::vector<std::string>& args,
                             int lineFd, const std::string& workDir, const sigset_t& mask,
                             CancelBy cancelBy) {
  ::setpgid(0, 0);
  // Out of the terminal's foreground group, its progress lines still reach the terminal.
  ::signal(SIGTTOU, SIG_IGN);
  ::prctl(PR_SET_PDEATHSIG, cancelBy == CancelBy::killing ? SIGKILL : SIGTERM);
  ::sigprocmask(SIG_SETMASK, &mask, nullptr);
  if (::dup2(lineFd, STDIN_FILENO) < 0 || ::dup2(lineFd, STDOUT_FILENO) < 0) ::_exit(126);
  if (::chdir(workDir.c_str()) != 0) {
    const std::string msg = "dsz: " + workDir + ": " + std::strerror(errno) + "\n";
    [[maybe_unused]] auto n = ::write(STDERR_FILENO, msg.data(), msg.size());
    ::_exit(126);
  }
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(programPath.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  ::execv(programPath.c_str(), argv.data());
  const std::string msg = "dsz: cannot run " + programPath + ": " + std::strerror(errno) + "\n";
  [[maybe_unused]] auto n = ::write(STDERR_FILENO, msg.data(), msg.size());
  ::_exit(127);
}

// lrzsz's exit status from a wait status.
int exitCodeOf(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 1;
}

}  // namespace

LrzszCall lrzszCallFor(const DszCommand& cmd, const std::vector<std::string>& hostFiles) {
  LrzszCall call;
  const bool send = cmd.direction == Direction::send;
  call.program = cmd.protocol == Protocol::zmodem ? (send ? "sz" : "rz") : (send ? "sb" : "rb");
  call.args = optionsFor(cmd);
  if (send) {
    // Host paths are absolute, so none can be taken for an option.
    call.args.insert(call.args.end(), hostFiles.begin(), hostFiles.end());
  }
  return call;
}

std::vector<std::string> fallbackNotices(const DszCommand& cmd) {
  std::vector<std::string> notices;
  if (cmd.mobyTurbo) notices.push_back("dsz: MobyTurbo is not available; standard Zmodem is used.");
  if (cmd.ymodemG) notices.push_back("dsz: Ymodem-G is not available for receiving; Ymodem is used.");
  return notices;
}

std::optional<std::string> findLrzsz(const std::string& program) {
  std::vector<std::string> dirs;
  if (const char* path = std::getenv("PATH"); path != nullptr) {
    std::string all = path;
    for (std::size_t start = 0; start <= all.size();) {
      const std::size_t end = std::min(all.find(':', start), all.size());
      if (end > start) dirs.push_back(all.substr(start, end - start));
      start = end + 1;
    }
  }
  dirs.push_back("/usr/bin");
  dirs.push_back("/bin");
  for (const std::string& name : {"l" + program, program}) {
    for (const std::string& dir : dirs) {
      const std::string candidate = dir + "/" + name;
      if (dir[0] == '/' && isExecutable(candidate)) return candidate;
    }
  }
  return std::nullopt;
}

RunOutcome runLrzsz(const std::string& programPath, const std::vector<std::string>& args,
                    int lineFd, const std::string& workDir, CancelBy cancelBy, int graceSeconds,
                    const StopCheck& stopCheck) {
  sigset_t watched;
  sigemptyset(&watched);
  for (int sig : kCancelSignals) sigaddset(&watched, sig);
  sigaddset(&watched, SIGCHLD);
  sigset_t previous;
  ::sigprocmask(SIG_BLOCK, &watched, &previous);

  RunOutcome outcome;
  const pid_t child = ::fork();
  if (child < 0) {
    ::sigprocmask(SIG_SETMASK, &previous, nullptr);
    outcome.exitCode = 1;
    return outcome;
  }
  // The program may be signalled whatever dsz holds back for itself.
  sigset_t childMask = previous;
  for (int sig : kCancelSignals) sigdelset(&childMask, sig);
  if (child == 0) startChild(programPath, args, lineFd, workDir, childMask, cancelBy);
  ::setpgid(child, child);

  double killAt = 0;
  for (;;) {
    int status = 0;
    const pid_t done = ::waitpid(child, &status, WNOHANG);
    if (done == child) {
      outcome.exitCode = exitCodeOf(status);
      break;
    }
    if (done < 0 && errno != EINTR) {
      outcome.exitCode = 1;
      break;
    }
    const timespec tick{0, 200'000'000};
    const int sig = ::sigtimedwait(&watched, nullptr, &tick);
    const bool ending = outcome.cancelled || outcome.stopped;
    if (!ending && sig > 0 && sig != SIGCHLD) outcome.cancelled = true;
    // The receive's own checks (a disk that takes no more, a silent peer) end it as a cancel.
    if (!ending && !outcome.cancelled && stopCheck && stopCheck(child)) outcome.stopped = true;
    if (!ending && (outcome.cancelled || outcome.stopped)) {
      if (cancelBy == CancelBy::killing) {
        ::kill(child, SIGKILL);
      } else {
        ::kill(child, SIGTERM);
        killAt = now() + graceSeconds;
      }
    }
    if (killAt > 0 && now() >= killAt) {
      ::kill(child, SIGKILL);
      killAt = 0;
    }
  }
  if ((outcome.cancelled || outcome.stopped) && cancelBy == CancelBy::killing) sendCancel(lineFd);
  // Signals that came while it ended were answered by the cancel; none may act afterwards.
  const timespec none{0, 0};
  while (::sigtimedwait(&watched, nullptr, &none) > 0) {
  }
  ::sigprocmask(SIG_SETMASK, &previous, nullptr);
  return outcome;
}

}  // namespace dsz
