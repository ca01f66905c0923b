// SPDX-License-Identifier: MIT
#include "dsz/line_relay.h"
#include "dsz/steady_clock.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>

namespace dsz {

namespace {

// While the peer streams a file's data and wants no answer (see TransferEnd::lineStreams()),
// its bytes are held back for the program until kHoldBytes of them wait, for kHoldSeconds at
// the most: the program then reads, and is woken, once for many of the tty's reads of 4 KiB,
// not for each. Anything else the peer sends (a subpacket that asks for an answer, a header,
// a cancel, bytes that are no stream), the program's own bytes, the closing bytes dsz gives
// it, a cancel and the end hand on at once what is held.
constexpr std::size_t kHoldBytes = 32768;
constexpr double kHoldSeconds = 0.002;
// At most this much of the peer's bytes waits in dsz for the program: a hold and four of a
// tty's reads.
constexpr std::size_t kToProgramMax = kHoldBytes + 16384;
// Room kept beyond that for the bytes dsz gives the program itself (see feedProgram()).
constexpr std::size_t kToProgramSpare = 2048;
// The program's bytes are read this much at a time (all its pipe holds), and only once the
// line has taken the last ones, so that dsz holds no more than this of them.
constexpr std::size_t kFromProgramChunk = 16384;
// The pipe that carries the peer's bytes to the program holds this much (the most a pipe
// may be given without privileges by default), so that the line is read on while a
// receiving program stops to write its file, instead of the line's own small buffer filling
// up and holding the sender back until the program reads again.
constexpr int kToProgramPipe = 1 << 20;
// How long the end of a transfer may go without the line taking a byte before dsz gives up
// on sending the rest (a line stopped by flow control that never resumes).
constexpr double kDrainSeconds = 5.0;

// What a Zmodem or Ymodem peer takes as a cancel: ten CAN characters, then as many
// backspaces to erase them from a terminal that shows them.
constexpr std::string_view kPeerCancel =
    "\x18\x18\x18\x18\x18\x18\x18\x18\x18\x18\b\b\b\b\b\b\b\b\b\b";
// The cancel given to the program: CAN characters, enough to fill out any Ymodem block it is
// in the middle of (1029 bytes at most) and to cancel after it. A Zmodem receiver takes five
// in a row as a cancel anywhere; a Ymodem receiver takes two at the start of a block, and
// after a block it found broken it drops what it had read ahead, so the cancel is given again
// every half second until the program has ended.
constexpr std::size_t kProgramCancelBytes = 1040;
constexpr double kProgramCancelSeconds = 0.5;
constexpr char kCan = 0x18;

void closeFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Bytes on their way one way: read in at the back (straight from a descriptor), written out
// from the front.
class ByteQueue {
 public:
  explicit ByteQueue(std::size_t capacity) : bytes_(new char[capacity]), capacity_(capacity) {}

  bool empty() const { return head_ == tail_; }
  std::size_t size() const { return tail_ - head_; }
  const char* front() const { return bytes_.get() + head_; }
  // The free space behind what is queued (moved to the front first).
  std::size_t room() {
    if (head_ > 0) {
      std::memmove(bytes_.get(), front(), size());
      tail_ -= head_;
      head_ = 0;
    }
    return capacity_ - tail_;
  }
  char* back() { return bytes_.get() + tail_; }
  void grew(std::size_t n) { tail_ += n; }
  void took(std::size_t n) {
    head_ += n;
    if (head_ == tail_) clear();
  }
  void clear() { head_ = tail_ = 0; }
  // Queues `bytes` whole; false when there is no room for them.
  bool append(std::string_view bytes) {
    if (room() < bytes.size()) return false;
    std::memcpy(back(), bytes.data(), bytes.size());
    grew(bytes.size());
    return true;
  }

