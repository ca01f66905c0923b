#include "host/host.h"

#include <optional>

#include "host/command_interpreter.h"
#include "host/base/cp437.h"

namespace rm {

Host::Host() : console(grid, [this] { ringBell(); }) {}

Host::~Host() = default;

std::string Host::currentHostDirectoryText() const {
  return cp437::fromUtf8Text(disk.currentHostDirectory());
}

void Host::runCommand(const std::string& line) {
  commandGiven(line);
  if (isClsCommand(line)) {
    console.cls();
    return;
  }
  const auto words = splitCommandWords(line);
  std::optional<std::string> program;
  if (!words.empty()) {
    program = findProgram(words.front(), disk.currentHostDirectory(), searchPath,
                          [this](std::string_view dir) -> std::optional<std::string> {
                            auto r = disk.resolve(dir);
                            if (!r.status.ok() || !r.exists) return std::nullopt;
                            return r.hostPath;
                          });
  }
  if (!program) {
    if (!words.empty()) {
      console.print("Bad command or file name");
      console.newline();
    }
    return;
  }
  runProgram(*program, words, line);
}

}  // namespace rm
