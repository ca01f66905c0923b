// SPDX-License-Identifier: MIT
#pragma once
// Runs whole program sessions in-process on the simulated host.

#include <optional>
#include <string>
#include <vector>

#include "host/sim/sim_host.h"
#include "state/program.h"

namespace rm::test {

// param.dat with CR LF line ends from its eight lines.
std::string paramDat(const std::vector<std::string>& lines);

struct SessionEnd {
  std::optional<int> exitCode;       // set when the program ended normally
  std::optional<std::string> fatal;  // the message of an unhandled failure
  bool stalled = false;              // the key script ran out while the program kept polling
  int terminatedBy = 0;              // the signal a Terminated carried
};

// Runs the program on the host until it ends or stalls.
SessionEnd runSession(Program& program);

// The six driver names the menus run.
inline const std::vector<std::string> kDriverNames = {"jmodem",  "superk", "lynx",
                                                      "bimodem", "dsz",    "puma"};

// A simulated host with a home directory C:\RM holding the given param.dat, started there,
// and the six drivers as programs in C:\BIN, the search path (found, not started: each ends
// as `host.programEnd` says).
struct Session {
  explicit Session(const std::vector<std::string>& param = defaultParam());
  SimHost host;
  Program program{host};
  SessionEnd run() { return runSession(program); }
  std::string row(int r) const { return rowText(host.grid, r); }
  // The text of a row between two columns, inclusive.
  std::string text(int r, int fromCol, int toCol) const {
    return row(r).substr(static_cast<std::size_t>(fromCol - 1),
                         static_cast<std::size_t>(toCol - fromCol + 1));
  }
  int attr(int r, int c) const { return host.grid.at(r, c).attr; }
  // The first row that begins with the text, 0 when none does.
  int rowStarting(const std::string& text) const {
    for (int r = 1; r <= CellGrid::kRows; ++r) {
      if (row(r).compare(0, text.size(), text) == 0) return r;
    }
    return 0;
  }
  static std::vector<std::string> defaultParam();
};

}  // namespace rm::test
