// SPDX-License-Identifier: MIT
#include "host/terminal/terminal_host.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <stdexcept>
#include <string>
#include <string_view>

#include "host/base/cp437.h"
#include "host/base/errors.h"
#include "host/command_interpreter.h"
#include "host/line_holders.h"
#include "host/serial_device.h"
#include "host/terminal/term_caps.h"

namespace rm {

namespace {

// Signals the host answers itself; those ignored at start stay ignored.
constexpr std::array kEndSignals = {SIGTERM, SIGHUP, SIGINT, SIGQUIT};
constexpr std::array kOtherSignals = {SIGTSTP, SIGCONT, SIGWINCH};

// Longest wait while a mouse button is held, so press timing and auto-repeat keep running.
constexpr int kHeldButtonWaitMs = 10;

// The key that still ends the run while the terminal is too small.
constexpr std::string_view kCtrlC = "\x03";

// The notice's last sentence: the keys that still work while the terminal is too small.
std::string waysOut(const std::string& keyName) {
  return (keyName.empty() ? "" : keyName + " or ") + "Ctrl+C ends the program.";
}

// Monotonic seconds, the key decoder's clock.
double monotonicSeconds() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

bool ignoredAtStart(int signo) {
  struct sigaction old {};
  ::sigaction(signo, nullptr, &old);
  return old.sa_handler == SIG_IGN;
}

// Buttons held when another program took the terminal (or the shell, on a stop) were let go
// where no report could tell: the driver learns they are up, so that no press timing runs on
// and the next press counts.
void letGoOfButtons(MouseDriver& mouse) {
  const MouseDriver::Position p = mouse.state();
  if (p.buttons != 0) mouse.report(p.x, p.y, 0);
}

std::string currentDirectory() {
  std::array<char, 4096> buf{};
  if (::getcwd(buf.data(), buf.size()) == nullptr) return "/";
  return buf.data();
}

}  // namespace

TerminalHost::TerminalHost(std::string commandTail, std::string selfExe)
    : commandTail_(std::move(commandTail)), decoder_(monotonicSeconds) {
  if (lineOnStandardIo()) line_ = moveLineOffStandardIo();
  if (::isatty(STDIN_FILENO) != 1 || ::isatty(STDOUT_FILENO) != 1) {
    throw std::runtime_error("standard input and output must be a terminal");
  }
  std::string message;
  if (!setUpTerminfo(STDOUT_FILENO, message)) throw std::runtime_error(message);
  const TermCaps caps = loadTermCaps();
  if (caps.cup.empty()) {
    throw std::runtime_error("the terminal cannot move its cursor (no cup in its terminfo entry)");
  }
  displayType_ = caps.colors >= 8 ? 7 : 1;
  sgr0_ = expandCap(caps.sgr0);
  mouse.setInstalled(caps.mouse);
  renderer_ = std::make_unique<TerminalRenderer>(caps);
  renderer_->setNoticeHint(waysOut(""));
  if (::tcgetattr(STDIN_FILENO, &saved_) != 0) {
    throw std::runtime_error("cannot read the terminal's modes");
  }

  const char* drives = std::getenv("RELAYMATE_DRIVES");
  disk.configure(drives != nullptr ? drives : "", currentDirectory());
  searchPath = defaultSearchPath(selfExe);
  // The line handed on standard input and output is the line, whichever port param.dat names.
  for (int port = 1; port <= 4; ++port)
    ports.setDivisor(port, line_.active() ? divisorForBaud(lineSpeedOf(line_.in))
                                          : readPortDivisor(serialDeviceOf(port)));

  // Signals are taken through a descriptor polled with the input, so that nothing happens
  // inside a signal handler.
  sigset_t set;
  sigemptyset(&set);
  for (int s : kEndSignals) {
    if (!ignoredAtStart(s)) sigaddset(&set, s);
  }
  stopAllowed_ = !ignoredAtStart(SIGTSTP);
  for (int s : kOtherSignals) sigaddset(&set, s);
  ::sigprocmask(SIG_BLOCK, &set, &oldMask_);
  signalFd_ = ::signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
  if (signalFd_ < 0) {
    ::sigprocmask(SIG_SETMASK, &oldMask_, nullptr);
    throw std::runtime_error("cannot set up signal handling");
  }

  raw_ = saved_;
  // Raw input: no echo, no line editing, no signal keys (Ctrl+C and Ctrl+Z are keys), no
  // flow control, no translation; output is sent as it stands.
  raw_.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL |
                                         IXON | IXOFF);
  raw_.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  raw_.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  raw_.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
  raw_.c_cflag |= CS8;
  raw_.c_cc[VMIN] = 0;
  raw_.c_cc[VTIME] = 0;
  enterRawMode();
  readTerminalSize();
}

TerminalHost::~TerminalHost() {
  try {
    release();
  } catch (...) {
    // A destructor gives back what it can and never throws.
  }
}

void TerminalHost::enterRawMode() { ::tcsetattr(STDIN_FILENO, TCSADRAIN, &raw_); }

