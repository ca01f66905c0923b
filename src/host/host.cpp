#include "host/host.h"

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

#include "host/command_interpreter.h"
#include "host/cp437.h"

namespace rm {

namespace {

// A host text (UTF-8) in code page 437 for the console: a character the code page lacks, a
// control character and a byte that is not UTF-8 each become "?".
std::string toCodePage(std::string_view utf8) {
  std::string out;
  for (std::size_t i = 0; i < utf8.size();) {
    const auto lead = static_cast<unsigned char>(utf8[i]);
    const int length = lead < 0x80 ? 1 : (lead >> 5) == 6 ? 2 : (lead >> 4) == 14 ? 3 : (lead >> 3) == 30 ? 4 : 0;
    char32_t ch = length == 1 ? lead : length == 2 ? lead & 0x1F : length == 3 ? lead & 0x0F : lead & 0x07;
    bool valid = length > 0 && i + static_cast<std::size_t>(length) <= utf8.size();
    for (int k = 1; valid && k < length; ++k) {
      const auto next = static_cast<unsigned char>(utf8[i + static_cast<std::size_t>(k)]);
      valid = (next & 0xC0) == 0x80;
      ch = (ch << 6) | (next & 0x3F);
    }
    const auto code = valid ? cp437::fromUnicode(ch) : std::nullopt;
    out += code && *code >= 0x20 && *code != 0x7F ? static_cast<char>(*code) : '?';
    i += valid ? static_cast<std::size_t>(length) : 1;
  }
  return out;
}

}  // namespace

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
      const char* abbrev = ::sigabbrev_np(result.status);
      end.signalName = abbrev ? std::string("SIG") + abbrev : "signal " + std::to_string(result.status);
      break;
    }
    case SpawnResult::Kind::notStarted:
      end.kind = CommandEnd::Kind::notStarted;
      end.error = std::strerror(result.error);
      break;
  }
  return end;
}

Host::Host() : console(grid, [this] { ringBell(); }) {}

Host::~Host() = default;

CommandEnd Host::runCommand(const std::string& line) {
  commandGiven(line);
  CommandEnd end;
  if (isClsCommand(line)) {
    console.cls();
    return end;
  }
  const auto words = splitCommandWords(line);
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
  end.program = words.front();
  if (end.kind == CommandEnd::Kind::notStarted) {
    console.print("Bad command or file name: " + words.front() + " (" + toCodePage(*program) +
                  " cannot be started: " + toCodePage(end.error) + ")");
    console.newline();
  }
  return end;
}

void Host::showAfterProgram(const std::string& line) {
  if (console.col() != 1) console.newline();
  console.print(line);
  console.newline();
}

std::string Host::notFoundLine(const std::string& word) const {
  std::string line = "Bad command or file name: " + word;
  if (word.find_first_of("\\/:") != std::string::npos) return line;
  std::string dirs;
  for (const auto& dir : searchPath) dirs += (dirs.empty() ? "" : ":") + dir;
  return line + " (looked in the current folder and in RELAYMATE_PATH=" + toCodePage(dirs) + ")";
}

}  // namespace rm
