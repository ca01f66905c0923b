// SPDX-License-Identifier: MIT
#pragma once
// The serial line handed to the program on its standard input and output, as picocom's
// --send-cmd, cu's "~+", minicom's IO-Red entries and GNU screen's "exec !!.|" hand it to a
// protocol program: it is moved off them, and the controlling terminal (/dev/tty) takes its
// place for the screen and the keys.

#include <string>

namespace rm {

struct StdioLine {
  int in = -1;   // the line's input, a close-on-exec descriptor above 2; -1: no such line
  int out = -1;  // its output
  // The line's device ("" when it is no terminal device: a pipe, a socket).
  std::string device;

  bool active() const { return in >= 0; }
};

// True when the line is on standard input and output: RELAYMATE_LINE is "stdio", or both are
// the device of one of the ports 1 to 4 (see serialDeviceOf). Throws std::runtime_error for
// any other value of RELAYMATE_LINE.
bool lineOnStandardIo();

// Moves the line off standard input and output to descriptors of its own and puts the
// controlling terminal in their place; sets RELAYMATE_LINE=stdio in the environment, so that
// the drivers know where their line is. Throws std::runtime_error when there is no
// controlling terminal.
StdioLine moveLineOffStandardIo();

}  // namespace rm
