// SPDX-License-Identifier: MIT
#pragma once
// The serial line of a transfer, set up for it: raw 8-bit mode at the speed it already has,
// the XON/XOFF flow control the transfer uses, stale input dropped, and its settings given
// back when the transfer is over. The line is the port's serial device, or a line handed
// over already open as two descriptors (a terminal program's, on a command's standard input
// and output).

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

// The line's two directions: the descriptor the peer's bytes are read from and the one
// bytes for the peer are written to. A serial device is one descriptor for both.
struct LineFds {
  int in = -1;
  int out = -1;
};

class SerialLine {
 public:
  // Opens the device without becoming its controlling terminal and without waiting for
  // carrier; `ok()` tells whether it is open and set, `error()` why not.
  explicit SerialLine(const std::string& device, SoftwareFlow flow = {});
  // Takes a line handed over open. Each descriptor that is a terminal is set up as a device
  // is (and given back as it was); pipes and sockets carry bytes as they are. Neither is
  // closed afterwards: they stay the caller's.
  explicit SerialLine(LineFds handed, SoftwareFlow flow = {});
  ~SerialLine();
  SerialLine(const SerialLine&) = delete;
  SerialLine& operator=(const SerialLine&) = delete;

  bool ok() const { return fds_.in >= 0; }
  const std::string& error() const { return error_; }
  LineFds fds() const { return fds_; }

 private:
  // A terminal's settings as they were before the transfer, to give back.
  struct Saved {
    int fd = -1;
    termios settings{};
  };
  // Sets a terminal up for the transfer, remembering its settings in `saved`; false with
  // errno set when it cannot be set.
  static bool setUp(int fd, SoftwareFlow flow, Saved& saved);

  LineFds fds_;
  bool owned_ = false;  // the device was opened here, and is closed here
  Saved saved_[2];      // the settings of the terminals among the descriptors
  std::string error_;
};

}  // namespace dsz
