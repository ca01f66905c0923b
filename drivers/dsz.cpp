// SPDX-License-Identifier: MIT
// dsz: the Zmodem, MobyTurbo and Ymodem-G driver Relaymate runs, over lrzsz.
//
// It takes the command lines Relaymate builds ("dsz port 2 sz @C:\RM\relmat.lst",
// "dsz port 2 rz C:\DZ", ...), turns every DOS name into its host file through the same
// drive map and short aliases as Relaymate, opens the serial device of the port and runs
// lrzsz's sz, sb, rz or rb over it. lrzsz's messages come to dsz, which shows the transfer
// in a window of its own (plain lines where its output is no terminal), leaves one result
// line per file and appends the DSZLOG lines. Its exit status is 0 when every file completed.

#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "dsz/command_line.h"
#include "dsz/display_text.h"
#include "dsz/lrzsz.h"
#include "dsz/lrzsz_messages.h"
#include "dsz/receive_dir.h"
#include "dsz/send_files.h"
#include "dsz/serial_line.h"
#include "dsz/staging.h"
#include "dsz/transfer_progress.h"
#include "dsz/transfer_report.h"
#include "dsz/transfer_view.h"
#include "host/disk/disk.h"
#include "host/disk/disk_names.h"
#include "host/serial_device.h"

namespace {

// Seconds a sending lrzsz is given to cancel with the peer and end before it is killed.
constexpr int kCancelGraceSeconds = 5;

// Exit statuses besides 0 (every file completed), 2 (a command line dsz does not take) and
// 128 + the signal that cancelled the transfer.
constexpr int kFailure = 1;      // a command line, file or device dsz cannot use
constexpr int kNotComplete = 3;  // the transfer ran, and not every file completed

// Writes one line of dsz's own to the terminal (CP437 text shown as its glyphs).
void say(const std::string& line) { std::cerr << dsz::glyphText(line) << '\n'; }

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

// The window's title: protocol and direction as Relaymate's menus name them.
std::string titleOf(const dsz::DszCommand& cmd) {
  const std::string protocol = cmd.protocol == dsz::Protocol::zmodem ? "Zmodem" : "Ymodem";
  if (cmd.direction == dsz::Direction::send) return protocol + " upload";
  return protocol + (cmd.resume ? " recovery download" : " download");
}

// The files of a send as the transfer starts: host path, size, DOS names.
std::vector<dsz::FileResult> filesToSend(const std::vector<std::string>& hostPaths) {
  std::vector<dsz::FileResult> files;
  for (const std::string& path : hostPaths) {
    dsz::FileResult file;
    file.hostPath = path;
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) file.size = static_cast<std::uint64_t>(st.st_size);
    files.push_back(std::move(file));
  }
  return files;
}

