// SPDX-License-Identifier: MIT
#include "dsz/lrzsz.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "dsz/line_relay.h"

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

// The message pipe's size asked for, and the least time between two reads of it: at the
// fastest a sender writes its 1 KiB progress lines at some 60 KiB a second.
constexpr int kMessagePipeBytes = 1 << 20;
constexpr double kMessageBatchSeconds = 0.05;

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

// The child's side of the start: its own process group (the terminal's interrupt reaches
// dsz, which cancels the transfer in order), the relay's pipes as input and output, the
// message pipe as standard error, then lrzsz.
[[noreturn]] void startChild(const std::string& programPath, const std::vector<std::string>& args,
                             int inFd, int outFd, int messageFd, const std::string& workDir,
                             const sigset_t& mask, CancelBy cancelBy) {
  ::setpgid(0, 0);
  ::signal(SIGTTOU, SIG_IGN);
  ::prctl(PR_SET_PDEATHSIG, cancelBy == CancelBy::killing ? SIGKILL : SIGTERM);
  ::sigprocmask(SIG_SETMASK, &mask, nullptr);
  if (::dup2(inFd, STDIN_FILENO) < 0 || ::dup2(outFd, STDOUT_FILENO) < 0 ||
      ::dup2(messageFd, STDERR_FILENO) < 0) {
    ::_exit(126);
  }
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

// Reads what is waiting in the message pipe and hands it on; false once the pipe is closed
// (or broken).
bool readMessages(int fd, const RunWatch& watch) {
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      if (watch.messages) watch.messages(std::string_view(buffer, static_cast<std::size_t>(n)));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return n < 0 && errno == EAGAIN;
  }
}

// Milliseconds from now until `at`, at least 0, at most `cap`.
int millisecondsUntil(double at, int cap) {
  const double ms = std::ceil((at - steadySeconds()) * 1000);
  return static_cast<int>(std::clamp(ms, 0.0, static_cast<double>(cap)));
}

}  // namespace

double steadySeconds() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

LrzszCall lrzszCallFor(const DszCommand& cmd, const std::vector<std::string>& hostFiles) {
  LrzszCall call;
  const bool send = cmd.direction == Direction::send;
  call.program = cmd.protocol == Protocol::zmodem ? (send ? "sz" : "rz") : (send ? "sb" : "rb");
  // Their messages tell dsz how the transfer goes: senders report progress at -vv,
  // receivers only at -vvv.
  call.args = {send ? "-vv" : "-vvv"};
  const std::vector<std::string> options = optionsFor(cmd);
  call.args.insert(call.args.end(), options.begin(), options.end());
  if (send) {
    // Host paths are absolute, so none can be taken for an option.
    call.args.insert(call.args.end(), hostFiles.begin(), hostFiles.end());
  }
  return call;
}

SoftwareFlow lineFlowFor(const DszCommand& cmd) {
  // As lrzsz's own line modes: senders obey XOFF, the Zmodem receiver sends it.
  if (cmd.direction == Direction::send) return {.obeyXoff = true, .sendXoff = false};
  return {.obeyXoff = false, .sendXoff = cmd.protocol == Protocol::zmodem};
}

EndWatch endWatchFor(const DszCommand& cmd) {
  if (cmd.direction == Direction::receive && cmd.protocol == Protocol::zmodem)
    return EndWatch::zmodemReceiver;
  if (cmd.direction == Direction::send && cmd.protocol == Protocol::ymodem)
    return EndWatch::ymodemSender;
  return EndWatch::none;
}

