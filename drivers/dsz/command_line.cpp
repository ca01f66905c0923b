// SPDX-License-Identifier: MIT
#include "dsz/command_line.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace dsz {

namespace {

struct VerbRow {
  const char* word;
  Direction direction;
  Protocol protocol;
};

// The four transfer words and what each does.
constexpr std::array kVerbs = {
    VerbRow{"sz", Direction::send, Protocol::zmodem},     // Zmodem (and MobyTurbo) upload
    VerbRow{"sb", Direction::send, Protocol::ymodem},     // Ymodem batch upload
    VerbRow{"rz", Direction::receive, Protocol::zmodem},  // Zmodem download and recovery
    VerbRow{"rb", Direction::receive, Protocol::ymodem},  // Ymodem(-G) batch download
};

// The word in lower case.
std::string lower(std::string word) {
  std::transform(word.begin(), word.end(), word.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return word;
}

// A refusal with its reason.
ParseResult refuse(std::string why) { return ParseResult{std::nullopt, std::move(why)}; }

// Takes the option words of a verb ("-m", "-r", "-g") that it allows.
bool takeOption(DszCommand& cmd, const std::string& verb, const std::string& option) {
  if (option == "-m" && (verb == "sz" || verb == "rz") && !cmd.resume) {
    cmd.mobyTurbo = true;
    return true;
  }
  if (option == "-r" && verb == "rz" && !cmd.mobyTurbo) {
    cmd.resume = true;
    return true;
  }
  if (option == "-g" && verb == "rb") {
    cmd.ymodemG = true;
    return true;
  }
  return false;
}

}  // namespace

ParseResult parseDszCommand(const std::vector<std::string>& words) {
  if (words.size() < 3 || lower(words[0]) != "port") return refuse("expected \"port N\" first");
  const std::string& number = words[1];
  if (number.size() != 1 || number[0] < '1' || number[0] > '4') {
    return refuse("the port must be 1 to 4, not \"" + number + "\"");
  }
  DszCommand cmd;
  cmd.port = number[0] - '0';

  const std::string verb = lower(words[2]);
  const auto row =
      std::find_if(kVerbs.begin(), kVerbs.end(), [&](const VerbRow& r) { return verb == r.word; });
  if (row == kVerbs.end()) return refuse("unknown transfer \"" + words[2] + "\"");
  cmd.direction = row->direction;
  cmd.protocol = row->protocol;

  std::size_t i = 3;
  for (; i < words.size() && !words[i].empty() && words[i][0] == '-'; ++i) {
    const bool repeated = (lower(words[i]) == "-m" && cmd.mobyTurbo) ||
                          (lower(words[i]) == "-r" && cmd.resume) ||
                          (lower(words[i]) == "-g" && cmd.ymodemG);
    if (repeated || !takeOption(cmd, verb, lower(words[i]))) {
      return refuse("option \"" + words[i] + "\" is not taken by " + verb);
    }
  }
  const std::vector<std::string> rest(words.begin() + static_cast<std::ptrdiff_t>(i), words.end());
  if (cmd.direction == Direction::send) {
    cmd.files = rest;
  } else if (rest.size() == 1) {
    cmd.directory = rest[0];
  } else if (rest.size() > 1) {
    return refuse(verb + " takes one receive directory at most");
  }
  return ParseResult{cmd, ""};
}

std::string dszUsage() {
  return "usage: dsz port N sz [-m] FILE... | @LIST...\n"
         "       dsz port N sb FILE... | @LIST...\n"
         "       dsz port N rz [-m | -r] [DIRECTORY]\n"
         "       dsz port N rb [-g] [DIRECTORY]\n"
         "N is the serial port 1 to 4 (RELAYMATE_COMN, otherwise /dev/ttyS(N-1)); a LIST file\n"
         "names one DOS path per line.\n";
}

}  // namespace dsz
