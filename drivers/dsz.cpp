// dsz: the Zmodem, MobyTurbo and Ymodem-G driver Relaymate runs, over lrzsz.
//
// It takes the command lines Relaymate builds ("dsz port 2 sz @C:\RM\relmat.lst",
// "dsz port 2 rz C:\DZ", ...), turns every DOS name into its host file through the same
// drive map and short aliases as Relaymate, opens the serial device of the port and runs
// lrzsz's sz, sb, rz or rb over it, with its progress on the terminal. Its exit status is
// lrzsz's.

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "dsz/command_line.h"
#include "dsz/lrzsz.h"
#include "dsz/receive_dir.h"
#include "dsz/send_files.h"
#include "dsz/staging.h"
#include "dsz/serial_line.h"
#include "host/disk.h"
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

// Seconds a receive waits for a peer that sends nothing before it counts the line as lost;
// RELAYMATE_DSZ_SILENCE sets another number of seconds.
constexpr double kSilenceSeconds = 60;

// The silence limit in force.
double silenceSeconds() {
  const char* text = std::getenv("RELAYMATE_DSZ_SILENCE");
  if (text == nullptr) return kSilenceSeconds;
  char* end = nullptr;
  const double v = std::strtod(text, &end);
  return end != text && *end == '\0' && v >= 1 ? v : kSilenceSeconds;
}

// True when the line has hung up (the device closed at the far end, or the modem hung up).
bool lineHungUp(int fd) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, 0) == 1 && (p.revents & (POLLHUP | POLLERR)) != 0;
}

// Blocks the cancel signals while a receive has its staging folder, so that an interrupt
// outside the transfer itself waits until every received file is in place.
class CancelSignalsHeld {
 public:
  CancelSignalsHeld() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : {SIGINT, SIGQUIT, SIGHUP, SIGTERM}) sigaddset(&set, sig);
    ::sigprocmask(SIG_BLOCK, &set, &previous_);
  }
  ~CancelSignalsHeld() { ::sigprocmask(SIG_SETMASK, &previous_, nullptr); }
  CancelSignalsHeld(const CancelSignalsHeld&) = delete;
  CancelSignalsHeld& operator=(const CancelSignalsHeld&) = delete;

 private:
  sigset_t previous_{};
};

// Tells what became of each received file that did not arrive whole, under the name it is
// kept as, so that a Zmodem recovery can resume it.
void reportReceived(const dsz::DszCommand& cmd, const std::vector<dsz::FileResult>& results) {
  for (const dsz::FileResult& r : results) {
    if (r.outcome == dsz::FileOutcome::complete || r.outcome == dsz::FileOutcome::storedAside ||
        r.outcome == dsz::FileOutcome::refused) {
      continue;
    }
    const std::string name = r.storedAs.empty() ? r.dosName : r.storedAs;
    if (r.hostPath.empty() && r.bytes > 0) {
      say("dsz: " + r.dosName + " could not be put in place (" + r.error +
          "); the next receive into this folder tries again.");
      continue;
    }
    if (r.hostPath.empty()) {
      say("dsz: " + r.dosName + " is incomplete (nothing received)" +
          (r.error.empty() ? "" : ": " + r.error) + ".");
      continue;
    }
    say("dsz: " + name + " is incomplete (" + std::to_string(r.bytes) + " bytes received)" +
        (r.error.empty() ? "" : ": " + r.error) +
        (cmd.protocol == dsz::Protocol::zmodem ? "; a Zmodem recovery resumes it." : "."));
  }
}

// What a receive came to: how lrzsz ended, why dsz ended it, and each file.
struct ReceiveReport {
  dsz::RunOutcome outcome;
  int writeError = 0;       // the errno of a filesystem that took no more writes
  bool peerSilent = false;  // the peer sent nothing for the silence limit
  std::vector<dsz::FileResult> files;
  std::string why;          // set when the receive could not start
};

// Runs the receive of a command whose folder and line are ready: lrzsz into a staging folder,
// each file then put in place.
ReceiveReport receiveFiles(const dsz::DszCommand& cmd, const std::string& program,
                           const std::vector<std::string>& args, const dsz::SerialLine& line,
                           const std::string& receiveDir, double silence) {
  const CancelSignalsHeld held;
  ReceiveReport report;
  dsz::ReceiveStaging staging;
  if (!staging.open(receiveDir, cmd.resume, report.why)) return report;
  staging.startWatching();
  report.outcome =
      dsz::runLrzsz(program, args, line.fd(), staging.lrzszDirectory(), dsz::CancelBy::killing,
                    kCancelGraceSeconds, [&](pid_t pid) { return staging.shouldStop(pid, silence); });
  const bool killed = report.outcome.cancelled || report.outcome.stopped;
  // A killed receiver leaves its progress line unfinished.
  if (killed) std::cerr << '\n';
  report.writeError = staging.writeError();
  report.peerSilent = staging.peerSilent();
  report.files = staging.finish(
      dsz::ReceiveEnd{report.outcome.exitCode, killed, lineHungUp(line.fd()), report.outcome.cancelled});
  return report;
}

// Tells how a receive ended and what became of its files; its exit status.
int reportReceive(const dsz::DszCommand& cmd, const std::string& program, const ReceiveReport& report,
                  double silence) {
  const dsz::RunOutcome& outcome = report.outcome;
  if (!report.why.empty()) {
    say("dsz: " + report.why);
    return kFailure;
  }
  if (report.writeError != 0) {
    say("dsz: " + dsz::writeErrorText(report.writeError) + "; transfer cancelled.");
  } else if (report.peerSilent) {
    say("dsz: the peer sent nothing for " + std::to_string(static_cast<int>(silence)) +
        " seconds; transfer cancelled.");
  } else if (outcome.cancelled) {
    say("dsz: transfer cancelled.");
  } else if (outcome.exitCode != 0) {
    say("dsz: transfer failed (" + program + " ended with status " + std::to_string(outcome.exitCode) + ").");
  }
  reportReceived(cmd, report.files);
  if (outcome.stopped) return kFailure;
  if (outcome.cancelled && outcome.exitCode == 0) return 128 + 2;  // as after an interrupt
  return outcome.exitCode;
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
  const dsz::SerialLine line(device);
  if (!line.ok()) {
    say("dsz: COM" + std::to_string(cmd.port) + " cannot be opened: " + line.error());
    return kFailure;
  }
  for (const std::string& notice : dsz::fallbackNotices(cmd)) say(notice);

  if (cmd.direction == dsz::Direction::receive) {
    const double silence = silenceSeconds();
    return reportReceive(cmd, call.program, receiveFiles(cmd, *program, call.args, line, workDir, silence),
                         silence);
  }

  const dsz::RunOutcome outcome =
      dsz::runLrzsz(*program, call.args, line.fd(), workDir, dsz::CancelBy::terminating, kCancelGraceSeconds);
  if (outcome.cancelled) {
    say("dsz: transfer cancelled.");
  } else if (outcome.exitCode != 0) {
    say("dsz: transfer failed (" + call.program + " ended with status " +
        std::to_string(outcome.exitCode) + ").");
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
