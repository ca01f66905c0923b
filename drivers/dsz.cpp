// SPDX-License-Identifier: MIT
// dsz: the Zmodem, MobyTurbo and Ymodem-G driver Relaymate runs, over lrzsz.
//
// It takes the command lines Relaymate builds ("dsz port 2 sz @C:\RM\relmat.lst",
// "dsz port 2 rz C:\DZ", ...), turns every DOS name into its host file through the same
// drive map and short aliases as Relaymate, opens the serial device of the port (or takes the
// line handed on its standard input and output) and runs lrzsz's sz, sb, rz or rb over it. lrzsz's
// messages come to dsz, which shows the transfer in a window of its own (plain lines where its
// output is no terminal), leaves one result line per file and appends the DSZLOG lines. Its exit
// status is 0 when every file completed.

#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "dsz/command_line.h"
#include "dsz/display_text.h"
#include "dsz/lrzsz.h"
#include "dsz/lrzsz_messages.h"
#include "dsz/receive_dir.h"
#include "dsz/run_guard.h"
#include "dsz/send_files.h"
#include "dsz/serial_line.h"
#include "dsz/staging.h"
#include "dsz/transfer_progress.h"
#include "dsz/transfer_report.h"
#include "dsz/transfer_view.h"
#include "host/disk/disk.h"
#include "host/disk/disk_names.h"
#include "host/line_lock.h"
#include "host/serial_device.h"
#include "host/stdio_line.h"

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

// Seconds a receive waits for a far end that has not begun to send (its user may still be
// picking the files); RELAYMATE_DSZ_WAIT sets another number of seconds.
constexpr double kWaitSeconds = 300;

// The number of seconds (at least 1) the environment variable sets, else `fallback`.
double secondsSetting(const char* name, double fallback) {
  const char* text = std::getenv(name);
  if (text == nullptr) return fallback;
  char* end = nullptr;
  const double v = std::strtod(text, &end);
  return end != text && *end == '\0' && v >= 1 ? v : fallback;
}

// True when the line has hung up (the device closed at the far end, or the modem hung up).
bool lineHungUp(int fd) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, 0) == 1 && (p.revents & (POLLHUP | POLLERR)) != 0;
}

// Blocks the cancel signals while it lives: an interrupt outside the transfer itself waits
// until every received file is in place and the line's lock is given up.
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
std::string titleOf(const dsz::DszCommand& cmd, dsz::Protocol used) {
  const std::string protocol = used == dsz::Protocol::zmodem ? "Zmodem" : "Ymodem";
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

// The value of an environment variable, "" when it is not set.
std::string setting(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

// The full DOS paths of host paths as Relaymate shows them: the short alias of the name alone
// where no drive holds one.
dsz::TransferProgress::DosPathsOf dosPathsOn(const rm::PosixDisk& disk) {
  return [&disk](const std::vector<std::string>& hostPaths) {
    std::vector<std::string> dos = disk.dosPathsOf(hostPaths);
    for (std::size_t i = 0; i < dos.size(); ++i) {
      const std::string& path = hostPaths[i];
      if (dos[i].empty()) dos[i] = rm::shownNameAlone(path.substr(path.rfind('/') + 1));
    }
    return dos;
  };
}

// What a transfer is to do, as prepare() finds it before the line is opened.
struct Plan {
  dsz::LrzszCall call;                 // the lrzsz program and its arguments
  std::string programPath;             // where that program is installed
  std::vector<std::string> hostFiles;  // a send's files, in order
  std::string workDir;                 // a receive's folder; on send, the current folder
  double silenceSeconds = 0;           // how long a receive waits for a silent peer
  double waitSeconds = 0;              // how long a receive waits for a far end to begin
};

// The first file Zmodem cannot carry whole (its offsets are 32 bits), as the line that says
// so; none when every file fits. Ymodem announces a size in digits and counts no offsets.
std::optional<std::string> tooBigForZmodem(const dsz::DszCommand& cmd, const rm::PosixDisk& disk,
                                           const std::vector<std::string>& hostPaths) {
  if (cmd.protocol != dsz::Protocol::zmodem) return std::nullopt;
  for (const std::string& path : hostPaths) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 ||
        static_cast<std::uint64_t>(st.st_size) < dsz::kZmodemLimit) {
      continue;
    }
    std::string name = dsz::lastDosName(disk.dosPathOf(path));
    if (name.empty()) name = rm::shownNameAlone(path.substr(path.rfind('/') + 1));
    return name + " is " + std::to_string(st.st_size) +
           " bytes: Zmodem carries files of less than 4 GiB (4294967296 bytes)";
  }
  return std::nullopt;
}

