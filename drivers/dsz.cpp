// dsz: the Zmodem, MobyTurbo and Ymodem-G driver Relaymate runs, over lrzsz.
//
// It takes the command lines Relaymate builds ("dsz port 2 sz @C:\RM\relmat.lst",
// "dsz port 2 rz C:\DZ", ...), turns every DOS name into its host file through the same
// drive map and short aliases as Relaymate, opens the serial device of the port and runs
// lrzsz's sz, sb, rz or rb over it. lrzsz's messages come to dsz, which shows the transfer
// in a window of its own (plain lines where its output is no terminal), leaves one result
// line per file and appends the DSZLOG lines. Its exit status is 0 when every file completed.

#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <iostream>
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
constexpr int kFailure = 1;         // a command line, file or device dsz cannot use
constexpr int kNotComplete = 3;     // the transfer ran, and not every file completed

// Writes one line of dsz's own to the terminal (CP437 text shown as its glyphs).
void say(const std::string& line) { std::cerr << dsz::glyphText(line) << '\n'; }

// The host working directory, "/" when it cannot be read.
std::string workingDirectory() {
  std::vector<char> buffer(4096);
  if (::getcwd(buffer.data(), buffer.size()) == nullptr) return "/";
  return buffer.data();
}

// The line speed the device is set to in bit/s, 0 when it cannot be read.
long lineSpeedOf(int fd) {
  termios t{};
  if (::tcgetattr(fd, &t) != 0) return 0;
  static constexpr std::array<std::pair<speed_t, long>, 18> kSpeeds = {{
      {B300, 300}, {B600, 600}, {B1200, 1200}, {B2400, 2400}, {B4800, 4800}, {B9600, 9600},
      {B19200, 19200}, {B38400, 38400}, {B57600, 57600}, {B115200, 115200}, {B230400, 230400},
      {B460800, 460800}, {B500000, 500000}, {B576000, 576000}, {B921600, 921600},
      {B1000000, 1000000}, {B1500000, 1500000}, {B2000000, 2000000},
  }};
  const speed_t speed = ::cfgetospeed(&t);
  for (const auto& [code, bps] : kSpeeds) {
    if (code == speed) return bps;
  }
  return 0;
}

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
    say("dsz: COM" + std::to_string(cmd.port) + " cannot be opened: " + dsz::displayText(line.error()));
    return kFailure;
  }

  dsz::WindowFacts facts;
  facts.title = titleOf(cmd);
  facts.port = cmd.port;
  facts.lineSpeed = lineSpeedOf(line.fd());
  facts.notices = dsz::fallbackNotices(cmd);
  const char* logSetting = std::getenv("DSZLOG");
  dsz::DszLog log(logSetting != nullptr ? logSetting : "", disk);
  if (!log.error().empty()) facts.notices.push_back("dsz: " + log.error() + "; no log is written.");
  const std::unique_ptr<dsz::TransferView> view = dsz::makeTransferView(STDERR_FILENO, facts);

  std::set<std::string> namesBefore;
  if (cmd.direction == dsz::Direction::receive) {
    for (const auto& entry : dsz::snapshotDirectory(workDir).files) namesBefore.insert(entry.first);
  }
  const auto dosPathOf = [&disk](const std::string& hostPath) {
    const std::string dos = disk.dosPathOf(hostPath);
    return dos.empty() ? rm::shownNameAlone(hostPath.substr(hostPath.rfind('/') + 1)) : dos;
  };
  dsz::TransferProgress progress(cmd.direction, cmd.protocol, filesToSend(hostFiles), workDir,
                                 dosPathOf, dsz::steadySeconds());
  dsz::LrzszMessageReader reader(
      [&](const dsz::LrzszMessage& m) { progress.apply(m, dsz::steadySeconds()); });
  // Ymodem receives count blocks, not bytes: the bytes stored so far are read from the file.
  const bool measureStored = cmd.direction == dsz::Direction::receive && cmd.protocol == dsz::Protocol::ymodem;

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
  view->update(progress, dsz::steadySeconds());
  const dsz::RunOutcome outcome =
      dsz::runLrzsz(*program, call.args, line.fd(), workDir,
                    cmd.direction == dsz::Direction::receive ? dsz::CancelBy::killing
                                                             : dsz::CancelBy::terminating,
                    kCancelGraceSeconds, watch, dsz::endWatchFor(cmd));
  reader.finish();
  progress.finish(outcome.exitCode == 0 && !outcome.cancelled, namesBefore, dsz::steadySeconds());

  std::vector<std::string> closing;
  const int status = exitStatusOf(progress, outcome);
  if (outcome.cancelled) {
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

// Parses the command line and runs it; a line dsz does not take gets the usage text.
int main(int argc, char** argv) {
  const std::vector<std::string> words(argv + 1, argv + argc);
  const dsz::ParseResult parsed = dsz::parseDszCommand(words);
  if (!parsed.command) {
    say("dsz: " + dsz::displayText(parsed.error));
    std::cerr << dsz::dszUsage();
    return 2;
  }
  return runCommand(*parsed.command);
}