 private:
  std::unique_ptr<char[]> bytes_;
  std::size_t capacity_;
  std::size_t head_ = 0, tail_ = 0;
};

}  // namespace

LineRelay::LineRelay(LineFds line, EndWatch watch, LineLog* log)
    : line_(line), watch_(watch), log_(log), holdSeconds_(kHoldSeconds) {
  int in[2], out[2];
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
  wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wakeFd_ < 0) {
    error_ = std::strerror(errno);
    for (int fd : {in[0], in[1], out[0], out[1]}) ::close(fd);
    return;
  }
  // A small pipe from the program: a Zmodem sender told to go back to an earlier offset
  // should not have much queued still to drain first (what lrzsz writes goes through 16 KiB
  // at most, which keeps its speed on a fast line). A large one to it (see kToProgramPipe).
  // A failure (a user over the system's limit for pipes) leaves the default size.
  ::fcntl(in[1], F_SETPIPE_SZ, kToProgramPipe);
  ::fcntl(out[1], F_SETPIPE_SZ, static_cast<int>(kFromProgramChunk));
  ::fcntl(in[1], F_SETFL, O_NONBLOCK);
  ::fcntl(out[0], F_SETFL, O_NONBLOCK);
  programIn_ = in[0];
  toProgram_ = in[1];
  fromProgram_ = out[0];
  programOut_ = out[1];
}