// The host files of a send into `plan`; false after saying why there are none to send.
bool prepareSend(const dsz::DszCommand& cmd, const rm::PosixDisk& disk, Plan& plan) {
  const dsz::SendFiles files = dsz::resolveSendFiles(disk, cmd.files);
  if (!files.ok()) {
    say("dsz: " + dsz::displayText(files.error) + "; nothing sent.");
    return false;
  }
  if (files.hostPaths.empty()) {
    say("dsz: no files to send.");
    return false;
  }
  if (const auto why = tooBigForZmodem(cmd, disk, files.hostPaths)) {
    say("dsz: " + dsz::displayText(*why) + "; nothing sent.");
    return false;
  }
  plan.hostFiles = files.hostPaths;
  return true;
}

// 1. Prepare: what to send or where to receive, and the lrzsz program that does it; none
// after saying why the command cannot run.
std::optional<Plan> prepare(const dsz::DszCommand& cmd, const rm::PosixDisk& disk) {
  Plan plan;
  plan.workDir = disk.currentHostDirectory();
  if (cmd.direction == dsz::Direction::send) {
    if (!prepareSend(cmd, disk, plan)) return std::nullopt;
  } else {
    std::string why;
    plan.workDir = dsz::receiveDirectory(disk, cmd.directory, why);
    if (plan.workDir.empty()) {
      say("dsz: " + dsz::displayText(why));
      return std::nullopt;
    }
    // lrzsz refuses its unrestricted mode under a shell it takes as restricted; the receive's
    // own folder keeps it in bounds (see lrzsz.cpp), and dsz runs nothing through a shell.
    ::unsetenv("SHELL");
  }
  plan.call = dsz::lrzszCallFor(cmd, plan.hostFiles);
  const auto program = dsz::findLrzsz(plan.call.program);
  if (!program) {
    say("dsz: lrzsz's " + plan.call.program + " is not installed (Debian package lrzsz).");
    return std::nullopt;
  }
  plan.programPath = *program;
  plan.silenceSeconds = secondsSetting("RELAYMATE_DSZ_SILENCE", kSilenceSeconds);
  plan.waitSeconds = secondsSetting("RELAYMATE_DSZ_WAIT", kWaitSeconds);
  return plan;
}

// Where the transfer's line is: the port's serial device, or a line handed on standard
// input and output (by Relaymate, or by a terminal program that runs dsz as its protocol
// program) that dsz carries from descriptors 0 and 1 without opening the device.
struct LinePlace {
  bool handed = false;
  std::string device;  // the device to lock: the port's, or the handed line's ("" for a pipe)
};

// The device a handed line is, "" when it is no terminal (a pipe, a socket).
std::string handedDevice() {
  char name[4096];
  return ::ttyname_r(STDIN_FILENO, name, sizeof name) == 0 ? name : "";
}

