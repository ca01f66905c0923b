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
// lead out of the folder lrzsz writes in, and keep a second file of the same name by giving
// it another name (-E): lrzsz would otherwise skip it and still report success. They run
// unrestricted (-U): lrzsz writes only into dsz's private staging folder, from which dsz puts
// every file in place itself (a hidden name is not kept hidden there), while lrzsz's
// restricted modes end the whole batch at one name beginning with a dot (or at "." or "..",
// which are always there), and delete a broken-off file. Remote commands stay refused: they
// would need -C.
std::vector<std::string> optionsFor(const DszCommand& cmd) {
  if (cmd.direction == Direction::send) {
    if (cmd.protocol == Protocol::ymodem) return {"-k"};  // 1 KiB blocks
    return {};
  }
  if (cmd.resume) return {"-U", "-r", "-E", "--junk-path"};
  return {"-U", "-E", "--junk-path"};
}

// The message pipe's size asked for, and the least time between two reads of it: at the
// fastest a sender writes its 1 KiB progress lines at some 60 KiB a second.
constexpr int kMessagePipeBytes = 1 << 20;
constexpr double kMessageBatchSeconds = 0.05;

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
  // A receiver outliving dsz is killed: its signal handler could damage the file it writes.
  ::prctl(PR_SET_PDEATHSIG, cancelBy == CancelBy::throughInput ? SIGKILL : SIGTERM);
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

// One run of an lrzsz program: the state of its poll loop, and one function for each event
// the loop answers (lrzsz's messages, a signal, a tick, the kill time, lrzsz's end).
class LrzszRun {
 public:
  LrzszRun(LineFds line, CancelBy cancelBy, int graceSeconds, const RunWatch& watch,
           EndWatch endWatch, LineLog* lineLog)
      : cancelBy_(cancelBy), grace_(graceSeconds), watch_(watch), relay_(line, endWatch, lineLog) {
    if (watch.lineInput) relay_.beforeProgramInput(watch.lineInput);
  }

  // Starts the program with the relay's pipes as its line and the message pipe as its
  // standard error, the cancel signals taken in by dsz; false when it could not be started.
  bool start(const std::string& programPath, const std::vector<std::string>& args,
             const std::string& workDir);
  // Answers the events until lrzsz has ended and its last messages are read.
  void watchUntilEnded();
  // Gives the line back and the signals; how lrzsz ended.
  RunOutcome finish();

 private:
  // Takes in the cancel signals, the child's end and resizes through a signalfd.
  bool watchSignals();
  // Ends the watch on the signals; `drain` drops those that came meanwhile.
  void unwatchSignals(bool drain);
  // True while the message pipe is to be read at once.
  bool readNow() const;
  // Milliseconds the loop may wait for the next event.
  int waitMilliseconds(bool readNow) const;

  // The events.
  void tick();
  void messagesReady();
  void signalled(int sig);
  void killIfDue();
  void checkEnded();
  // Stops the program as `cancelBy_` says.
  void cancelProgram();

  CancelBy cancelBy_;
  int grace_;
  const RunWatch& watch_;
  LineRelay relay_;  // the program's line (see line_relay.h)
  RunOutcome outcome_;
  pid_t child_ = -1;
  int messageFd_ = -1;
  int signalFd_ = -1;
  sigset_t watched_{};
  sigset_t previous_{};
  bool pipeOpen_ = true;
  bool ended_ = false;
  double killAt_ = 0;  // when a program that was asked to end is killed, 0 for never
  double nextTick_ = 0;
  double drainUntil_ = 0;   // the last messages are read until then once lrzsz has ended
  double readAgainAt_ = 0;  // the message pipe is next read then
};

bool LrzszRun::watchSignals() {
  sigemptyset(&watched_);
  for (int sig : kCancelSignals) sigaddset(&watched_, sig);
  sigaddset(&watched_, SIGCHLD);
  sigaddset(&watched_, SIGWINCH);
  ::sigprocmask(SIG_BLOCK, &watched_, &previous_);
  signalFd_ = ::signalfd(-1, &watched_, SFD_NONBLOCK | SFD_CLOEXEC);
  return signalFd_ >= 0;
}

void LrzszRun::unwatchSignals(bool drain) {
  if (signalFd_ >= 0) ::close(signalFd_);
  const timespec none{0, 0};
  while (drain && ::sigtimedwait(&watched_, nullptr, &none) > 0) {
  }
  ::sigprocmask(SIG_SETMASK, &previous_, nullptr);
}

bool LrzszRun::start(const std::string& programPath, const std::vector<std::string>& args,
                     const std::string& workDir) {
  int pipeFds[2];
  if (!relay_.ok() || ::pipe2(pipeFds, O_CLOEXEC) != 0) return false;
  child_ = watchSignals() ? ::fork() : -1;
  if (child_ < 0) {
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
    unwatchSignals(false);
    return false;
  }
  // The program may be signalled whatever dsz holds back for itself.
  sigset_t childMask = previous_;
  for (int sig : kCancelSignals) sigdelset(&childMask, sig);
  if (child_ == 0) {
    startChild(programPath, args, relay_.programInput(), relay_.programOutput(), pipeFds[1],
               workDir, childMask, cancelBy_);
  }
  ::setpgid(child_, child_);
  relay_.start();
  ::close(pipeFds[1]);
  messageFd_ = pipeFds[0];
  ::fcntl(messageFd_, F_SETFL, ::fcntl(messageFd_, F_GETFL) | O_NONBLOCK);
  // Room for the messages of a while: they are read in batches (see readNow()).
  ::fcntl(messageFd_, F_SETPIPE_SZ, kMessagePipeBytes);
  nextTick_ = steadySeconds();
  return true;
}

