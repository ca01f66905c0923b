// dsz: the Zmodem, MobyTurbo and Ymodem-G driver Relaymate runs, over lrzsz.
//
// It takes the command lines Relaymate builds ("dsz port 2 sz @C:\RM\relmat.lst",
// "dsz port 2 rz C:\DZ", ...), turns every DOS name into its host file through the same
// drive map and short aliases as Relaymate, opens the serial device of the port and runs
// lrzsz's sz, sb, rz or rb over it, with its progress on the terminal. Its exit status is
// lrzsz's.

#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <iostream>
#include <string>
#include <vector>

#include "dsz/command_line.h"
#include "dsz/lrzsz.h"
#include "dsz/receive_dir.h"
#include "dsz/send_files.h"
#include "dsz/serial_line.h"
#include "host/disk/disk.h"
#include "host/serial_device.h"

namespace {

// Seconds a sending lrzsz is given to cancel with the peer and end before it is killed.
constexpr int kCancelGraceSeconds = 5;

// Exit status for a command line, file or device dsz cannot use.
constexpr int kFailure = 1;

// Writes one line of dsz's own to the terminal.
void say(const std::string& line) { std::cerr << line << '\n'; }

// The host working directory, "/" when it cannot be read.
std::string workingDirectory() {
  std::vector<char> buffer(4096);
  if (::getcwd(buffer.data(), buffer.size()) == nullptr) return "/";
  return buffer.data();
}

// Tells which files a broken-off receive left partly written, under their own names so that
// a Zmodem recovery can resume them.
void reportPartial(const dsz::DszCommand& cmd, const dsz::DirSnapshot& before,
                   const std::string& dir, std::time_t started) {
  for (const auto& [name, size] : dsz::partlyReceived(before, dsz::snapshotDirectory(dir), started)) {
    say("dsz: " + name + " is incomplete (" + std::to_string(size) + " bytes received)" +
        (cmd.protocol == dsz::Protocol::zmodem ? "; a Zmodem recovery resumes it." : "."));
  }
}

// Runs one parsed command; its exit status.
int runCommand(const dsz::DszCommand& cmd) {
  const char* drives = std::getenv("RELAYMATE_DRIVES");
  rm::PosixDisk disk;
  disk.configure(drives != nullptr ? drives : "", workingDirectory());

  std::vector<std::string> hostFiles;
  std::string workDir = disk.currentHostDirectory();
  if (cmd.direction == dsz::Direction::send) {
    const dsz::SendFiles files = dsz::resolveSendFiles(disk, cmd.files);
    if (!files.ok()) {
      say("dsz: " + files.error + "; nothing sent.");
      return kFailure;
    }
    if (files.hostPaths.empty()) {
      say("dsz: no files to send.");
      return kFailure;
    }
    hostFiles = files.hostPaths;
  } else {
    std::string why;
    workDir = dsz::receiveDirectory(disk, cmd.directory, why);
    if (workDir.empty()) {
      say("dsz: " + why);
      return kFailure;
    }
  }

  const dsz::LrzszCall call = dsz::lrzszCallFor(cmd, hostFiles);
  const auto program = dsz::findLrzsz(call.program);
  if (!program) {
    say("dsz: lrzsz's " + call.program + " is not installed (Debian package lrzsz).");
    return kFailure;
  }
  const std::string device = rm::serialDeviceOf(cmd.port);
  const dsz::SerialLine line(device, dsz::lineFlowFor(cmd));
  if (!line.ok()) {
    say("dsz: COM" + std::to_string(cmd.port) + " cannot be opened: " + line.error());
    return kFailure;
  }
  for (const std::string& notice : dsz::fallbackNotices(cmd)) say(notice);

  const dsz::DirSnapshot before = cmd.direction == dsz::Direction::receive
                                      ? dsz::snapshotDirectory(workDir)
                                      : dsz::DirSnapshot{};
  const std::time_t started = std::time(nullptr);
  const dsz::RunOutcome outcome =
      dsz::runLrzsz(*program, call.args, line.fd(), workDir,
                    cmd.direction == dsz::Direction::receive ? dsz::CancelBy::killing
                                                             : dsz::CancelBy::terminating,
                    kCancelGraceSeconds, dsz::endWatchFor(cmd));

  if (outcome.cancelled) {
    // A killed receiver leaves its progress line unfinished.
    if (cmd.direction == dsz::Direction::receive) std::cerr << '\n';
    say("dsz: transfer cancelled.");
  } else if (outcome.exitCode != 0) {
    say("dsz: transfer failed (" + call.program + " ended with status " +
        std::to_string(outcome.exitCode) + ").");
  }
  if (outcome.exitCode != 0 || outcome.cancelled) {
    if (cmd.direction == dsz::Direction::receive) reportPartial(cmd, before, workDir, started);
  }
  if (outcome.cancelled && outcome.exitCode == 0) return 128 + 2;  // as after an interrupt
  return outcome.exitCode;
}

}  // namespace

// Parses the command line and runs it; a line dsz does not take gets the usage text.
int main(int argc, char** argv) {
  const std::vector<std::string> words(argv + 1, argv + argc);
  const dsz::ParseResult parsed = dsz::parseDszCommand(words);
  if (!parsed.command) {
    say("dsz: " + parsed.error);
    std::cerr << dsz::dszUsage();
    return 2;
  }
  return runCommand(*parsed.command);
}
