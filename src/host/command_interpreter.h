// SPDX-License-Identifier: MIT
#pragma once
// The command interpreter's search and start of a program, shared by the terminal host and
// the simulated host. No shell is ever involved: a line is split into words at blanks and
// tabs and the first word names the program.

#include <sys/signalfd.h>
#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace rm {

// Splits a command line into words at blanks and tabs.
std::vector<std::string> splitCommandWords(std::string_view line);

// True when the line is the built-in "cls" (any letter case, blanks around it).
bool isClsCommand(std::string_view line);

// Finds the program a command word names, as DOS finds it: a word with a directory part
// ("\", "/" or ":") is looked for there only; otherwise first in `hostCwd`, where only the
// DOS forms NAME.COM, NAME.EXE and NAME.BAT count (letter case ignored), then in each
// directory of `searchPath` in order, where the bare name counts too (first the bare name,
// then the DOS forms). Only executable regular files count. `resolveDir` turns a DOS
// directory part into a host directory (empty optional when it does not exist).
std::optional<std::string> findProgram(
    std::string_view word, const std::string& hostCwd, const std::vector<std::string>& searchPath,
    const std::function<std::optional<std::string>(std::string_view)>& resolveDir);

struct SpawnOptions {
  std::string program;            // host path of the executable
  std::vector<std::string> args;  // argv, args[0] being the command word
  std::string commandLine;        // exported as CMDLINE, exactly as given
  std::string workingDirectory;   // host directory the program starts in
  // When set, standard input, output and error are redirected to this host file (tests);
  // otherwise the program inherits the caller's terminal.
  std::optional<std::string> redirectOutput;
  // The serial line handed to the caller on its standard input and output (see StdioLine):
  // when set, the program gets it as its standard input and output, and the terminal (the
  // caller's standard input) as its standard error. -1: the caller's own are inherited.
  int lineIn = -1;
  int lineOut = -1;
};

// How a started program ended.
struct SpawnResult {
  enum class Kind { exited, signalled, notStarted };
  Kind kind = Kind::exited;
  int status = 0;   // the exit status, or the number of the signal that ended the program
  int error = 0;    // the errno of the failed start
  int endedBy = 0;  // the signal Relaymate was ended by while the program ran (passed on), or 0
};

// What a run watches besides the program itself.
struct SpawnWatch {
  // The terminal: handed to the program's process group while it runs (when the caller's
  // group has it), and watched for a hang-up, which ends the run as SIGHUP does. -1: none.
  int terminal = -1;
  // The caller's signal descriptor, read while the program runs. -1: none.
  int signalFd = -1;
  // What a signal read there means: the signal that ends the run, or 0 for one that does not.
  std::function<int(const signalfd_siginfo&)> endingSignal;
};

// True while a process of the group is alive. Killed members that wait to be reaped do not
// count (/proc tells them apart); without /proc every member counts.
bool processGroupAlive(pid_t group);

// How long a program may take to end after the run's end was passed on to it, before it is
// killed.
constexpr int kProgramGraceMs = 5000;

// Starts the program in a process group of its own, with default signal dispositions and an
// empty signal mask, and waits for it to end. A signal that ends the run (or a hang-up) is
// passed on to the program's group (SIGHUP for a hang-up or SIGHUP, SIGTERM otherwise);
// whatever is left of the group after kProgramGraceMs is killed. A program stopped from the
// terminal stops the caller with it where a shell can continue the caller; both go on
// together.
SpawnResult spawnAndWait(const SpawnOptions& options, const SpawnWatch& watch = {});

// Relaymate's own search path: RELAYMATE_PATH (directories separated by ":") when set,
// otherwise the driver folder found relative to the executable `selfExe`.
std::vector<std::string> defaultSearchPath(const std::string& selfExe);

}  // namespace rm
