// SPDX-License-Identifier: MIT
#pragma once
// lrzsz's programs as dsz runs them: which one and with which options, where it is
// installed, and the run itself with the serial line as its input and output.

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dsz/command_line.h"
#include "dsz/serial_line.h"
#include "dsz/steady_clock.h"
#include "dsz/transfer_end.h"

namespace dsz {

// The lrzsz program and arguments for a command whose files are already host paths.
struct LrzszCall {
  std::string program;            // "sz", "sb", "rz" or "rb"
  std::vector<std::string> args;  // options, then the files to send
};
LrzszCall lrzszCallFor(const DszCommand& cmd, const std::vector<std::string>& hostFiles);

// The XON/XOFF flow control lrzsz's program for the command set on its own line, which dsz
// now sets for it (the program itself sees pipes).
SoftwareFlow lineFlowFor(const DszCommand& cmd);

// The closing exchange dsz watches for the command's program (see transfer_end.h).
EndWatch endWatchFor(const DszCommand& cmd);

// The notices for what the command asks and lrzsz lacks, one line each.
std::vector<std::string> fallbackNotices(const DszCommand& cmd);

// Finds an lrzsz program along PATH (then /usr/bin and /bin): its "l"-prefixed name first,
// as some systems install it, then the plain one.
std::optional<std::string> findLrzsz(const std::string& program);

struct RunOutcome {
  int exitCode = 0;        // lrzsz's exit status, 128 + signal when a signal ended it
  bool cancelled = false;  // an interrupt, quit, hang-up or termination signal came
  int cancelSignal = 0;    // the signal that cancelled it
  bool stopped = false;    // the watch's stop check ended it (a receive that cannot go on)
};

// What the caller is told while lrzsz runs, and what it may say back. Every member may be
// left empty.
struct RunWatch {
  std::function<void(std::string_view)> messages;  // lrzsz's standard error, as it comes
  std::function<void(double)> tick;                // every quarter second, with the time
  std::function<void()> resized;                   // the terminal's size changed
  // Asked about the running program (by its process id) every quarter second: true ends the
  // transfer as a cancel does.
  std::function<bool(pid_t)> stop;
  // Called on the line relay's thread before bytes from the line go to the program.
  std::function<void()> lineInput;
};

// Seconds between two ticks of a run.
constexpr double kTickSeconds = 0.25;

// How a cancelled program is stopped.
enum class CancelBy {
  // SIGTERM, after which it cancels with the peer itself; SIGKILL after the grace time.
  // For senders, which write no files.
  terminating,
  // A cancel on its input, as the peer's would reach it, while dsz sends the cancel to the
  // peer (see LineRelay::cancel()); SIGKILL after the grace time. For receivers: so cancelled,
  // lrzsz writes out what it holds, closes its file and ends, and the file keeps every byte
  // that arrived. (A signal would end it from inside its file writes, where the flush at
  // that exit can write the same block twice; killed, it would lose what it holds.)
  throughInput,
};

// Runs the program on the line `line` (through a LineRelay: its standard input and output
// are pipes that dsz carries to and from the line), in `workDir`, its standard error (its
// messages) taken through a pipe and handed to `watch`, never to the terminal. An interrupt
// (or quit, hang-up, termination) meanwhile cancels the transfer as `cancelBy` says;
// `graceSeconds` bounds the wait for a program that cancels by itself. `endWatch` names the
// closing exchange to complete when the peer's last bytes are lost; `lineLog`, when given, is
// told what the line's frames show (see line_log.h).
RunOutcome runLrzsz(const std::string& programPath, const std::vector<std::string>& args,
                    LineFds line, const std::string& workDir, CancelBy cancelBy, int graceSeconds,
                    const RunWatch& watch, EndWatch endWatch = EndWatch::none,
                    LineLog* lineLog = nullptr);

}  // namespace dsz
