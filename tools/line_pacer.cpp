// SPDX-License-Identifier: MIT
#include "line_pacer.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>

namespace tools {

namespace {

// The most of the line's time sent in one go: a burst of 20 ms keeps the flow even without
// waking for every byte.
constexpr double kBurstSeconds = 0.02;
// At most this much waits in the pacer each way.
constexpr std::size_t kHeld = 512;
// The socket's own buffer: small, so that the far end's program is not far ahead of its line.
constexpr int kSocketBuffer = 4096;
// How long the end may go without a byte moving before what is left is dropped.
constexpr double kDrainSeconds = 5.0;

// Seconds on the monotonic clock.
double now() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// What one way of the line may carry: whole bytes that grow at the line's rate, up to a
// short burst.
class Budget {
 public:
  explicit Budget(double rate) : rate_(rate), burst_(std::max(1.0, rate * kBurstSeconds)) {}

  // The whole bytes that may cross at `t`.
  std::size_t available(double t) {
    allowance_ = std::min(burst_, allowance_ + (t - last_) * rate_);
    last_ = t;
    return static_cast<std::size_t>(std::floor(allowance_));
  }
  void spend(std::size_t bytes) { allowance_ -= static_cast<double>(bytes); }
  // Milliseconds until a byte may cross again.
  int msUntilOne() const {
    return std::max(1, static_cast<int>(std::ceil((1.0 - allowance_) / rate_ * 1000)));
  }

 private:
  double rate_;
  double burst_;
  double allowance_ = 0;
  double last_ = now();
};

// Closes a descriptor that is open and marks it closed.
void closeFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// One run of the pacer's thread: what waits each way, and what is known of both sides.
class Pump {
 public:
  Pump(int line, int program, int wake, double rate)
      : line_(line), program_(program), wake_(wake), toLineBudget_(rate), fromLineBudget_(rate) {}

  // Carries bytes both ways until `finishing` is set, then sends on what the program side
  // still wrote, for as long as it keeps moving.
  void run(const std::atomic<bool>& finishing) {
    for (;;) {
      finishing_ = finishing.load();
      const double t = now();
      if (finished(t)) return;
      if (!lineOpen_ && toProgram_.empty() && !endSent_) {
        ::shutdown(program_, SHUT_WR);  // the program side reads the end of its input
        endSent_ = true;
      }
      mayRead_ = fromLineBudget_.available(t);
      mayWrite_ = toLineBudget_.available(t);
      pollfd fds[3] = {{wake_, POLLIN, 0}, lineWatch(), programWatch()};
      if (::poll(fds, 3, timeoutMs()) < 0 && errno != EINTR) return;
      if (fds[0].revents != 0) {
        char drop[16];
        while (::read(wake_, drop, sizeof drop) > 0) {
        }
      }
      onLine(fds[1].revents);
      onProgram(fds[2].revents);
    }
  }

 private:
  // True once finishing and nothing is left to send, or nothing has moved for too long.
  bool finished(double t) const {
    if (!finishing_) return false;
    int waiting = 0;
    const bool programQuiet =
        !programOpen_ || (::ioctl(program_, FIONREAD, &waiting) == 0 && waiting == 0);
    return ((toLine_.empty() || !lineOpen_) && programQuiet) || t - lastMove_ > kDrainSeconds;
  }

  // The far end's bytes are taken from the line only while there is room and budget for them.
  bool wantsLine() const { return lineOpen_ && !finishing_ && toProgram_.size() < kHeld; }

  // What to wait for on the line: room to send what waits for it, bytes the budget allows.
  pollfd lineWatch() const {
    short events = 0;
    if (wantsLine() && mayRead_ > 0) events |= POLLIN;
    if (lineOpen_ && !toLine_.empty() && mayWrite_ > 0) events |= POLLOUT;
    // A hung-up line reports it at every poll: it is looked at again only to be read.
    const bool watch = lineOpen_ && (events != 0 || !lineHungUp_);
    return {watch ? line_ : -1, events, 0};
  }

  // What to wait for on the program side: its bytes once the last are on their way, room for
  // the line's.
  pollfd programWatch() const {
    short events = 0;
    if (programOpen_ && (toLine_.empty() || !lineOpen_)) events |= POLLIN;
    if (!toProgram_.empty()) events |= POLLOUT;
    return {events != 0 ? program_ : -1, events, 0};
  }

  // Until the next byte's budget when one waits for it; a bounded wait while finishing.
  int timeoutMs() const {
    int ms = finishing_ ? 100 : -1;
    const auto atMost = [&ms](int wait) { ms = ms < 0 ? wait : std::min(ms, wait); };
    if (wantsLine() && mayRead_ == 0) atMost(fromLineBudget_.msUntilOne());
    if (lineOpen_ && !toLine_.empty() && mayWrite_ == 0) atMost(toLineBudget_.msUntilOne());
    return ms;
  }

