// SPDX-License-Identifier: MIT
#pragma once
// The one clock of a transfer's times: seconds on the steady clock, which no change of the
// wall clock moves.

#include <chrono>

namespace dsz {

// Seconds on the steady clock.
inline double steadySeconds() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace dsz
