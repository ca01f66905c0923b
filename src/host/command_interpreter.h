#pragma once
// The command interpreter's search and start of a program, shared by the terminal host and
// the simulated host. No shell is ever involved: a line is split into words at blanks and
// tabs and the first word names the program.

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
};

// Starts the program with default signal dispositions and an empty signal mask, waits for it
// to end (ignoring SIGINT and SIGQUIT in the caller meanwhile) and returns its wait status.
// Returns -1 when the process cannot be started at all (fork fails).
int spawnAndWait(const SpawnOptions& options);

// Relaymate's own search path: RELAYMATE_PATH (directories separated by ":") when set,
// otherwise the driver folder found relative to the executable `selfExe`.
std::vector<std::string> defaultSearchPath(const std::string& selfExe);

}  // namespace rm