// True when descriptor `fd` leads to the same file, pipe or device as descriptor `other`.
bool sameFileAs(int fd, int other) {
  struct stat a {};
  struct stat b {};
  if (::fstat(fd, &a) != 0 || ::fstat(other, &b) != 0) return false;
  if (S_ISCHR(a.st_mode) && S_ISCHR(b.st_mode)) return a.st_rdev == b.st_rdev;
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// True when descriptor `fd` is the handed line, either way.
bool isTheLine(int fd) { return sameFileAs(fd, STDIN_FILENO) || sameFileAs(fd, STDOUT_FILENO); }

// Keeps the window and dsz's lines off a handed line: a standard error that is the line
// itself is replaced by the controlling terminal, or by /dev/null where there is none or the
// line is that terminal too.
void keepScreenOffTheLine() {
  if (!isTheLine(STDERR_FILENO)) return;
  int fd = ::open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC);
  if (fd >= 0 && isTheLine(fd)) {
    ::close(fd);
    fd = -1;
  }
  if (fd < 0) fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (fd < 0) return;
  ::dup2(fd, STDERR_FILENO);
  ::close(fd);
}

// True when RELAYMATE_LINE says that the line is on standard input and output, with standard
// error then kept off it; none after saying why RELAYMATE_LINE cannot be followed. Unlike
// Relaymate, dsz never guesses it from the devices: its standard input and output are often
// /dev/null, which a port's setting may name as well.
std::optional<bool> lineHandedOn() {
  bool handed = false;
  try {
    handed = !setting("RELAYMATE_LINE").empty() && rm::lineOnStandardIo();
  } catch (const std::runtime_error& e) {
    say(std::string("dsz: ") + e.what() + "; nothing was sent.");
    return std::nullopt;
  }
  if (handed) keepScreenOffTheLine();
  return handed;
}

// Where the command's line is, as lineHandedOn() found it.
LinePlace findLine(const dsz::DszCommand& cmd, bool handed) {
  return {handed, handed ? handedDevice() : rm::serialDeviceOf(cmd.port)};
}

// 2a. Takes the line for the transfer (its UUCP lock file and an flock on the device, given up
// when the lock goes); none after saying which other live program reads it. On a handed line
// the program that handed it on (an ancestor, holding the device while it waits) is no thief,
// nor is the program that started dsz on any line.
std::optional<rm::LineLock> takeLine(const LinePlace& place) {
  rm::HolderRules rules;
  rules.lineHandedOn = place.handed;
  // The program that started dsz waits for it however it waits (Relaymate in its event
  // loop): a descriptor of the device it holds is one it inherited (minicom hands its own to
  // its protocol program), never a reader.
  rules.ours.push_back(::getppid());
  rm::LineLock lock = rm::LineLock::take(place.device, rules);
  if (lock.taken()) return lock;
  say("dsz: " + dsz::displayText(rm::describeLineHolder(place.device, *lock.heldBy())) +
      ": quit it or suspend it, then start the transfer again; nothing was sent.");
  return std::nullopt;
}

// True when descriptor `fd` can be a line: a terminal, a pipe or a socket (a file or
// /dev/null would read as a line forever at its end).
bool carriesBytes(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return false;
  return S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode) || ::isatty(fd) == 1;
}

// 2. Opens the line: the serial device of the command's port, or the line handed on
// descriptors 0 and 1; none after saying why not.
std::unique_ptr<dsz::SerialLine> openLine(const dsz::DszCommand& cmd, const LinePlace& place) {
  if (place.handed) {
    if (!carriesBytes(STDIN_FILENO) || !carriesBytes(STDOUT_FILENO)) {
      say("dsz: the line on standard input and output is no terminal, pipe or socket.");
      return nullptr;
    }
    auto line = std::make_unique<dsz::SerialLine>(dsz::LineFds{STDIN_FILENO, STDOUT_FILENO},
                                                  dsz::lineFlowFor(cmd));
    if (line->ok()) return line;
    say("dsz: the line on standard input and output cannot be used: " +
        dsz::displayText(line->error()));
    return nullptr;
  }
  auto line =
      std::make_unique<dsz::SerialLine>(rm::serialDeviceOf(cmd.port), dsz::lineFlowFor(cmd));
  if (line->ok()) return line;
  say("dsz: COM" + std::to_string(cmd.port) +
      " cannot be opened: " + dsz::displayText(line->error()));
  return nullptr;
}