void TerminalHost::restoreModes() { ::tcsetattr(STDIN_FILENO, TCSADRAIN, &saved_); }

void TerminalHost::readTerminalSize() {
  winsize ws{};
  if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0) {
    renderer_->setSize(ws.ws_row, ws.ws_col);
  } else {
    renderer_->setSize(CellGrid::kRows, CellGrid::kCols);
  }
}

int TerminalHost::shownRows() const {
  return renderer_->tooSmall() ? CellGrid::kRows : renderer_->shownRows();
}

void TerminalHost::takeKeyWhileHidden(const std::string& key, const std::string& name) {
  keyWhileHidden_ = key;
  renderer_->setNoticeHint(waysOut(key.empty() ? "" : name));
}

void TerminalHost::commandGiven(const std::string& line) {
  if (isClsCommand(line)) renderer_->keepScreenInScrollback();
}

void TerminalHost::writeOut(const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size() && !terminalGone_) {
    const ssize_t n = ::write(STDOUT_FILENO, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && errno == EAGAIN) {
      pollfd p{STDOUT_FILENO, POLLOUT, 0};
      ::poll(&p, 1, 100);
    } else {
      terminalGone_ = true;  // hung up: nothing more can be shown
    }
  }
}

void TerminalHost::flushScreen() {
  std::string out;
  renderer_->flush(grid, mouse, out);
  if (!out.empty()) writeOut(out);
}

float TerminalHost::clock() {
  timespec ts{};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  tm local{};
  ::localtime_r(&ts.tv_sec, &local);
  const double seconds = local.tm_hour * 3600.0 + local.tm_min * 60.0 + local.tm_sec +
                         static_cast<double>(ts.tv_nsec) / 1e9;
  return static_cast<float>(seconds);
}

void TerminalHost::readInput(int timeoutMs) {
  std::array<pollfd, 2> fds = {pollfd{STDIN_FILENO, POLLIN, 0}, pollfd{signalFd_, POLLIN, 0}};
  int ready = ::poll(fds.data(), fds.size(), timeoutMs);
  if (ready <= 0) return;
  if (fds[1].revents & POLLIN) handleSignals();
  if (fds[0].revents & POLLIN) {
    std::array<char, 4096> buf{};
    const ssize_t n = ::read(STDIN_FILENO, buf.data(), buf.size());
    if (n > 0) {
      decoder_.feed(std::string_view(buf.data(), static_cast<std::size_t>(n)));
      return;
    }
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
    throw Terminated{SIGHUP};  // readable but nothing to read: the terminal has gone
  }
  if (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) throw Terminated{SIGHUP};
}

bool TerminalHost::takeKey(std::string& key) {
  decoder_.expire();
  while (decoder_.hasEvent()) {
    InputEvent e = decoder_.nextEvent();
    // While the terminal is too small the screen cannot be seen: nothing typed or clicked
    // is acted on, and each key is answered with a bell; only the ways out work.
    if (renderer_->tooSmall()) {
      if (e.kind != InputEvent::Kind::Key) continue;
      if (e.key == kCtrlC) throw Terminated{SIGINT};
      if (!keyWhileHidden_.empty() && e.key == keyWhileHidden_) {
        key = std::move(e.key);
        return true;
      }
      renderer_->ringBell();
      continue;
    }
    if (e.kind == InputEvent::Kind::Key) {
      key = std::move(e.key);
      return true;
    }
    if (mouse.installed()) {
      // The row as the grid has it: on a terminal one row short, rows below the one left
      // out show the grid's next row.
      const int row = renderer_->gridRowAt(e.mouse.row);
      mouse.report((e.mouse.col - 1) * 8, (row - 1) * 8, e.mouse.buttons);
      if (e.mouse.wheel != 0) mouse.turnWheel(e.mouse.wheel);
      mouseTaken_ = true;
    }
  }
  return false;
}

std::string TerminalHost::pollKey() {
  std::string key;
  handleSignals();
  flushScreen();
  mouseTaken_ = false;
  if (takeKey(key)) return key;
  readInput(0);
  if (takeKey(key)) return key;
  // A mouse report taken in is something the program must see before any wait: a release
  // read here must not sit unnoticed until the next input.
  if (mouseTaken_) return "";

  // Nothing waiting. While no button is held nothing the program could notice changes until
  // input comes, so wait for it (or for a signal, or for a lone Esc's time to be up).
  flushScreen();  // the pointer may have moved
  int timeoutMs = mouse.state().buttons != 0 ? kHeldButtonWaitMs : -1;
  const double pending = decoder_.pendingTimeout();
  if (pending >= 0) {
    const int ms = static_cast<int>(std::ceil(pending * 1000.0));
    timeoutMs = timeoutMs < 0 ? ms : std::min(timeoutMs, ms);
  }
  readInput(timeoutMs);
  handleSignals();
  if (takeKey(key)) return key;
  return "";
}

