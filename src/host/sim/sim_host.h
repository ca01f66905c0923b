// SPDX-License-Identifier: MIT
#pragma once
// The simulated host for tests: scripted keys, a settable clock, counted bells, recorded
// command lines, and the real POSIX disk on a temporary directory (with its fault hook), so
// a whole program session runs in-process and deterministically.

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "host/base/scan_codes.h"
#include "host/host.h"

namespace rm {

class SimHost : public Host {
 public:
  // Makes a fresh temporary directory, maps it as drive C: and makes C:\ current.
  SimHost();
  ~SimHost() override;

  // The temporary directory that is drive C:.
  const std::string& root() const { return root_; }
  // Creates a host directory or file under root (relative host path; parents are made).
  void makeDir(const std::string& relative);
  void writeFile(const std::string& relative, const std::string& bytes);
  std::string readFile(const std::string& relative) const;
  bool fileExists(const std::string& relative) const;
  // Changes the DOS current drive and directory as the program would find them at start.
  void startIn(const std::string& dosDir);

  // Keys, one poll each; "" is a poll that finds no key. Helpers for the usual keys.
  void typeKeys(const std::vector<std::string>& keys);
  void type(const std::string& text);  // one key per character
  void typeLine(const std::string& text) { type(text + "\r"); }
  static std::string extended(int scan) { return extendedKey(scan); }

  std::string pollKey() override;
  float clock() override { return now; }
  int displayType() const override { return colourDisplay ? 7 : 1; }
  std::string commandTail() const override { return tail; }
  std::int32_t freeStringStorage() const override { return freeStorage; }
  std::string lineInUse(int port) override;
  bool keysFromTerminal() const override { return terminalKeys; }

  // Settings a test may change.
  float now = 36000.0f;
  bool colourDisplay = true;
  std::string tail;
  std::int32_t freeStorage = 1 << 20;
  // Called at every poll before the key queue is read (to move the mouse, advance the clock).
  std::function<void(SimHost&)> onPoll;
  // Called for every program the interpreter found, before it would run; a test may act as
  // the driver here (write files, look at the list file).
  std::function<void(SimHost&, const std::string& line)> onProgram;
  // When true, found programs are really started (output into root/.driver-output).
  bool executePrograms = false;
  // How a found program ends when it is not started (a test may make it fail).
  CommandEnd programEnd = CommandEnd::exitedWith(0);
  // The line lineInUse gives for a port (no entry: the port's line is free).
  std::map<int, std::string> linesInUse;
  // What keysFromTerminal says.
  bool terminalKeys = false;
  // Consecutive empty polls after which the run is taken as stalled.
  int stallLimit = 200000;

  // What happened.
  int bells = 0;
  std::vector<std::string> commandLines;  // every line given to the interpreter, cls included
  std::vector<std::string> programsRun;   // host paths of the programs started
  std::vector<int> linesAsked;            // the ports lineInUse was asked about
  // Events in order: "bell", "cmd:<line>", for checks of ordering.
  std::vector<std::string> events;
  int polls = 0;

 protected:
  void commandGiven(const std::string& line) override {
    commandLines.push_back(line);
    events.push_back("cmd:" + line);
  }
  void ringBell() override;
  CommandEnd runProgram(const std::string& program, const std::vector<std::string>& args,
                        const std::string& line) override;

 private:
  std::string root_;
  std::deque<std::string> keys_;
  int emptyPolls_ = 0;
};

// Thrown by SimHost::pollKey when the key script has run out and the program keeps polling.
struct SimStall {
  int polls;
};

// Text of a screen row, 1-based, CP437 bytes as they are.
std::string rowText(const CellGrid& grid, int row);
// The attribute bytes of a row as two hex digits per cell.
std::string rowAttrs(const CellGrid& grid, int row);

}  // namespace rm
