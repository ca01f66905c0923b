// SPDX-License-Identifier: MIT
#pragma once
// Programs the end-to-end tests start beside the one under test: the far end of a line, a
// driver run directly. Each runs in a session of its own, so that no terminal signal reaches it.

#include <sys/types.h>

#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace rm::e2e {

using ChildEnv = std::vector<std::pair<std::string, std::string>>;

// How the program's standard error file is opened.
enum class ErrorLog { truncate, append };

// Starts a program with `stdioPath` as its standard input and output, `stderrPath` as its
// standard error, in `cwd`, with `env` added to the environment.
pid_t spawnChild(const std::vector<std::string>& argv, const std::string& cwd, const ChildEnv& env,
                 const std::string& stdioPath, const std::string& stderrPath, ErrorLog log);

// The first executable of these names along PATH, /usr/bin and /bin; "" when none.
std::string findTool(std::initializer_list<const char*> names);

// A file of /proc/PID ("stat"), "" when the process is gone, even between the open and the
// read (a stream would throw there).
std::string readProcFile(pid_t pid, const char* file);

// Waits for a process to end; its wait status, or none when it has not ended in time.
std::optional<int> waitChild(pid_t pid, int timeoutMs);

// Ends a process that may still run (a stopped one too), and reaps it.
void stopChild(pid_t pid);

}  // namespace rm::e2e
