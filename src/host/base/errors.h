#pragma once
// The two ways a run ends early, thrown up to main (or to a test) instead of exiting deep
// inside: a normal end with an exit code, and an unhandled failure with its message line.

#include <stdexcept>
#include <string>

namespace rm {

struct ProgramExit {
  int code = 0;
};

class FatalError : public std::runtime_error {
 public:
  explicit FatalError(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace rm
