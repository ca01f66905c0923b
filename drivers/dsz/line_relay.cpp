// SPDX-License-Identifier: MIT
#include "dsz/line_relay.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>

namespace dsz {

namespace {

// At most this much of the peer's bytes waits in dsz for the program.
constexpr std::size_t kToProgramMax = 4096;
// The program's bytes are read this much at a time, and only once the line has taken the
// last ones, so that dsz holds no more than this of them.
constexpr std::size_t kFromProgramChunk = 4096;
// How long the end of a transfer may go without the line taking a byte before dsz gives up
// on sending the rest (a line stopped by flow control that never resumes).
constexpr double kDrainSeconds = 5.0;

// Seconds on the monotonic clock.
double now() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

void closeFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Writes what it can of `pending` to `fd` and drops it from the front; false when the other
// side is gone.
bool writeSome(int fd, std::string& pending) {
  const ssize_t n = ::write(fd, pending.data(), pending.size());
  if (n > 0) {
    pending.erase(0, static_cast<std::size_t>(n));
    return true;
  }
  return n < 0 && (errno == EAGAIN || errno == EINTR);
}

}  // namespace

LineRelay::LineRelay(int lineFd, EndWatch watch, LineLog* log)
    : line_(lineFd), watch_(watch), log_(log) {
  int in[2], out[2], wake[2];
  if (::pipe2(in, O_CLOEXEC) != 0) {
    error_ = std::strerror(errno);
    return;
  }
  if (::pipe2(out, O_CLOEXEC) != 0) {
    error_ = std::strerror(errno);
    ::close(in[0]);
    ::close(in[1]);
    return;
  }
  if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
    error_ = std::strerror(errno);
    for (int fd : {in[0], in[1], out[0], out[1]}) ::close(fd);
    return;
  }
  // Small pipes: a Zmodem sender told to go back to an earlier offset should not have much
  // queued still to drain first (what lrzsz writes goes through 16 KiB at most, which keeps
  // its speed on a fast line). A failure leaves the default size.
  ::fcntl(in[1], F_SETPIPE_SZ, 4096);
  ::fcntl(out[1], F_SETPIPE_SZ, 16384);
  ::fcntl(in[1], F_SETFL, O_NONBLOCK);
  ::fcntl(out[0], F_SETFL, O_NONBLOCK);
  programIn_ = in[0];
  toProgram_ = in[1];
  fromProgram_ = out[0];
  programOut_ = out[1];
  wakeRead_ = wake[0];
  wakeWrite_ = wake[1];
}

LineRelay::~LineRelay() {
  if (thread_.joinable()) stop(Stop::finish);
  for (int* fd : {&programIn_, &programOut_, &toProgram_, &fromProgram_, &wakeRead_, &wakeWrite_})
    closeFd(*fd);
}

void LineRelay::start(std::string first) {
  closeFd(programIn_);
  closeFd(programOut_);
  // The thread takes no signal: they are dsz's to answer, on its main thread.
  sigset_t all, previous;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &previous);
  thread_ = std::thread([this, first = std::move(first)]() mutable { pump(std::move(first)); });
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

void LineRelay::finish() { stop(Stop::finish); }

void LineRelay::discard() { stop(Stop::discard); }

void LineRelay::stop(Stop how) {
  if (!thread_.joinable()) return;
  stop_.store(how);
  const char wake = 1;
  [[maybe_unused]] const auto n = ::write(wakeWrite_, &wake, 1);
  thread_.join();
}

// The relay's thread: what is on its way each way, and one function for each event of its
// poll loop (the wake pipe, the line, the program's output, the program's input).
class LineRelay::Pump {
 public:
  Pump(LineRelay& relay, std::string toProgram);
  // Carries bytes both ways until told to stop, then sends on or drops what is left.
  void run();

 private:
  // The poll slots.
  enum { kWake, kLine, kFromProgram, kToProgram, kSlots };

  // Answers a stop: true when the loop is to end.
  bool stopping(Stop stop);
  // Gives the program the closing bytes due, and the end of its input once the line is gone.
  void feedProgram();
  // The poll slots for what can move now.
  void watchFor(Stop stop, pollfd (&fds)[kSlots]) const;
  // Milliseconds poll may wait, -1 for no limit.
  int waitMilliseconds(Stop stop) const;

  // The events.
  void woken();
  void lineEvent(short revents);
  void programWrote();
  void programCanTake();
  // The line is gone (hung up, or failing): the program reads what came before, then the
  // end of its input, and what it still writes is dropped, so that it ends on its own as it
  // would on the line.
  void lineLost();
  // Waits for what went to the line to leave it, for as long as it keeps moving.
  void drainLine();

  LineRelay& relay_;
  TransferEnd end_;
  std::string toProgram_;  // the peer's bytes on their way to the program
  std::string toLine_;     // the program's bytes on their way to the line
  bool lineOpen_ = true;
  bool finishing_ = false;
  double lastMove_;  // when bytes last moved
  char buffer_[kToProgramMax];
};

LineRelay::Pump::Pump(LineRelay& relay, std::string toProgram)
    : relay_(relay), end_(relay.watch_, relay.log_), toProgram_(std::move(toProgram)), lastMove_(now()) {}