std::vector<std::string> fallbackNotices(const DszCommand& cmd) {
  std::vector<std::string> notices;
  if (cmd.mobyTurbo) notices.push_back("dsz: MobyTurbo is not available; standard Zmodem is used.");
  if (cmd.ymodemG)
    notices.push_back("dsz: Ymodem-G is not available for receiving; Ymodem is used.");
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
                    const RunWatch& watch, EndWatch endWatch) {
  RunOutcome outcome;
  // The program's line is the relay's pair of pipes (see line_relay.h).
  LineRelay relay(lineFd, endWatch);
  if (!relay.ok()) {
    outcome.exitCode = 1;
    return outcome;
  }
  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
    outcome.exitCode = 1;
    return outcome;
  }
  sigset_t watched;
  sigemptyset(&watched);
  for (int sig : kCancelSignals) sigaddset(&watched, sig);
  sigaddset(&watched, SIGCHLD);
  sigaddset(&watched, SIGWINCH);
  sigset_t previous;
  ::sigprocmask(SIG_BLOCK, &watched, &previous);
  const int signalFd = ::signalfd(-1, &watched, SFD_NONBLOCK | SFD_CLOEXEC);

  const pid_t child = signalFd < 0 ? -1 : ::fork();
  if (child < 0) {
    if (signalFd >= 0) ::close(signalFd);
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
    ::sigprocmask(SIG_SETMASK, &previous, nullptr);
    outcome.exitCode = 1;
    return outcome;
  }
  // The program may be signalled whatever dsz holds back for itself.
  sigset_t childMask = previous;
  for (int sig : kCancelSignals) sigdelset(&childMask, sig);
  if (child == 0) {
    startChild(programPath, args, relay.programInput(), relay.programOutput(), pipeFds[1], workDir,
               childMask, cancelBy);
  }
  ::setpgid(child, child);
  relay.start();
  ::close(pipeFds[1]);
  const int messageFd = pipeFds[0];
  ::fcntl(messageFd, F_SETFL, ::fcntl(messageFd, F_GETFL) | O_NONBLOCK);
  // Room for the messages of a while: they are read in batches (see below).
  ::fcntl(messageFd, F_SETPIPE_SZ, kMessagePipeBytes);

  // 1. Until lrzsz has ended: its messages, signals and the ticks, as they come.
  // 2. Then what is left in the pipe, for a short while at the most.
  bool pipeOpen = true;
  bool ended = false;
  double killAt = 0;
  double nextTick = steadySeconds();
  double drainUntil = 0;
  double readAgainAt = 0;
  while (!ended || (pipeOpen && steadySeconds() < drainUntil)) {
    if (steadySeconds() >= nextTick) {
      if (watch.tick) watch.tick(steadySeconds());
      // The receive's own checks (a disk that takes no more, a silent peer) end it as a
      // cancel does.
      if (!ended && !outcome.cancelled && !outcome.stopped && watch.stop && watch.stop(child)) {
        outcome.stopped = true;
        if (cancelBy == CancelBy::killing) {
          ::kill(child, SIGKILL);
        } else {
          ::kill(child, SIGTERM);
          killAt = steadySeconds() + graceSeconds;
        }
      }
      nextTick = steadySeconds() + kTickSeconds;
    }
    double wakeAt = ended ? drainUntil : nextTick;
    if (killAt > 0) wakeAt = std::min(wakeAt, killAt);
    // A sender writes a progress line for every block: waking for each would cost the
    // transfer a third of its speed, so the pipe is read at most every batch interval.
    const bool readNow = pipeOpen && (ended || steadySeconds() >= readAgainAt);
    if (pipeOpen && !readNow) wakeAt = std::min(wakeAt, readAgainAt);
    pollfd fds[2] = {{signalFd, POLLIN, 0}, {readNow ? messageFd : -1, POLLIN, 0}};
    const int ready = ::poll(fds, 2, millisecondsUntil(wakeAt, 1000));
    if (ready < 0 && errno != EINTR) break;
    if (pipeOpen && (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      pipeOpen = readMessages(messageFd, watch);
      readAgainAt = steadySeconds() + kMessageBatchSeconds;
    }
    signalfd_siginfo info{};
    while (::read(signalFd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
      const int sig = static_cast<int>(info.ssi_signo);
      if (sig == SIGWINCH) {
        if (watch.resized) watch.resized();
      } else if (sig != SIGCHLD && !outcome.cancelled && !outcome.stopped && !ended) {
        outcome.cancelled = true;
        outcome.cancelSignal = sig;
        if (cancelBy == CancelBy::killing) {
          ::kill(child, SIGKILL);
        } else {
          ::kill(child, SIGTERM);
          killAt = steadySeconds() + graceSeconds;
        }
      }
    }
    if (outcome.cancelled && killAt > 0 && steadySeconds() >= killAt) {
      ::kill(child, SIGKILL);
      killAt = 0;
    }
    if (!ended) {
      int status = 0;
      const pid_t done = ::waitpid(child, &status, WNOHANG);
      if (done == child || (done < 0 && errno != EINTR)) {
        outcome.exitCode = done == child ? exitCodeOf(status) : 1;
        ended = true;
        killAt = 0;
        // Its last messages are in the pipe unless something it started still holds it.
        drainUntil = steadySeconds() + 0.5;
      }
    }
  }
  if (pipeOpen) readMessages(messageFd, watch);
  ::close(messageFd);
  if ((outcome.cancelled || outcome.stopped) && cancelBy == CancelBy::killing) {
    relay.discard();
    sendCancel(lineFd);
  } else {
    relay.finish();  // the program's last bytes reach the line before it is given back
  }
  if (watch.tick) watch.tick(steadySeconds());
  // Signals that came while it ended were answered by the cancel; none may act afterwards.
  ::close(signalFd);
  const timespec none{0, 0};
  while (::sigtimedwait(&watched, nullptr, &none) > 0) {
  }
  ::sigprocmask(SIG_SETMASK, &previous, nullptr);
  return outcome;
}

}  // namespace dsz