// 1. Until lrzsz has ended: its messages, signals and the ticks, as they come.
// 2. Then what is left in the pipe, for a short while at the most.
void LrzszRun::watchUntilEnded() {
  while (!ended_ || (pipeOpen_ && steadySeconds() < drainUntil_)) {
    if (steadySeconds() >= nextTick_) tick();
    const bool now = readNow();
    pollfd fds[2] = {{signalFd_, POLLIN, 0}, {now ? messageFd_ : -1, POLLIN, 0}};
    if (::poll(fds, 2, waitMilliseconds(now)) < 0 && errno != EINTR) break;
    if (pipeOpen_ && (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0) messagesReady();
    signalfd_siginfo info{};
    while (::read(signalFd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
      signalled(static_cast<int>(info.ssi_signo));
    }
    killIfDue();
    if (!ended_) checkEnded();
  }
}

bool LrzszRun::readNow() const {
  // A sender writes a progress line for every block: waking for each would cost the
  // transfer a third of its speed, so the pipe is read at most every batch interval.
  return pipeOpen_ && (ended_ || steadySeconds() >= readAgainAt_);
}

int LrzszRun::waitMilliseconds(bool readNow) const {
  double wakeAt = ended_ ? drainUntil_ : nextTick_;
  if (killAt_ > 0) wakeAt = std::min(wakeAt, killAt_);
  if (pipeOpen_ && !readNow) wakeAt = std::min(wakeAt, readAgainAt_);
  return millisecondsUntil(wakeAt, 1000);
}

// Every quarter second: the watch's tick, and the receive's own checks (a disk that takes
// no more, a silent peer), which end it as a cancel does.
void LrzszRun::tick() {
  if (watch_.tick) watch_.tick(steadySeconds());
  if (!ended_ && !outcome_.cancelled && !outcome_.stopped && watch_.stop && watch_.stop(child_)) {
    outcome_.stopped = true;
    cancelProgram();
  }
  nextTick_ = steadySeconds() + kTickSeconds;
}

void LrzszRun::messagesReady() {
  pipeOpen_ = readMessages(messageFd_, watch_);
  readAgainAt_ = steadySeconds() + kMessageBatchSeconds;
}

// A resize is handed on; a cancel signal cancels the transfer once.
void LrzszRun::signalled(int sig) {
  if (sig == SIGWINCH) {
    if (watch_.resized) watch_.resized();
  } else if (sig != SIGCHLD && !outcome_.cancelled && !outcome_.stopped && !ended_) {
    outcome_.cancelled = true;
    outcome_.cancelSignal = sig;
    cancelProgram();
  }
}

void LrzszRun::cancelProgram() {
  if (cancelBy_ == CancelBy::throughInput) {
    relay_.cancel();
  } else {
    ::kill(child_, SIGTERM);
  }
  killAt_ = steadySeconds() + grace_;
}

// A program that was asked to end and has not within the grace time is killed.
void LrzszRun::killIfDue() {
  if (killAt_ > 0 && steadySeconds() >= killAt_) {
    ::kill(child_, SIGKILL);
    killAt_ = 0;
  }
}

void LrzszRun::checkEnded() {
  int status = 0;
  const pid_t done = ::waitpid(child_, &status, WNOHANG);
  if (done != child_ && (done >= 0 || errno == EINTR)) return;
  outcome_.exitCode = done == child_ ? exitCodeOf(status) : 1;
  ended_ = true;
  killAt_ = 0;
  // Its last messages are in the pipe unless something it started still holds it.
  drainUntil_ = steadySeconds() + 0.5;
}

RunOutcome LrzszRun::finish() {
  if (pipeOpen_) readMessages(messageFd_, watch_);
  ::close(messageFd_);
  if ((outcome_.cancelled || outcome_.stopped) && cancelBy_ == CancelBy::throughInput) {
    relay_.discard();  // the relay sent the peer the cancel; what lrzsz wrote after it stays
  } else {
    relay_.finish();  // the program's last bytes reach the line before it is given back
  }
  if (watch_.tick) watch_.tick(steadySeconds());
  // Signals that came while it ended were answered by the cancel; none may act afterwards.
  unwatchSignals(true);
  return outcome_;
}

}  // namespace

LrzszCall lrzszCallFor(const DszCommand& cmd, const std::vector<std::string>& hostFiles) {
  LrzszCall call;
  const bool send = cmd.direction == Direction::send;
  call.program = cmd.protocol == Protocol::zmodem ? (send ? "sz" : "rz") : (send ? "sb" : "rb");
  // Their messages tell dsz how the transfer goes: senders report progress at -vv. A
  // receiver given any option (dsz always gives some) counts one -v more: at -vv it reports
  // progress too, and at -vvv rz would add a debug line for every 1 KiB of data, a write of
  // its own and a line for dsz to read.
  call.args = {"-vv"};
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
                    LineFds line, const std::string& workDir, CancelBy cancelBy, int graceSeconds,
                    const RunWatch& watch, EndWatch endWatch, LineLog* lineLog) {
  LrzszRun run(line, cancelBy, graceSeconds, watch, endWatch, lineLog);
  if (!run.start(programPath, args, workDir)) return RunOutcome{.exitCode = 1};
  run.watchUntilEnded();
  return run.finish();
}

}  // namespace dsz
