// SPDX-License-Identifier: MIT
#pragma once
// A serial line made by socat for end-to-end runs of the real relaymate and dsz: a pty pair
// whose near end is port 2's device in a Relaymate home, with a real lrzsz program on its far
// end (behind line_peer, as a terminal program on a real line has it).

#include <sys/types.h>

#include <string>
#include <vector>

#include "e2e/relaymate_home.h"
#include "e2e/vterm_session.h"

namespace rm::e2e {

class FarLine {
 public:
  // Makes the line in the home and starts `far` (an lrzsz program and its arguments, looked up
  // by the first of `names`) on its far end in `farDir` (under the home). Nothing is started
  // when socat or the program is missing: ready() tells.
  FarLine(const RelaymateHome& home, std::initializer_list<const char*> names,
          const std::vector<std::string>& args, const std::string& farDir);
  ~FarLine();
  FarLine(const FarLine&) = delete;
  FarLine& operator=(const FarLine&) = delete;

  bool ready() const { return far_ > 0; }
  // The near end, port 2's device (a link to the pty).
  const std::string& line() const { return line_; }
  // Relaymate on this line, with the project's dsz on its search path and its own lock folder.
  VtermSession::Options session(int rows = 25) const;
  // Waits for the far program's end while reading the session's screen (so that nothing
  // stalls on a full terminal); true when it ended in time.
  bool farEnds(VtermSession& s, int timeoutMs);

 private:
  const RelaymateHome& home_;
  std::string line_;
  pid_t socat_ = -1;
  pid_t far_ = -1;
};

}  // namespace rm::e2e
