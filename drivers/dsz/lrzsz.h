#pragma once
// lrzsz's programs as dsz runs them: which one and with which options, where it is
// installed, and the run itself with the serial line as its input and output.

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "dsz/command_line.h"

namespace dsz {

// The lrzsz program and arguments for a command whose files are already host paths.
struct LrzszCall {
  std::string program;            // "sz", "sb", "rz" or "rb"
  std::vector<std::string> args;  // options, then the files to send
};
LrzszCall lrzszCallFor(const DszCommand& cmd, const std::vector<std::string>& hostFiles);

// The notices for what the command asks and lrzsz lacks, one line each.
std::vector<std::string> fallbackNotices(const DszCommand& cmd);

// Finds an lrzsz program along PATH (then /usr/bin and /bin): its "l"-prefixed name first,
// as some systems install it, then the plain one.
std::optional<std::string> findLrzsz(const std::string& program);

struct RunOutcome {
  int exitCode = 0;        // lrzsz's exit status, 128 + signal when a signal ended it
  bool cancelled = false;  // an interrupt, quit, hang-up or termination signal came
  bool stopped = false;    // the stop check ended it (a receive that cannot go on)
};

// Asked about the running program (by its process id) a few times a second: true ends the
// transfer as a cancel does.
using StopCheck = std::function<bool(pid_t)>;

// How a cancelled program is stopped.
enum class CancelBy {
  // SIGTERM, after which it cancels with the peer itself; SIGKILL after the grace time.
  // For senders, which write no files.
  terminating,
  // SIGKILL at once, then dsz sends the cancel to the peer. For receivers: lrzsz's signal
  // handler ends it from inside its file writes, and the flush at that exit can write the
  // same block twice, so that a resume would build on a damaged file. Killed, it leaves
  // exactly what it had written: a true beginning of the file.
  killing,
};

// Runs the program with `lineFd` as its standard input and output, standard error left on
// the terminal for its progress, in `workDir`. An interrupt (or quit, hang-up, termination)
// meanwhile cancels the transfer as `cancelBy` says; `graceSeconds` bounds the wait for a
// program that cancels by itself. `stopCheck`, when given, can end the transfer the same way.
RunOutcome runLrzsz(const std::string& programPath, const std::vector<std::string>& args,
                    int lineFd, const std::string& workDir, CancelBy cancelBy, int graceSeconds,
                    const StopCheck& stopCheck = {});

}  // namespace dsz
