// SPDX-License-Identifier: MIT
#include "host/host.h"

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

#include "host/base/cp437.h"
#include "host/command_interpreter.h"

namespace rm {

// Carries a command line from its text to a CommandEnd that says how it ended. runCommand
// announces the line through commandGiven, handles cls itself, and otherwise finds the program and
// hands it to the derived class's runProgram. A program that is not found or not started is
// reported on the console here, while an exit status or signal is only returned.
CommandEnd endOfSpawn(const SpawnResult& result) {
  CommandEnd end;
  switch (result.kind) {
    case SpawnResult::Kind::exited:
      end.kind = CommandEnd::Kind::exited;
      end.status = result.status;
      break;
    case SpawnResult::Kind::signalled: {
      end.kind = CommandEnd::Kind::signalled;
      end.status = result.status;
      // The abbreviation comes without its prefix ("SEGV"), and is null for a number that has
      // none, which is then shown as "signal" and the number.
      const char* abbrev = ::sigabbrev_np(result.status);
      end.signalName =
          abbrev ? std::string("SIG") + abbrev : "signal " + std::to_string(result.status);
      break;
    }
    case SpawnResult::Kind::notStarted:
      end.kind = CommandEnd::Kind::notStarted;
      end.error = std::strerror(result.error);
      break;
  }
  return end;
}

// The callback reaches a pure virtual method, so the bell must not ring before the derived object
// is constructed.
Host::Host() : console(grid, [this] { ringBell(); }) {}

Host::~Host() = default;

std::string Host::currentHostDirectoryText() const {
  return cp437::fromUtf8Text(disk.currentHostDirectory());
}

CommandEnd Host::runCommand(const std::string& line) {
  commandGiven(line);
  CommandEnd end;
  if (isClsCommand(line)) {
    console.cls();
    return end;
  }
  const auto words = splitCommandWords(line);
  // A blank line ends as built in, with exit code 0; words.front() below needs a word.
  if (words.empty()) return end;
  const auto program = findProgram(words.front(), disk.currentHostDirectory(), searchPath,
                                   [this](std::string_view dir) -> std::optional<std::string> {
                                     auto r = disk.resolve(dir);
                                     if (!r.status.ok() || !r.exists) return std::nullopt;
                                     return r.hostPath;
                                   });
  if (!program) {
    end.kind = CommandEnd::Kind::notFound;
    end.program = words.front();
    console.print(notFoundLine(words.front()));
    console.newline();
    return end;
  }
  end = runProgram(*program, words, line);
  // Set after the run, because the assignment above replaces the whole of end.
  end.program = words.front();
  if (end.kind == CommandEnd::Kind::notStarted) {
    console.print("Bad command or file name: " + words.front() + " (" +
                  cp437::fromUtf8Text(*program) +
                  " cannot be started: " + cp437::fromUtf8Text(end.error) + ")");
    console.newline();
  }
  return end;
}

void Host::showAfterProgram(const std::string& line) {
  // A program may stop in mid-row; at column 1 no newline is needed, and one would leave a blank
  // row.
  if (console.col() != 1) console.newline();
  console.print(line);
  console.newline();
}

std::string Host::notFoundLine(const std::string& word) const {
  std::string line = "Bad command or file name: " + word;
  if (word.find_first_of("\\/:") != std::string::npos) return line;
  std::string dirs;
  for (const auto& dir : searchPath) dirs += (dirs.empty() ? "" : ":") + dir;
  return line +
         " (looked in the current folder and in RELAYMATE_PATH=" + cp437::fromUtf8Text(dirs) + ")";
}

}  // namespace rm