// How the transfer is shown and logged, once the line is open.
struct Window {
  Window(const dsz::DszCommand& cmd, const rm::PosixDisk& disk, int lineFd);

  dsz::WindowFacts facts;
  dsz::DszLog log;  // DSZLOG's file
  std::unique_ptr<dsz::TransferView> view;
};

Window::Window(const dsz::DszCommand& cmd, const rm::PosixDisk& disk, int lineFd)
    : log(setting("DSZLOG"), disk) {
  facts.title = titleOf(cmd, cmd.protocol);
  facts.port = cmd.port;
  facts.lineSpeed = rm::lineSpeedOf(lineFd);
  facts.notices = dsz::fallbackNotices(cmd);
  if (!log.error().empty()) facts.notices.push_back("dsz: " + log.error() + "; no log is written.");
  view = dsz::makeTransferView(STDERR_FILENO, facts);
}

// Where lrzsz runs. A receive lands in a private staging folder inside the receive folder;
// each file is put in place from there when lrzsz has ended (see staging.h). The cancel
// signals wait while the staging folder exists, so that every received file is put in place.
struct Landing {
  // Makes the staging folder of a receive in `workDir`; false after the window said why not.
  bool open(const dsz::DszCommand& cmd, const std::string& workDir, dsz::TransferView& view);

  bool receive = false;
  std::optional<CancelSignalsHeld> held;
  dsz::ReceiveStaging staging;
  std::string lrzszDir;               // the folder lrzsz runs in
  std::set<std::string> namesBefore;  // the files it held before (a resume's, linked in)
};

bool Landing::open(const dsz::DszCommand& cmd, const std::string& workDir,
                   dsz::TransferView& view) {
  lrzszDir = workDir;
  receive = cmd.direction == dsz::Direction::receive;
  if (!receive) return true;
  held.emplace();
  std::string why;
  if (!staging.open(workDir, cmd.resume, why)) {
    view.finish(dsz::TransferProgress(cmd.direction, cmd.protocol, {}, workDir, nullptr, 0),
                {"dsz: " + dsz::displayText(why)});
    return false;
  }
  lrzszDir = staging.lrzszDirectory();
  namesBefore = dsz::regularFilesIn(lrzszDir);
  staging.startWatching();
  return true;
}

// Ymodem receives count blocks, not bytes: the bytes stored so far are read from the file.
void measureStored(dsz::TransferProgress& progress, const Landing& landing, double now) {
  if (progress.direction() != dsz::Direction::receive ||
      progress.protocol() != dsz::Protocol::ymodem || progress.current() < 0) {
    return;
  }
  if (const long long bytes = landing.staging.currentFileBytes(); bytes >= 0) {
    progress.noteStoredBytes(static_cast<std::uint64_t>(bytes), now);
  }
}

// What the run stage keeps beside the window: the line as its frames showed it, the rules of
// how long the far end is waited for (run_guard.h), and why those rules ended the transfer.
class Guard {
 public:
  Guard(const dsz::DszCommand& cmd, const Plan& plan)
      : cmd_(cmd),
        line_({cmd.protocol, cmd.direction == dsz::Direction::send}),
        limits_{plan.waitSeconds, plan.silenceSeconds} {}

  dsz::LineLog& line() { return line_; }
  // A run of lrzsz's program begins (the first, or one run again).
  void programStarts();
  // The stop check of a run: the rules, then a receive's own checks once the far end began
  // (a filesystem that takes no more writes, a peer gone silent).
  bool shouldStop(pid_t pid, Landing& landing, const Plan& plan);
  // After lrzsz's program ended, on a line that may have hung up: true when it is to run again.
  bool runAgain(const dsz::RunOutcome& outcome, bool lineGone);
  // Takes what the line showed into the progress: its files' times and sizes, and the
  // protocol that really carries them, which the window and the log then name.
  void tell(dsz::TransferProgress& progress, Window& window);
  // dsz's closing line for why the rules ended the transfer, "" when they did not.
  std::string closingLine() const { return dsz::guardLine(why_, limits_); }

 private:
  dsz::GuardMoment moment() const;