LineRelay::~LineRelay() {
  if (thread_.joinable()) stop(Stop::finish);
  for (int* fd : {&programIn_, &programOut_, &toProgram_, &fromProgram_, &wakeFd_}) closeFd(*fd);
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

void LineRelay::cancel() {
  if (!thread_.joinable()) return;
  cancel_.store(true);
  wake();
}

void LineRelay::finish() { stop(Stop::finish); }

void LineRelay::discard() { stop(Stop::discard); }

void LineRelay::stop(Stop how) {
  if (!thread_.joinable()) return;
  stop_.store(how);
  wake();
  thread_.join();
}

void LineRelay::wake() {
  const std::uint64_t one = 1;
  [[maybe_unused]] const auto n = ::write(wakeFd_, &one, sizeof one);
}

// The relay's thread: what is on its way each way, what may move now, and one function for
// each way bytes move. Every descriptor is watched edge-triggered: an event says that
// something new may move there, and a read or write that moves less than it could says that
// nothing more can until the next event.
class LineRelay::Pump {
 public:
  Pump(LineRelay& relay, std::string toProgram);
  ~Pump();
  Pump(const Pump&) = delete;
  Pump& operator=(const Pump&) = delete;
  // Carries bytes both ways until told to stop, then sends on or drops what is left.
  void run();

 private:
  // What an epoll event is about.
  enum Source : std::uint64_t { kWake, kLine, kLineIn, kLineOut, kFromProgram, kToProgram };

  // Watches the descriptors: false when epoll cannot be had.
  bool watchAll();
  // Watches one descriptor for `events` (edge-triggered); one that cannot be watched (a
  // regular file) counts as always ready.
  void watch(int fd, std::uint32_t events, Source source);
  // Watches the line's output (`line` true) or the program's input for room, or stops:
  // room is waited for only while bytes wait for it, as every read at the other end would
  // wake the loop for nothing otherwise. False when it cannot be watched (always ready).
  bool watchRoom(bool line, bool on);
  // Waits for events (at most `timeoutMs`, -1 for no limit) and notes what may move.
  void waitForEvents(int timeoutMs);
  // Answers a stop: true when the loop is to end.
  bool stopping(Stop stop);
  // Milliseconds the loop may wait, -1 for no limit.
  int waitMilliseconds(Stop stop) const;

  // Each way bytes move; true when something happened.
  bool readLine(Stop stop);
  bool writeProgram();
  // True while the peer's bytes wait for more of its stream to go with them.
  bool holding() const;
  bool readProgram();
  bool writeLine();
  // Gives the program the closing bytes due, or the cancel, and the end of its input once the
  // line is gone.
  void feedProgram();
  // Starts the cancel (see LineRelay::cancel()).
  void startCancel();
  // The line is gone (hung up, or failing): the program reads what came before, then the
  // end of its input, and what it still writes is dropped, so that it ends on its own as it
  // would on the line.
  void lineLost();
  // Waits for what went to the line to leave it, for as long as it keeps moving.
  void drainLine();

  LineRelay& relay_;
  const LineFds line_;
  TransferEnd end_;
  int epoll_ = -1;
  int lineFlags_[2] = {-1, -1};  // the line's descriptors' flags, given back at the end
  ByteQueue toProgram_{kToProgramMax + kToProgramSpare};  // the peer's bytes for the program
  ByteQueue toLine_{kFromProgramChunk};                   // the program's bytes for the line
  // What may move now.
  bool lineReadable_ = true, lineWritable_ = true;
  bool programReadable_ = true, programWritable_ = true;
  bool lineHungUp_ = false;     // the line reported a hang-up or an error
  bool readAgain_ = false;      // the line is read again without waiting (see run())
  bool programClosed_ = false;  // the program's output reported its end: read on to it
  bool lineOpen_ = true;
  bool finishing_ = false;
  bool cancelling_ = false;
  // The program wrote since `beforeInput_` was last called (see beforeProgramInput()).
  bool programWrote_ = true;
  double holdSince_ = -1;    // the bytes for the program are held back since then; -1: not held
  double nextCancelAt_ = 0;  // when the program is next given the cancel
  double lastMove_;          // when bytes last moved
};

LineRelay::Pump::Pump(LineRelay& relay, std::string toProgram)
    : relay_(relay),
      line_(relay.line_),
      end_(relay.watch_, relay.log_),
      lastMove_(steadySeconds()) {
  toProgram_.append(toProgram.substr(0, kToProgramMax));
  for (int i = 0; i < 2; ++i) {
    const int fd = i == 0 ? line_.in : line_.out;
    if (i == 1 && line_.out == line_.in) break;
    lineFlags_[i] = ::fcntl(fd, F_GETFL);
    if (lineFlags_[i] >= 0) ::fcntl(fd, F_SETFL, lineFlags_[i] | O_NONBLOCK);
  }
}

LineRelay::Pump::~Pump() {
  if (epoll_ >= 0) ::close(epoll_);
  if (lineFlags_[0] >= 0) ::fcntl(line_.in, F_SETFL, lineFlags_[0]);
  if (lineFlags_[1] >= 0) ::fcntl(line_.out, F_SETFL, lineFlags_[1]);
}

void LineRelay::Pump::run() {
  if (!watchAll()) return;
  for (;;) {
    if (relay_.cancel_.load() && !cancelling_) startCancel();
    const Stop stop = relay_.stop_.load();
    feedProgram();
    // Everything that can move now moves, each way in turn, before the thread waits again.
    for (bool moved = true; moved;) {
      moved = readLine(stop);
      moved = writeProgram() || moved;
      moved = readProgram() || moved;
      moved = writeLine() || moved;
      if (moved) feedProgram();
    }
    if (stopping(stop)) break;
    // A tty's read finds the next bytes of a stream on their way into the tty's buffer and
    // waits there for them, which costs less than a wait for their event: the line is read
    // again as soon as the events already there have been taken.
    waitForEvents(readAgain_ ? 0 : waitMilliseconds(stop));
    if (readAgain_) lineReadable_ = true;
    readAgain_ = false;
  }
  if (lineOpen_ && relay_.stop_.load() == Stop::finish) drainLine();
}

bool LineRelay::Pump::watchAll() {
  epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
  if (epoll_ < 0) return false;
  watch(relay_.wakeFd_, EPOLLIN, kWake);
  if (line_.in == line_.out) {
    watch(line_.in, EPOLLIN | EPOLLET, kLine);
  } else {
    watch(line_.in, EPOLLIN | EPOLLET, kLineIn);
    watch(line_.out, EPOLLET, kLineOut);
  }
  watch(relay_.fromProgram_, EPOLLIN | EPOLLET, kFromProgram);
  watch(relay_.toProgram_, EPOLLET, kToProgram);
  return true;
}

bool LineRelay::Pump::watchRoom(bool line, bool on) {
  const std::uint32_t room = on ? static_cast<std::uint32_t>(EPOLLOUT) : 0u;
  epoll_event e{};
  int fd = relay_.toProgram_;
  e.events = EPOLLET | room;
  e.data.u64 = kToProgram;
  if (line) {
    fd = line_.out;
    e.data.u64 = line_.in == line_.out ? kLine : kLineOut;
    if (line_.in == line_.out) e.events |= EPOLLIN;
  }
  // Re-armed with EPOLLOUT, epoll reports room that is already there at once.
  return fd >= 0 && ::epoll_ctl(epoll_, EPOLL_CTL_MOD, fd, &e) == 0;
}

void LineRelay::Pump::watch(int fd, std::uint32_t events, Source source) {
  epoll_event e{};
  e.events = events;
  e.data.u64 = source;
  [[maybe_unused]] const int r = ::epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &e);
}