// The exit status for what became of the files.
int exitStatusOf(const dsz::TransferProgress& progress, const dsz::RunOutcome& outcome) {
  const bool allComplete = progress.fileCount() > 0 && progress.everyFileComplete();
  if (allComplete) return 0;
  if (outcome.cancelled) return 128 + outcome.cancelSignal;
  if (progress.fileCount() == 0 && outcome.exitCode == 0) return 0;  // nothing was offered
  return kNotComplete;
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
      say("dsz: " + dsz::displayText(files.error) + "; nothing sent.");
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
      say("dsz: " + dsz::displayText(why));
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
    say("dsz: COM" + std::to_string(cmd.port) +
        " cannot be opened: " + dsz::displayText(line.error()));
    return kFailure;
  }

  dsz::WindowFacts facts;
  facts.title = titleOf(cmd);
  facts.port = cmd.port;
  facts.lineSpeed = rm::lineSpeedOf(line.fd());
  facts.notices = dsz::fallbackNotices(cmd);
  const char* logSetting = std::getenv("DSZLOG");
  dsz::DszLog log(logSetting != nullptr ? logSetting : "", disk);
  if (!log.error().empty()) facts.notices.push_back("dsz: " + log.error() + "; no log is written.");
  const std::unique_ptr<dsz::TransferView> view = dsz::makeTransferView(STDERR_FILENO, facts);

  // A receive lands in a private staging folder inside the receive folder; each file is put
  // in place from there when lrzsz has ended (see staging.h). The cancel signals wait while
  // the staging folder exists, so that every received file is put in place.
  const bool receive = cmd.direction == dsz::Direction::receive;
  std::optional<CancelSignalsHeld> held;
  dsz::ReceiveStaging staging;
  std::string lrzszDir = workDir;
  std::set<std::string> namesBefore;
  if (receive) {
    held.emplace();
    std::string why;
    if (!staging.open(workDir, cmd.resume, why)) {
      view->finish(dsz::TransferProgress(cmd.direction, cmd.protocol, {}, workDir, nullptr, 0),
                   {"dsz: " + dsz::displayText(why)});
      return kFailure;
    }
    lrzszDir = staging.lrzszDirectory();
    namesBefore = dsz::regularFilesIn(lrzszDir);  // a resume's files, linked in
    staging.startWatching();
  }
  const double silence = silenceSeconds();
  const auto dosPathOf = [&disk](const std::string& hostPath) {
    const std::string dos = disk.dosPathOf(hostPath);
    return dos.empty() ? rm::shownNameAlone(hostPath.substr(hostPath.rfind('/') + 1)) : dos;
  };
  dsz::TransferProgress progress(cmd.direction, cmd.protocol, filesToSend(hostFiles), lrzszDir,
                                 dosPathOf, dsz::steadySeconds());
  dsz::LrzszMessageReader reader(
      [&](const dsz::LrzszMessage& m) { progress.apply(m, dsz::steadySeconds()); });
  // Ymodem receives count blocks, not bytes: the bytes stored so far are read from the file.
  const bool measureStored =
      cmd.direction == dsz::Direction::receive && cmd.protocol == dsz::Protocol::ymodem;

  dsz::RunWatch watch;
  watch.messages = [&](std::string_view bytes) { reader.feed(bytes); };
  watch.tick = [&](double now) {
    if (measureStored && progress.current() >= 0) {
      struct stat st {};
      const auto& file = progress.files()[static_cast<std::size_t>(progress.current())];
      if (::stat(file.hostPath.c_str(), &st) == 0) {
        progress.noteStoredBytes(static_cast<std::uint64_t>(st.st_size), now);
      }
    }
    view->update(progress, now);
  };
  watch.resized = [&] { view->resized(); };
  // A receive's own checks: a filesystem that takes no more writes, a peer gone silent.
  if (receive) watch.stop = [&](pid_t pid) { return staging.shouldStop(pid, silence); };
  view->update(progress, dsz::steadySeconds());
  const dsz::RunOutcome outcome =
      dsz::runLrzsz(*program, call.args, line.fd(), lrzszDir,
                    receive ? dsz::CancelBy::killing : dsz::CancelBy::terminating,
                    kCancelGraceSeconds, watch, dsz::endWatchFor(cmd));
  reader.finish();
  const bool killed = outcome.cancelled || outcome.stopped;
  progress.finish(outcome.exitCode == 0 && !killed, namesBefore, dsz::steadySeconds());
  int writeError = 0;
  if (receive) {
    writeError = staging.writeError();
    progress.settleReceived(staging.finish(
        dsz::ReceiveEnd{outcome.exitCode, killed, lineHungUp(line.fd()), outcome.cancelled}));
  }

  std::vector<std::string> closing;
  const int status = exitStatusOf(progress, outcome);
  if (writeError != 0) {
    closing.push_back("dsz: " + dsz::writeErrorText(writeError) + "; transfer cancelled.");
  } else if (receive && staging.peerSilent()) {
    closing.push_back("dsz: the peer sent nothing for " +
                      std::to_string(static_cast<int>(silence)) + " seconds; transfer cancelled.");
  } else if (outcome.cancelled) {
    closing.push_back("dsz: transfer cancelled.");
  } else if (status != 0) {
    std::string why = "dsz: transfer failed (" + call.program + " ended with status " +
                      std::to_string(outcome.exitCode) + ")";
    if (!progress.lastMessage().empty()) why += ": " + dsz::displayText(progress.lastMessage());
    closing.push_back(why);
  }
  if (log.open()) {
    std::vector<std::string> lines;
    for (const dsz::FileResult& file : progress.files()) {
      lines.push_back(dsz::dszLogLine(file, cmd.direction, cmd.protocol, facts.lineSpeed));
    }
    if (!log.append(lines)) closing.push_back("dsz: " + log.error());
  }
  view->finish(progress, closing);
  return status;
}

}  // namespace

// Parses the command line and runs it; a line dsz does not take gets the usage text, --help
// and --version their answer.
int main(int argc, char** argv) {
  const std::vector<std::string> words(argv + 1, argv + argc);
  const dsz::ParseResult parsed = dsz::parseDszCommand(words);
  if (parsed.reply) {
    std::cout << *parsed.reply;
    return 0;
  }
  if (!parsed.command) {
    say("dsz: " + dsz::displayText(parsed.error));
    std::cerr << dsz::dszUsage();
    return 2;
  }
  return runCommand(*parsed.command);
}