  const dsz::DszCommand& cmd_;
  dsz::LineLog line_;
  dsz::GuardLimits limits_;
  double waitingSince_ = -1;
  bool rerun_ = false;  // the program was ended to be run again
  dsz::GuardReason why_ = dsz::GuardReason::none;
};

void Guard::programStarts() {
  if (waitingSince_ < 0) waitingSince_ = dsz::steadySeconds();
  line_.programStarted();
  rerun_ = false;
}

dsz::GuardMoment Guard::moment() const {
  return {cmd_.direction, cmd_.protocol, dsz::steadySeconds(), waitingSince_, line_.summary()};
}

bool Guard::shouldStop(pid_t pid, Landing& landing, const Plan& plan) {
  if (rerun_) return false;
  const dsz::GuardMoment m = moment();
  const dsz::GuardVerdict verdict = dsz::judgeRun(m, limits_);
  if (verdict.call == dsz::GuardCall::rerun) {
    // It has written nothing and read nothing of use: ended at once, it is run again on the
    // line as it stands, without the cancel a stop sends the far end.
    ::kill(pid, SIGKILL);
    rerun_ = true;
    return false;
  }
  if (verdict.call == dsz::GuardCall::stop) {
    why_ = verdict.why;
    return true;
  }
  return landing.receive && m.line.farFirstFrameAt >= 0 &&
         landing.staging.shouldStop(pid, plan.silenceSeconds);
}

bool Guard::runAgain(const dsz::RunOutcome& outcome, bool lineGone) {
  if (outcome.cancelled || outcome.stopped) return false;
  if (rerun_ && !lineGone) return true;
  const dsz::GuardVerdict verdict = dsz::judgeEnd(moment(), limits_, lineGone);
  if (verdict.call == dsz::GuardCall::rerun) return true;
  why_ = verdict.why;
  return false;
}

void Guard::tell(dsz::TransferProgress& progress, Window& window) {
  for (const dsz::LineFileAt& f : line_.takeFiles()) progress.noteLineFile(f.index, f.file);
  if (progress.protocol() == cmd_.protocol && line_.summary().ymodemUsed) {
    progress.useProtocol(dsz::Protocol::ymodem);
    window.view->retitle(titleOf(cmd_, dsz::Protocol::ymodem));
    window.view->notice(
        cmd_.direction == dsz::Direction::send
            ? "dsz: the far end receives by Ymodem; the files are sent by Ymodem."
            : "dsz: the far end sends by Ymodem; the files are received by Ymodem.");
  }
}

// 3. Runs lrzsz on the line with the window watching: its messages, and what the line shows,
// go into `progress`, which the window shows at every tick. The guard may run lrzsz again
// while the far end has not begun, or end the transfer; so may a receive's own checks.
dsz::RunOutcome run(const dsz::DszCommand& cmd, const Plan& plan, dsz::LineFds line, Window& window,
                    Landing& landing, dsz::TransferProgress& progress, Guard& guard) {
  dsz::LrzszMessageReader reader(
      [&](const dsz::LrzszMessage& m) { progress.apply(m, dsz::steadySeconds()); });
  dsz::RunWatch watch;
  watch.messages = [&](std::string_view bytes) {
    guard.tell(progress, window);  // a file's header goes by before lrzsz tells of it
    reader.feed(bytes);
  };
  watch.tick = [&](double now) {
    guard.tell(progress, window);
    measureStored(progress, landing, now);
    window.view->update(progress, now);
  };
  watch.resized = [&] { window.view->resized(); };
  watch.stop = [&](pid_t pid) { return guard.shouldStop(pid, landing, plan); };
  if (landing.receive) watch.lineInput = [&] { landing.staging.catchUp(); };
  window.view->update(progress, dsz::steadySeconds());
  for (;;) {
    guard.programStarts();
    const dsz::RunOutcome outcome =
        dsz::runLrzsz(plan.programPath, plan.call.args, line, landing.lrzszDir,
                      landing.receive ? dsz::CancelBy::throughInput : dsz::CancelBy::terminating,
                      kCancelGraceSeconds, watch, dsz::endWatchFor(cmd), &guard.line());
    reader.finish();
    if (!guard.runAgain(outcome, lineHungUp(line.in))) return outcome;
  }
}