  // Takes the line's bytes and sends it what waits for it, as far as the budget goes.
  void onLine(short got) {
    if (got & POLLIN) {
      const ssize_t n = ::read(line_, buffer_, std::min(mayRead_, kHeld - toProgram_.size()));
      if (n > 0) {
        fromLineBudget_.spend(static_cast<std::size_t>(n));
        toProgram_.append(buffer_, static_cast<std::size_t>(n));
        lastMove_ = now();
      } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
        lineLost();
      }
    } else if (got & (POLLHUP | POLLERR)) {
      // Gone for good once asked for its bytes and none are left.
      if (wantsLine() && mayRead_ > 0) lineLost();
      lineHungUp_ = true;
    }
    if (lineOpen_ && (got & POLLOUT)) {
      const ssize_t n = ::write(line_, toLine_.data(), std::min(mayWrite_, toLine_.size()));
      if (n > 0) {
        toLineBudget_.spend(static_cast<std::size_t>(n));
        toLine_.erase(0, static_cast<std::size_t>(n));
        lastMove_ = now();
      } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
        lineLost();
      }
    }
  }

  // Takes the program side's bytes and hands it the line's.
  void onProgram(short got) {
    if (got & (POLLIN | POLLHUP)) {
      const ssize_t n = ::read(program_, buffer_, kHeld);
      if (n > 0) {
        if (lineOpen_) toLine_.append(buffer_, static_cast<std::size_t>(n));
        lastMove_ = now();
      } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
        programOpen_ = false;
      }
    }
    if (got & POLLOUT) {
      const ssize_t n = ::send(program_, toProgram_.data(), toProgram_.size(), MSG_NOSIGNAL);
      if (n > 0) {
        toProgram_.erase(0, static_cast<std::size_t>(n));
      } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
        toProgram_.clear();  // the program side no longer reads
      }
    }
  }

  // The line is gone: the program side reads what came before and then the end of its
  // input; what it still writes is dropped.
  void lineLost() {
    lineOpen_ = false;
    toLine_.clear();
  }

  int line_, program_, wake_;
  Budget toLineBudget_, fromLineBudget_;
  std::string toLine_, toProgram_;
  bool finishing_ = false;
  bool lineOpen_ = true;
  bool lineHungUp_ = false;  // the other end closed; what it wrote before may still be read
  bool programOpen_ = true;
  bool endSent_ = false;
  std::size_t mayRead_ = 0, mayWrite_ = 0;
  double lastMove_ = now();
  char buffer_[kHeld];
};

}  // namespace

LinePacer::LinePacer(int lineFd, long bitsPerSecond)
    : line_(lineFd), rate_(bytesPerSecond(bitsPerSecond)) {
  if (bitsPerSecond <= 0) {
    error_ = "no line speed";
    return;
  }
  int pair[2], wake[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
    error_ = std::strerror(errno);
    return;
  }
  if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
    error_ = std::strerror(errno);
    ::close(pair[0]);
    ::close(pair[1]);
    return;
  }
  for (int fd : pair) {
    ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &kSocketBuffer, sizeof kSocketBuffer);
  }
  ::fcntl(pair[1], F_SETFL, O_NONBLOCK);
  near_ = pair[0];
  far_ = pair[1];
  wakeRead_ = wake[0];
  wakeWrite_ = wake[1];
}

LinePacer::~LinePacer() {
  finish();
  for (int* fd : {&near_, &far_, &wakeRead_, &wakeWrite_}) closeFd(*fd);
}

void LinePacer::start() {
  // The thread takes no signal: they belong to the program's main thread.
  sigset_t all, previous;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &previous);
  thread_ = std::thread([this] { pump(); });
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

void LinePacer::finish() {
  if (!thread_.joinable()) return;
  finishing_.store(true);
  const char wake = 1;
  [[maybe_unused]] const auto n = ::write(wakeWrite_, &wake, 1);
  thread_.join();
}

// Carries bytes both ways at the line's rate until told to finish, with the line non-blocking
// meanwhile.
void LinePacer::pump() {
  const int lineFlags = ::fcntl(line_, F_GETFL);
  if (lineFlags >= 0) ::fcntl(line_, F_SETFL, lineFlags | O_NONBLOCK);
  Pump(line_, far_, wakeRead_, rate_).run(finishing_);
  if (lineFlags >= 0) ::fcntl(line_, F_SETFL, lineFlags);
}

}  // namespace tools
