// SPDX-License-Identifier: MIT
#pragma once
// The ways a run ends early, thrown up to main (or to a test) instead of exiting deep inside:
// a normal end with an exit code, an unhandled failure with its message line, and a signal
// from outside (or the terminal's hang-up).

#include <stdexcept>
#include <string>

namespace rm {

struct ProgramExit {
  int code = 0;
};

// A signal that ends the run: the clean-up of the moment runs on the way up, then main gives
// the terminal back and ends by the signal.
struct Terminated {
  int signal = 0;
};

class FatalError : public std::runtime_error {
 public:
  explicit FatalError(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace rm