// How the transfer ended, as settle() leaves it for the report.
struct Ending {
  dsz::RunOutcome run;      // how lrzsz ended
  int writeError = 0;       // the errno of a receive's failed write check, else 0
  bool peerSilent = false;  // a receive's peer had gone silent
  std::string guardEnd{};   // why the run's guard ended it (dsz's closing line), else ""
};

// 4. Settles what became of every file once lrzsz has ended; a receive's files are put in
// place from the staging folder.
Ending settle(const dsz::RunOutcome& outcome, Landing& landing, int lineFd,
              dsz::TransferProgress& progress, const rm::PosixDisk& disk) {
  Ending ending{outcome};
  const bool killed = outcome.cancelled || outcome.stopped;
  progress.finish(outcome.exitCode == 0 && !killed, landing.namesBefore, dsz::steadySeconds(),
                  landing.receive);
  if (!landing.receive) return ending;
  landing.staging.finish(
      dsz::ReceiveEnd{outcome.exitCode, killed, lineHungUp(lineFd), outcome.cancelled},
      [&progress](const std::string& name) { return progress.announced(name); },
      [&progress](dsz::FileResult placed) { progress.settleOne(std::move(placed)); });
  {
    // The files' DOS names are asked for a few hundred at a time: one listing of their
    // folder serves them all.
    const rm::PosixDisk::Moment moment(disk);
    progress.endSettling();
  }
  ending.writeError = landing.staging.writeError();
  ending.peerSilent = landing.staging.peerSilent();
  return ending;
}

// The files that did not complete, counted by what became of them: "1 of 2 files refused by
// the far end", "2 of 5 files incomplete, 1 failed". "" when every file completed.
std::string unfinishedCounts(const dsz::TransferProgress& progress) {
  const bool send = progress.direction() == dsz::Direction::send;
  struct Kind {
    const char* words;
    std::size_t count;
  };
  Kind kinds[] = {
      {send ? "refused by the far end" : "refused", 0}, {"incomplete", 0}, {"failed", 0}};
  for (const dsz::FileResult& file : progress.files()) {
    switch (file.outcome) {
      case dsz::FileOutcome::complete:
      case dsz::FileOutcome::storedAside:
        break;
      case dsz::FileOutcome::refused:
        ++kinds[0].count;
        break;
      case dsz::FileOutcome::incomplete:
      case dsz::FileOutcome::lineLost:
        ++kinds[1].count;
        break;
      case dsz::FileOutcome::failed:
        ++kinds[2].count;
        break;
    }
  }
  std::string text;
  for (const Kind& kind : kinds) {
    if (kind.count == 0) continue;
    if (text.empty()) {
      const std::size_t total = progress.fileCount();
      text = std::to_string(kind.count) + " of " + std::to_string(total) +
             (total == 1 ? " file " : " files ") + kind.words;
    } else {
      text += ", " + std::to_string(kind.count) + " " + kind.words;
    }
  }
  return text;
}

// The closing line for how the transfer ended, none when it ended well. It says what became
// of the files, and how lrzsz ended only where that was not well.
std::optional<std::string> closingLine(const Plan& plan, const Ending& ending, int status,
                                       const dsz::TransferProgress& progress) {
  if (ending.writeError != 0) {
    return "dsz: " + dsz::writeErrorText(ending.writeError) + "; transfer cancelled.";
  }
  if (ending.peerSilent) {
    return "dsz: the peer sent nothing for " +
           std::to_string(static_cast<int>(plan.silenceSeconds)) + " seconds; transfer cancelled.";
  }
  if (ending.run.cancelled) return "dsz: transfer cancelled.";
  if (!ending.guardEnd.empty()) return ending.guardEnd;
  if (status == 0) return std::nullopt;
  const std::string ended =
      plan.call.program + " ended with status " + std::to_string(ending.run.exitCode);
  // lrzsz's own last word, unless it only says how the transfer ended.
  const std::string& last = progress.lastMessage();
  const bool endWord =
      last.starts_with("Transfer complete") || last.starts_with("Transfer incomplete");
  const std::string said = last.empty() || endWord ? "" : ": " + dsz::displayText(last);
  const std::string counts = unfinishedCounts(progress);
  if (ending.run.exitCode == 0 && !counts.empty()) return "dsz: " + counts + ".";
  const std::string failed = "dsz: transfer failed (" + ended + ")" + said;
  return counts.empty() ? failed : failed + "; " + counts + ".";
}