void TerminalHost::handleSignals() {
  if (signalFd_ < 0) return;
  signalfd_siginfo info{};
  while (::read(signalFd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
    const int signo = static_cast<int>(info.ssi_signo);
    switch (signo) {
      case SIGWINCH:
        readTerminalSize();
        break;
      case SIGTSTP:
        stopForShell();
        break;
      case SIGCONT:
        takeTerminalBack();
        break;
      default:
        if (const int ending = endingSignal(info)) throw Terminated{ending};
    }
  }
}

int TerminalHost::endingSignal(const signalfd_siginfo& info) const {
  const int signo = static_cast<int>(info.ssi_signo);
  if (signo == SIGTERM || signo == SIGHUP) return signo;
  if (signo != SIGINT && signo != SIGQUIT) return 0;
  // The kernel sends what is typed at the terminal; a process sends the rest.
  if (info.ssi_code > 0) return 0;
  const pid_t foreground = ::tcgetpgrp(STDIN_FILENO);
  const pid_t senderGroup = ::getpgid(static_cast<pid_t>(info.ssi_pid));
  if (foreground > 0 && senderGroup == foreground) return 0;
  return signo;
}

void TerminalHost::dieBy(int signo) {
  release();
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  ::sigaction(signo, &dfl, nullptr);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signo);
  ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
  ::raise(signo);
  ::_exit(128 + signo);
}

void TerminalHost::stopForShell() {
  if (!stopAllowed_) return;
  std::string out;
  renderer_->release(grid, out);
  writeOut(out);
  restoreModes();
  // Stop as the default action does; the process goes on here once continued.
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  ::sigaction(SIGTSTP, &dfl, nullptr);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTSTP);
  ::raise(SIGTSTP);
  ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
  ::sigprocmask(SIG_BLOCK, &set, nullptr);
  takeTerminalBack();
  // Mouse reporting was off while stopped.
  decoder_.reset();
  letGoOfButtons(mouse);
}

void TerminalHost::takeTerminalBack() {
  if (released_) return;
  enterRawMode();
  readTerminalSize();  // forgets what the terminal shows: the next flush repaints
}

CommandEnd TerminalHost::runProgram(const std::string& program,
                                    const std::vector<std::string>& args, const std::string& line) {
  std::string out;
  renderer_->flush(grid, mouse, out);
  renderer_->suspendForProgram(grid, console.attr(), out);
  writeOut(out);
  restoreModes();

  SpawnOptions options;
  options.program = program;
  options.args = args;
  options.commandLine = line;
  options.workingDirectory = disk.currentHostDirectory();
  options.lineIn = line_.in;
  options.lineOut = line_.out;
  SpawnWatch watch;
  watch.terminal = STDIN_FILENO;
  watch.signalFd = signalFd_;
  // Interrupt and quit keys typed for the program are the program's; resizes are read anew
  // below, stops and continues were the program's.
  watch.endingSignal = [this](const signalfd_siginfo& info) { return endingSignal(info); };
  const SpawnResult result = spawnAndWait(options, watch);

  renderer_->resumeAfterProgram(grid);
  generationAfterProgram_ = grid.generation();
  belowOwnLine_ = false;
  if (result.endedBy != 0) throw Terminated{result.endedBy};
  enterRawMode();
  decoder_.reset();
  letGoOfButtons(mouse);
  readTerminalSize();
  return endOfSpawn(result);
}

void TerminalHost::showAfterProgram(const std::string& line) {
  if (!showsProgramScreen()) {
    Host::showAfterProgram(line);
    return;
  }
  // Where the program left the cursor is not known: the first line starts on a line of its
  // own, and the next ones follow it.
  std::string out = sgr0_ + (belowOwnLine_ ? "" : "\r\n");
  for (const char c : line) cp437::appendGlyph(out, static_cast<std::uint8_t>(c));
  out += "\r\n";
  writeOut(out);
  belowOwnLine_ = true;
}

bool TerminalHost::showsProgramScreen() const {
  return generationAfterProgram_ != 0 && grid.generation() == generationAfterProgram_;
}

std::string TerminalHost::lineInUse(int port) {
  HolderRules rules;
  std::string device;
  if (line_.active()) {
    device = line_.device;
    rules.lineHandedOn = true;
  } else if (port >= 1 && port <= 4) {
    device = serialDeviceOf(port);
  }
  if (device.empty()) return "";
  const auto holder = findLineHolder(device, rules);
  if (!holder) return "";
  return cp437::fromUtf8Text(describeLineHolder(device, *holder) +
                             ": quit it or suspend it, then start Relaymate again");
}

void TerminalHost::release() {
  if (released_) return;
  released_ = true;
  std::string out;
  renderer_->finish(grid, mouse, out);
  writeOut(out);
  restoreModes();
  if (signalFd_ >= 0) {
    ::close(signalFd_);
    signalFd_ = -1;
  }
  ::sigprocmask(SIG_SETMASK, &oldMask_, nullptr);
}

}  // namespace rm