void LineRelay::Pump::waitForEvents(int timeoutMs) {
  epoll_event events[8];
  const int n = ::epoll_wait(epoll_, events, 8, timeoutMs);
  for (int i = 0; i < n; ++i) {
    const std::uint32_t got = events[i].events;
    const bool failed = (got & (EPOLLHUP | EPOLLERR)) != 0;
    switch (events[i].data.u64) {
      case kWake: {
        std::uint64_t count = 0;
        [[maybe_unused]] const auto r = ::read(relay_.wakeFd_, &count, sizeof count);
        break;
      }
      case kLine:
      case kLineIn:
      case kLineOut:
        if ((got & EPOLLIN) || failed) lineReadable_ = true;
        if (((got & EPOLLOUT) || failed) && !lineWritable_) {
          lineWritable_ = true;
          watchRoom(true, false);
        }
        if (failed && events[i].data.u64 != kLineOut) lineHungUp_ = true;
        break;
      case kFromProgram:
        programReadable_ = true;
        if (failed) programClosed_ = true;
        break;
      case kToProgram:
        if (!programWritable_) {
          programWritable_ = true;
          watchRoom(false, false);
        }
        break;
    }
  }
}

bool LineRelay::Pump::stopping(Stop stop) {
  if (stop == Stop::discard) {
    // What the program left is not sent after it; the cancel dsz sent is.
    if (!cancelling_ && lineOpen_) ::tcflush(line_.out, TCOFLUSH);
    return true;
  }
  if (stop != Stop::finish) return false;
  if (!finishing_) {
    finishing_ = true;
    lastMove_ = steadySeconds();  // the bound counts from here, however quiet the line was before
  }
  return (relay_.fromProgram_ < 0 && (toLine_.empty() || !lineOpen_)) ||
         steadySeconds() - lastMove_ > kDrainSeconds;
}

int LineRelay::Pump::waitMilliseconds(Stop stop) const {
  double wakeAt = -1;
  if (stop != Stop::no) wakeAt = steadySeconds() + 0.1;
  if (const double at = end_.deadline(); at >= 0 && !cancelling_) {
    wakeAt = wakeAt < 0 ? at : std::min(wakeAt, at);
  }
  if (cancelling_ && relay_.toProgram_ >= 0) {
    wakeAt = wakeAt < 0 ? nextCancelAt_ : std::min(wakeAt, nextCancelAt_);
  }
  if (holdSince_ >= 0 && !toProgram_.empty()) {
    const double until = holdSince_ + relay_.holdSeconds_;
    wakeAt = wakeAt < 0 ? until : std::min(wakeAt, until);
  }
  if (wakeAt < 0) return -1;
  return static_cast<int>(std::ceil(std::max(0.0, wakeAt - steadySeconds()) * 1000));
}

// The peer's bytes come in, or the line is found lost.
bool LineRelay::Pump::readLine(Stop stop) {
  if (!lineOpen_ || !lineReadable_ || cancelling_ || stop != Stop::no) return false;
  const std::size_t room = toProgram_.room();
  if (room <= kToProgramSpare) return false;
  const std::size_t want = room - kToProgramSpare;
  const ssize_t n = ::read(line_.in, toProgram_.back(), want);
  if (n > 0) {
    const double now = steadySeconds();
    end_.fromLine({toProgram_.back(), static_cast<std::size_t>(n)}, now);
    if (relay_.toProgram_ >= 0) toProgram_.grew(static_cast<std::size_t>(n));  // else dropped
    const bool streams = end_.lineStreams();
    if (!streams) {
      holdSince_ = -1;
    } else if (holdSince_ < 0) {
      holdSince_ = now;
    }
    // A short read leaves nothing more until the next event, unless the line's hang-up was
    // already reported (with its last bytes): there is no event after it, and the read after
    // these finds the line gone. While the peer streams, the line is read again once the
    // other events have been looked at (see run()).
    if (static_cast<std::size_t>(n) < want && !lineHungUp_) {
      lineReadable_ = false;
      readAgain_ = streams;
    }
    return true;
  }
  if (n < 0 && errno == EINTR) return true;
  if (n < 0 && errno == EAGAIN) {
    lineReadable_ = false;
    if (!lineHungUp_) return false;
  }
  lineLost();
  return true;
}