// 5. Reports the end: the closing lines under the window's last state, the DSZLOG lines; the
// exit status.
int report(const dsz::DszCommand& cmd, const Plan& plan, const Ending& ending, Window& window,
           const dsz::TransferProgress& progress) {
  const int status = exitStatusOf(progress, ending.run);
  std::vector<std::string> closing;
  if (auto line = closingLine(plan, ending, status, progress)) closing.push_back(*line);
  if (window.log.open()) {
    // A line at a time: a big batch's lines are never all held at once.
    for (const dsz::FileResult& file : progress.files()) {
      if (!window.log.appendLine(
              dsz::dszLogLine(file, cmd.direction, progress.protocol(), window.facts.lineSpeed))) {
        closing.push_back("dsz: " + window.log.error());
        break;
      }
    }
  }
  window.view->finish(progress, closing);
  return status;
}

// Runs one parsed command, stage by stage; its exit status.
int runCommand(const dsz::DszCommand& cmd, bool handed) {
  rm::PosixDisk disk;
  disk.configure(setting("RELAYMATE_DRIVES"), workingDirectory());
  const LinePlace place = findLine(cmd, handed);
  const std::optional<Plan> plan = prepare(cmd, disk);
  if (!plan) return kFailure;
  // The cancel signals wait from here to the end (the run takes them as a cancel), so that
  // the line's lock is given up at every end.
  const CancelSignalsHeld held;
  const std::optional<rm::LineLock> lock = takeLine(place);
  if (!lock) return kFailure;
  const std::unique_ptr<dsz::SerialLine> line = openLine(cmd, place);
  if (!line) return kFailure;
  Window window(cmd, disk, line->fds().in);
  Landing landing;
  if (!landing.open(cmd, plan->workDir, *window.view)) return kFailure;
  dsz::TransferProgress progress(cmd.direction, cmd.protocol, filesToSend(plan->hostFiles),
                                 landing.lrzszDir, dosPathsOn(disk), dsz::steadySeconds());
  Guard guard(cmd, *plan);
  const dsz::RunOutcome outcome = run(cmd, *plan, line->fds(), window, landing, progress, guard);
  Ending ending = settle(outcome, landing, line->fds().in, progress, disk);
  ending.guardEnd = guard.closingLine();
  return report(cmd, *plan, ending, window, progress);
}

}  // namespace

// Parses the command line and runs it; a line dsz does not take gets the usage text, --help
// and --version their answer. On a handed line everything dsz says goes to the terminal.
int main(int argc, char** argv) {
  // One heap for the relay's threads and the main one: what a thread frees (a big batch's
  // list of watched files) is used again by the others instead of staying private to it.
  ::mallopt(M_ARENA_MAX, 1);
  const std::vector<std::string> words(argv + 1, argv + argc);
  const dsz::ParseResult parsed = dsz::parseDszCommand(words);
  if (parsed.reply) {
    std::cout << *parsed.reply;
    return 0;
  }
  const std::optional<bool> handed = lineHandedOn();
  if (!handed) return kFailure;
  if (!parsed.command) {
    say("dsz: " + dsz::displayText(parsed.error));
    std::cerr << dsz::dszUsage();
    return 2;
  }
  return runCommand(*parsed.command, *handed);
}
