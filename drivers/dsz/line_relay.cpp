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

LineRelay::LineRelay(int lineFd, EndWatch watch) : line_(lineFd), watch_(watch) {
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

// Carries bytes both ways until told to stop, then sends on or drops what is left.
void LineRelay::pump(std::string toProgram) {
  const int lineFlags = ::fcntl(line_, F_GETFL);
  if (lineFlags >= 0) ::fcntl(line_, F_SETFL, lineFlags | O_NONBLOCK);
  TransferEnd end(watch_);
  std::string toLine;  // bytes on their way, as `toProgram` is
  bool lineOpen = true;
  bool finishing = false;
  double lastMove = now();
  char buffer[kToProgramMax];

  // The line is gone (hung up, or failing): the program reads what came before, then the end
  // of its input, and what it still writes is dropped, so that it ends on its own as it
  // would on the line.
  auto lineLost = [&] {
    lineOpen = false;
    toLine.clear();
  };

  for (;;) {
    const Stop stop = stop_.load();
    if (stop == Stop::discard) {
      toLine.clear();
      if (lineOpen) ::tcflush(line_, TCOFLUSH);
      break;
    }
    if (stop == Stop::finish) {
      if (!finishing) {
        finishing = true;
        lastMove = now();  // the bound counts from here, however quiet the line was before
      }
      if (fromProgram_ < 0 && toLine.empty()) break;
      if (now() - lastMove > kDrainSeconds) break;
    }
    if (toProgram_ >= 0) toProgram += end.due(now());
    if (!lineOpen && toProgram.empty()) closeFd(toProgram_);

    pollfd fds[4];
    int count = 0;
    fds[count++] = {wakeRead_, POLLIN, 0};
    const int lineAt = count;
    short lineEvents = 0;
    if (lineOpen && stop == Stop::no && toProgram.size() < kToProgramMax) lineEvents |= POLLIN;
    if (lineOpen && !toLine.empty()) lineEvents |= POLLOUT;
    fds[count++] = {lineOpen ? line_ : -1, lineEvents, 0};
    const int fromAt = count;
    fds[count++] = {toLine.empty() ? fromProgram_ : -1, POLLIN, 0};
    const int toAt = count;
    fds[count++] = {toProgram.empty() ? -1 : toProgram_, POLLOUT, 0};

    int timeoutMs = -1;
    if (stop != Stop::no) timeoutMs = 100;
    if (const double at = end.deadline(); at >= 0) {
      const int untilDue = static_cast<int>(std::ceil(std::max(0.0, at - now()) * 1000));
      timeoutMs = timeoutMs < 0 ? untilDue : std::min(timeoutMs, untilDue);
    }
    if (::poll(fds, static_cast<nfds_t>(count), timeoutMs) < 0 && errno != EINTR) break;

    if (fds[0].revents != 0) {
      char drop[16];
      while (::read(wakeRead_, drop, sizeof drop) > 0) {
      }
    }
    const short lineGot = fds[lineAt].revents;
    if (lineGot & POLLIN) {
      const ssize_t n = ::read(line_, buffer, kToProgramMax - toProgram.size());
      if (n > 0) {
        end.fromLine({buffer, static_cast<std::size_t>(n)}, now());
        toProgram.append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
        lineLost();
      }
    } else if (lineGot & (POLLHUP | POLLERR)) {
      lineLost();
    }
    if (lineOpen && (lineGot & POLLOUT)) {
      const std::size_t before = toLine.size();
      if (!writeSome(line_, toLine)) lineLost();
      if (toLine.size() != before) lastMove = now();
    }
    if (fds[fromAt].revents != 0) {
      const ssize_t n = ::read(fromProgram_, buffer, kFromProgramChunk);
      if (n > 0) {
        end.fromProgram({buffer, static_cast<std::size_t>(n)}, now());
        if (lineOpen) toLine.append(buffer, static_cast<std::size_t>(n));
        lastMove = now();
      } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
        closeFd(fromProgram_);
      }
    }
    if (fds[toAt].revents != 0) {
      if (!writeSome(toProgram_, toProgram)) {
        // The program no longer reads: it has ended, or closed its input.
        toProgram.clear();
        closeFd(toProgram_);
      }
    }
  }

  // What went to the line leaves it before the line is set back and closed: wait for its
  // output queue to empty, for as long as it keeps moving.
  if (lineOpen && stop_.load() == Stop::finish) {
    int queued = 0, last = -1;
    double since = now();
    while (::ioctl(line_, TIOCOUTQ, &queued) == 0 && queued > 0 && now() - since < kDrainSeconds) {
      if (queued != last) since = now();
      last = queued;
      ::usleep(5000);
    }
  }
  if (lineFlags >= 0) ::fcntl(line_, F_SETFL, lineFlags);
}

}  // namespace dsz