void LineRelay::Pump::run() {
  const int line = relay_.line_;
  const int lineFlags = ::fcntl(line, F_GETFL);
  if (lineFlags >= 0) ::fcntl(line, F_SETFL, lineFlags | O_NONBLOCK);
  for (;;) {
    const Stop stop = relay_.stop_.load();
    if (stopping(stop)) break;
    feedProgram();
    pollfd fds[kSlots];
    watchFor(stop, fds);
    if (::poll(fds, kSlots, waitMilliseconds(stop)) < 0 && errno != EINTR) break;
    if (fds[kWake].revents != 0) woken();
    lineEvent(fds[kLine].revents);
    if (fds[kFromProgram].revents != 0) programWrote();
    if (fds[kToProgram].revents != 0) programCanTake();
  }
  if (lineOpen_ && relay_.stop_.load() == Stop::finish) drainLine();
  if (lineFlags >= 0) ::fcntl(line, F_SETFL, lineFlags);
}

bool LineRelay::Pump::stopping(Stop stop) {
  if (stop == Stop::discard) {
    toLine_.clear();
    if (lineOpen_) ::tcflush(relay_.line_, TCOFLUSH);
    return true;
  }
  if (stop != Stop::finish) return false;
  if (!finishing_) {
    finishing_ = true;
    lastMove_ = now();  // the bound counts from here, however quiet the line was before
  }
  return (relay_.fromProgram_ < 0 && toLine_.empty()) || now() - lastMove_ > kDrainSeconds;
}

void LineRelay::Pump::feedProgram() {
  if (relay_.toProgram_ >= 0) toProgram_ += end_.due(now());
  if (!lineOpen_ && toProgram_.empty()) closeFd(relay_.toProgram_);
}

void LineRelay::Pump::watchFor(Stop stop, pollfd (&fds)[kSlots]) const {
  short lineEvents = 0;
  if (lineOpen_ && stop == Stop::no && toProgram_.size() < kToProgramMax) lineEvents |= POLLIN;
  if (lineOpen_ && !toLine_.empty()) lineEvents |= POLLOUT;
  fds[kWake] = {relay_.wakeRead_, POLLIN, 0};
  fds[kLine] = {lineOpen_ ? relay_.line_ : -1, lineEvents, 0};
  fds[kFromProgram] = {toLine_.empty() ? relay_.fromProgram_ : -1, POLLIN, 0};
  fds[kToProgram] = {toProgram_.empty() ? -1 : relay_.toProgram_, POLLOUT, 0};
}

int LineRelay::Pump::waitMilliseconds(Stop stop) const {
  int timeoutMs = -1;
  if (stop != Stop::no) timeoutMs = 100;
  if (const double at = end_.deadline(); at >= 0) {
    const int untilDue = static_cast<int>(std::ceil(std::max(0.0, at - now()) * 1000));
    timeoutMs = timeoutMs < 0 ? untilDue : std::min(timeoutMs, untilDue);
  }
  return timeoutMs;
}

void LineRelay::Pump::woken() {
  char drop[16];
  while (::read(relay_.wakeRead_, drop, sizeof drop) > 0) {
  }
}

// The peer's bytes come in, or the line is lost; then the program's go out.
void LineRelay::Pump::lineEvent(short revents) {
  const int line = relay_.line_;
  if (revents & POLLIN) {
    const ssize_t n = ::read(line, buffer_, kToProgramMax - toProgram_.size());
    if (n > 0) {
      end_.fromLine({buffer_, static_cast<std::size_t>(n)}, now());
      toProgram_.append(buffer_, static_cast<std::size_t>(n));
    } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
      lineLost();
    }
  } else if (revents & (POLLHUP | POLLERR)) {
    lineLost();
  }
  if (lineOpen_ && (revents & POLLOUT)) {
    const std::size_t before = toLine_.size();
    if (!writeSome(line, toLine_)) lineLost();
    if (toLine_.size() != before) lastMove_ = now();
  }
}

// The program wrote (or closed its output).
void LineRelay::Pump::programWrote() {
  const ssize_t n = ::read(relay_.fromProgram_, buffer_, kFromProgramChunk);
  if (n > 0) {
    end_.fromProgram({buffer_, static_cast<std::size_t>(n)}, now());
    if (lineOpen_) toLine_.append(buffer_, static_cast<std::size_t>(n));
    lastMove_ = now();
  } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
    closeFd(relay_.fromProgram_);
  }
}

// The program's input takes more.
void LineRelay::Pump::programCanTake() {
  if (relay_.beforeInput_) relay_.beforeInput_();
  if (!writeSome(relay_.toProgram_, toProgram_)) {
    // The program no longer reads: it has ended, or closed its input.
    toProgram_.clear();
    closeFd(relay_.toProgram_);
  }
}

void LineRelay::Pump::lineLost() {
  lineOpen_ = false;
  toLine_.clear();
}

void LineRelay::Pump::drainLine() {
  int queued = 0, last = -1;
  double since = now();
  while (::ioctl(relay_.line_, TIOCOUTQ, &queued) == 0 && queued > 0 &&
         now() - since < kDrainSeconds) {
    if (queued != last) since = now();
    last = queued;
    ::usleep(5000);
  }
}

void LineRelay::pump(std::string toProgram) { Pump(*this, std::move(toProgram)).run(); }

}  // namespace dsz
