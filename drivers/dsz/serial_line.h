#pragma once
// The serial device of a port, opened for a transfer: raw 8-bit mode at the speed it already
// has, stale input dropped, and its settings given back when the transfer is over.

#include <termios.h>

#include <string>

namespace dsz {

class SerialLine {
 public:
  // Opens the device without becoming its controlling terminal and without waiting for
  // carrier; `ok()` tells whether it is open and set, `error()` why not.
  explicit SerialLine(const std::string& device);
  ~SerialLine();
  SerialLine(const SerialLine&) = delete;
  SerialLine& operator=(const SerialLine&) = delete;

  bool ok() const { return fd_ >= 0; }
  const std::string& error() const { return error_; }
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
  termios saved_{};
  std::string error_;
};

}  // namespace dsz