// The program's input takes what is on its way to it.
bool LineRelay::Pump::writeProgram() {
  if (relay_.toProgram_ < 0 || toProgram_.empty() || !programWritable_ || holding()) return false;
  if (programWrote_ && relay_.beforeInput_) {
    relay_.beforeInput_();
    programWrote_ = false;
  }
  const ssize_t n = ::write(relay_.toProgram_, toProgram_.front(), toProgram_.size());
  if (n > 0) {
    holdSince_ = -1;
    if (static_cast<std::size_t>(n) < toProgram_.size()) programWritable_ = !watchRoom(false, true);
    toProgram_.took(static_cast<std::size_t>(n));
    return true;
  }
  if (n < 0 && errno == EINTR) return true;
  if (n < 0 && errno == EAGAIN) {
    programWritable_ = !watchRoom(false, true);
    return false;
  }
  // The program no longer reads: it has ended, or closed its input.
  toProgram_.clear();
  closeFd(relay_.toProgram_);
  return true;
}

bool LineRelay::Pump::holding() const {
  return holdSince_ >= 0 && toProgram_.size() < kHoldBytes && lineOpen_ && !cancelling_ &&
         relay_.stop_.load() == Stop::no && steadySeconds() - holdSince_ < relay_.holdSeconds_;
}

// The program wrote (or closed its output).
bool LineRelay::Pump::readProgram() {
  if (relay_.fromProgram_ < 0 || !programReadable_ || !toLine_.empty()) return false;
  const ssize_t n = ::read(relay_.fromProgram_, toLine_.back(), kFromProgramChunk);
  if (n > 0) {
    lastMove_ = steadySeconds();
    programWrote_ = true;
    holdSince_ = -1;  // it may be answering what it was given: it gets the rest at once
    if (!cancelling_) {
      end_.fromProgram({toLine_.back(), static_cast<std::size_t>(n)}, lastMove_);
      if (lineOpen_) toLine_.grew(static_cast<std::size_t>(n));
    }
    // A short read leaves nothing more until the next event, unless the end was already
    // reported (with the last bytes, as when the program wrote them and ended at once):
    // there is no event after it, and the end is read next.
    if (static_cast<std::size_t>(n) < kFromProgramChunk && !programClosed_)
      programReadable_ = false;
    return true;
  }
  if (n < 0 && errno == EINTR) return true;
  if (n < 0 && errno == EAGAIN) {
    programReadable_ = false;
    return false;
  }
  closeFd(relay_.fromProgram_);
  return true;
}

// The line takes what the program wrote.
bool LineRelay::Pump::writeLine() {
  if (!lineOpen_ || toLine_.empty() || !lineWritable_) return false;
  const ssize_t n = ::write(line_.out, toLine_.front(), toLine_.size());
  if (n > 0) {
    if (static_cast<std::size_t>(n) < toLine_.size()) lineWritable_ = !watchRoom(true, true);
    toLine_.took(static_cast<std::size_t>(n));
    lastMove_ = steadySeconds();
    return true;
  }
  if (n < 0 && errno == EINTR) return true;
  if (n < 0 && errno == EAGAIN) {
    lineWritable_ = !watchRoom(true, true);
    return false;
  }
  lineLost();
  return true;
}

void LineRelay::Pump::feedProgram() {
  if (relay_.toProgram_ >= 0 && cancelling_ && steadySeconds() >= nextCancelAt_ &&
      toProgram_.append(std::string(kProgramCancelBytes, kCan))) {
    nextCancelAt_ = steadySeconds() + kProgramCancelSeconds;
  } else if (relay_.toProgram_ >= 0 && !cancelling_) {
    const std::string due = end_.due(steadySeconds());
    if (!due.empty() && toProgram_.append(due)) holdSince_ = -1;
  }
  if (!lineOpen_ && toProgram_.empty()) closeFd(relay_.toProgram_);
}

void LineRelay::Pump::startCancel() {
  cancelling_ = true;
  nextCancelAt_ = steadySeconds();
  if (!lineOpen_) return;
  toLine_.clear();
  ::tcflush(line_.out, TCOFLUSH);  // nothing the program left queued goes out after it
  toLine_.append(kPeerCancel);
}

void LineRelay::Pump::lineLost() {
  lineOpen_ = false;
  toLine_.clear();
}

void LineRelay::Pump::drainLine() {
  int queued = 0, last = -1;
  double since = steadySeconds();
  while (::ioctl(line_.out, TIOCOUTQ, &queued) == 0 && queued > 0 &&
         steadySeconds() - since < kDrainSeconds) {
    if (queued != last) since = steadySeconds();
    last = queued;
    ::usleep(5000);
  }
}

void LineRelay::pump(std::string toProgram) { Pump(*this, std::move(toProgram)).run(); }

}  // namespace dsz
