// SPDX-License-Identifier: MIT
#pragma once
// The serial line as an lrzsz program sees it: two pipes, whose other ends dsz carries to and
// from the line on a thread of its own.
//
// lrzsz empties its line's queues whenever it wants a fresh start: its Ymodem receiver after
// every block it acknowledges, every program on its way out (a drain, then a flush of both
// queues). On a serial port the drain waits until the bytes have left and the flush drops
// only noise. On a pseudo-terminal the drain returns at once and the flush throws away what
// the other side has not read yet: the sender's next block, already on its way (the transfer
// stalls for five seconds each time), or the program's own last bytes (the peer waits half a
// minute for its "OO" or its last ACK). On a pipe those flushes do nothing; the relay sends on
// every byte the program wrote and waits for the line to take it before it is given back.
//
// The relay costs as little as the kernel allows: one thread waiting in one edge-triggered
// epoll set, which wakes it only when something new can move, and each wake-up moves
// everything that can move (a read straight into the buffer a write then empties, every
// byte shown once to the closing-exchange watch). While a Zmodem sender streams a file's data
// and wants no answer, the relay reads the line on without waiting for its events and holds
// the bytes back for the program a little, so that the program is woken once for many of the
// line's reads; anything that may want an answer goes on at once.

#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include "dsz/serial_line.h"
#include "dsz/transfer_end.h"

namespace dsz {

class LineRelay {
 public:
  // Makes the pipes for a program on the line `line` (read from `in`, written to `out`; one
  // descriptor for a serial device), watching its closing exchange as `watch` says and
  // telling `log` (when given) what the frames show; `ok()` tells whether they could be made,
  // `error()` why not.
  LineRelay(LineFds line, EndWatch watch, LineLog* log = nullptr);
  ~LineRelay();
  LineRelay(const LineRelay&) = delete;
  LineRelay& operator=(const LineRelay&) = delete;

  bool ok() const { return programIn_ >= 0; }
  const std::string& error() const { return error_; }
  // The program's standard input and output, for the child to take before it runs lrzsz.
  int programInput() const { return programIn_; }
  int programOutput() const { return programOut_; }

  // In dsz, once the program runs: closes its ends of the pipes and starts carrying bytes,
  // `first` before any from the line (bytes read from the line before the program ran).
  void start(std::string first = "");
  // Cancels the transfer for a program that is to end as if its peer had cancelled: what it
  // wrote and has not gone out is dropped, the peer is sent the cancel, and the program gets
  // the peer's bytes that came before it and then a cancel on its input (again every half
  // second until it has ended), nothing more from the line; what it writes is dropped. A
  // receiving lrzsz then writes out what it holds, closes its file and ends.
  void cancel();
  // After the program ended: sends on the rest of what it wrote and waits, for a bounded
  // time, until the line has taken it.
  void finish();
  // After the program was killed or cancelled: drops what it wrote that has not gone out
  // (the cancel the relay sent is left to go out) and stops at once.
  void discard();

  // Has `before` called on the relay's thread before bytes from the line go to the program,
  // the first time and then whenever the program has written to the line since the last call
  // (a receive's staging watch catches up with the files the program began). A receiver
  // begins a file only on its sender's header, and answers that header before the sender
  // can offer another file, so a file it began is always caught up with before the next
  // offer reaches it; while it only reads, there is nothing new to catch up with. Set before
  // start().
  void beforeProgramInput(std::function<void()> before) { beforeInput_ = std::move(before); }
  // How long the peer's streamed bytes may be held back for the program at the most (see
  // line_relay.cpp; a test's long bound shows what hands them on before it). Set before
  // start().
  void holdStreamsFor(double seconds) { holdSeconds_ = seconds; }

 private:
  enum class Stop { no, finish, discard };
  class Pump;  // the thread's side (line_relay.cpp)
  // Runs the thread: carries bytes both ways until told to stop.
  void pump(std::string toProgram);
  void stop(Stop how);
  void wake();

  LineFds line_;
  EndWatch watch_;
  LineLog* log_;
  int programIn_ = -1;    // read end of the program's input, the child's standard input
  int programOut_ = -1;   // write end of the program's output, the child's standard output
  int toProgram_ = -1;    // write end of the program's input
  int fromProgram_ = -1;  // read end of the program's output
  int wakeFd_ = -1;       // an eventfd that tells the thread to look at `stop_` and `cancel_`
  std::atomic<Stop> stop_{Stop::no};
  std::atomic<bool> cancel_{false};
  std::function<void()> beforeInput_;
  double holdSeconds_;
  std::thread thread_;
  std::string error_;
};

}  // namespace dsz
