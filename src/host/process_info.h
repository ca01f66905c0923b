// SPDX-License-Identifier: MIT
#pragma once
// What /proc tells of other processes: their name, state and parent, whether they sleep
// waiting for a child, the chain of this process's ancestors.

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace rm {

// The fields of /proc/PID/stat that the host reads.
struct ProcessStat {
  pid_t pid = 0;
  std::string name;  // the program's name (comm), at most 15 bytes
  char state = 0;    // 'R', 'S', 'D', 'T' (stopped), 't' (traced), 'Z' (zombie), ...
  pid_t parent = 0;
  pid_t group = 0;

  bool stopped() const { return state == 'T' || state == 't'; }
  bool dead() const { return state == 'Z' || state == 'X' || state == 'x'; }
};

// Parses the text of a /proc/PID/stat file ("pid (name) state ppid pgrp ..."; the name may
// hold blanks and parentheses); none when it is not one.
std::optional<ProcessStat> parseProcessStat(std::string_view text);

// The stat of a process, none when it is gone (or /proc cannot be read).
std::optional<ProcessStat> readProcessStat(pid_t pid);

// The ids of every process /proc lists.
std::vector<pid_t> listProcesses();

// True when a kernel function a process sleeps in (its /proc/PID/wchan) is a wait for a child
// or for a signal: wait4, waitid, pause and sigsuspend. Such a process reads nothing.
bool isWaitForChild(std::string_view wchan);

// True when the process sleeps waiting for a child or a signal (see isWaitForChild); false
// when it does anything else or the kernel does not say.
bool waitsForChild(pid_t pid);

// This process's ancestors, its parent first, up to (without) pid 1 or the first that cannot
// be read.
std::vector<pid_t> ancestorsOfSelf();

// True while a process (not a zombie) exists with this id; one of another user counts.
bool processAlive(pid_t pid);

}  // namespace rm
