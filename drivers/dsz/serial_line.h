// SPDX-License-Identifier: MIT
#pragma once
// The serial device of a port, opened for a transfer: raw 8-bit mode at the speed it already
// has, the XON/XOFF flow control the transfer uses, stale input dropped, and its settings
// given back when the transfer is over.

#include <termios.h>

#include <string>

namespace dsz {

// XON/XOFF flow control on the line. lrzsz sets it on its own line: a sender obeys the
// peer's XOFF, a Zmodem receiver sends XOFF when its input fills. Zmodem escapes both
// characters in its data; Ymodem does not, so a Ymodem receiver uses none.
struct SoftwareFlow {
  bool obeyXoff = false;  // output stops at the peer's XOFF until its XON (IXON)
  bool sendXoff = false;  // the line asks the peer to pause when its input fills (IXOFF)
};

class SerialLine {
 public:
  // Opens the device without becoming its controlling terminal and without waiting for
  // carrier; `ok()` tells whether it is open and set, `error()` why not.
  explicit SerialLine(const std::string& device, SoftwareFlow flow = {});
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
