// SPDX-License-Identifier: MIT
#pragma once
// A line speed for a pseudo-terminal, which has none of its own: a pseudo-terminal carries
// bytes as fast as both ends can move them, whatever speed it is set to. The pacer stands
// between the line and the far end's program side (a socket) and lets bytes cross at most at
// a bit rate, each way, ten bits a byte as a serial line sends 8N1. Bytes for the far end are
// taken from the line only as fast as that, so a sender on the line's other end waits as it
// would on a real port once the line's buffer is full.

#include <atomic>
#include <string>
#include <thread>

namespace tools {

class LinePacer {
 public:
  // Makes the far end's side for `lineFd` at `bitsPerSecond`; `ok()` tells whether it could,
  // `error()` why not.
  LinePacer(int lineFd, long bitsPerSecond);
  ~LinePacer();
  LinePacer(const LinePacer&) = delete;
  LinePacer& operator=(const LinePacer&) = delete;

  bool ok() const { return near_ >= 0; }
  const std::string& error() const { return error_; }
  // The line as the far end's program sees it: a socket, read and written as the line.
  // When the line is lost (its other end closed), this side reads the end of its input.
  int programSide() const { return near_; }

  // Starts carrying bytes both ways.
  void start();
  // Takes nothing more from the line, sends on what the program side wrote (at the line's
  // speed, for a bounded time while it keeps moving) and stops.
  void finish();

  // Bytes a second at a bit rate: ten bits a byte.
  static double bytesPerSecond(long bitsPerSecond) {
    return static_cast<double>(bitsPerSecond) / 10.0;
  }

 private:
  void pump();

  int line_;
  double rate_;
  int near_ = -1;  // the program's side of the socket pair
  int far_ = -1;   // the pacer's side
  int wakeRead_ = -1, wakeWrite_ = -1;
  std::atomic<bool> finishing_{false};
  std::thread thread_;
  std::string error_;
};

}  // namespace tools
