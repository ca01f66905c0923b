// SPDX-License-Identifier: MIT
#include "host/sim/sim_host.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "host/command_interpreter.h"

namespace rm {

namespace fs = std::filesystem;

// Runs a program session against a private temporary directory and a queue of scripted keys. Polls
// drive the session: each one runs the test's hook, then takes a queued key or counts towards the
// stall limit. Programs the interpreter finds are recorded first, then either answered with a
// preset end or spawned in the disk's current directory. The directory is removed with the object,
// so a test must read its files before that.
SimHost::SimHost() {
  std::string templ = (fs::temp_directory_path() / "relaymate-sim-XXXXXX").string();
  // mkdtemp replaces the X's in place, so templ holds the real path only after this call.
  if (!mkdtemp(templ.data())) throw std::runtime_error("cannot make a temporary directory");
  root_ = templ;
  disk.configure("C=" + root_, root_);
  mouse.setInstalled(false);
}

SimHost::~SimHost() {
  std::error_code ec;
  // Read-only files left by a test must not stop the clean-up.
  for (auto it = fs::recursive_directory_iterator(root_, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    // The owner bits are added before increment descends, so a directory locked by a test can
    // still be entered.
    fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  fs::remove_all(root_, ec);
}

void SimHost::makeDir(const std::string& relative) {
  fs::create_directories(fs::path(root_) / relative);
}

void SimHost::writeFile(const std::string& relative, const std::string& bytes) {
  const fs::path p = fs::path(root_) / relative;
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << bytes;
}

std::string SimHost::readFile(const std::string& relative) const {
  std::ifstream in(fs::path(root_) / relative, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool SimHost::fileExists(const std::string& relative) const {
  return fs::exists(fs::path(root_) / relative);
}

void SimHost::startIn(const std::string& dosDir) {
  const auto st = disk.changeDirectory(dosDir);
  if (!st.ok()) throw std::runtime_error("startIn: no such directory " + dosDir);
  if (dosDir.size() >= 2 && dosDir[1] == ':') {
    // Clearing bit 0x20 makes the letter upper case: 'c' (0x63) becomes 'C' (0x43), and less 'A'
    // that is drive 2.
    disk.selectDrive((dosDir[0] & ~0x20) - 'A');
  }
}

void SimHost::typeKeys(const std::vector<std::string>& keys) {
  for (const auto& k : keys) keys_.push_back(k);
}

void SimHost::type(const std::string& text) {
  for (char c : text) keys_.push_back(std::string(1, c));
}

std::string SimHost::pollKey() {
  ++polls;
  // The hook runs before the queue is tested, so keys it types can be served by this same poll.
  if (onPoll) onPoll(*this);
  if (keys_.empty()) {
    if (++emptyPolls_ > stallLimit) throw SimStall{polls};
    return "";
  }
  // A queued "" also restarts the count, though the caller sees the same result as from an empty
  // queue.
  emptyPolls_ = 0;
  std::string k = keys_.front();
  keys_.pop_front();
  return k;
}

std::string SimHost::lineInUse(int port) {
  linesAsked.push_back(port);
  const auto it = linesInUse.find(port);
  return it == linesInUse.end() ? "" : it->second;
}

void SimHost::ringBell() {
  ++bells;
  events.emplace_back("bell");
}

CommandEnd SimHost::runProgram(const std::string& program, const std::vector<std::string>& args,
                               const std::string& line) {
  programsRun.push_back(program);
  if (onProgram) onProgram(*this, line);
  // Tested after the hook, which may therefore still change executePrograms or programEnd for this
  // very program.
  if (!executePrograms) return programEnd;
  SpawnOptions options;
  options.program = program;
  options.args = args;
  options.commandLine = line;
  options.workingDirectory = disk.currentHostDirectory();
  options.redirectOutput = root_ + "/.driver-output";
  return endOfSpawn(spawnAndWait(options));
}

std::string rowText(const CellGrid& grid, int row) {
  std::string s;
  for (int c = 1; c <= CellGrid::kCols; ++c) s.push_back(static_cast<char>(grid.at(row, c).ch));
  return s;
}

std::string rowAttrs(const CellGrid& grid, int row) {
  std::string s;
  // Two hex digits and the terminating NUL.
  char buf[3];
  for (int c = 1; c <= CellGrid::kCols; ++c) {
    std::snprintf(buf, sizeof buf, "%02X", grid.at(row, c).attr);
    s += buf;
  }
  return s;
}

}  // namespace rm
