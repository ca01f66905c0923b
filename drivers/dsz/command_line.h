// SPDX-License-Identifier: MIT
#pragma once
// The command lines dsz takes: the ones Relaymate builds for its Zmodem, MobyTurbo and
// Ymodem-G transfers, and nothing else.
//
//   port N sz [-m] FILES      port N rz [-m|-r] [DIR]
//   port N sb FILES           port N rb [-g] [DIR]
//
// FILES are bare or DOS path names and "@" list files, in any mix; N is 1 to 4. "--help" and
// "--version" alone are answered with a text.

#include <optional>
#include <string>
#include <vector>

namespace dsz {

enum class Direction { send, receive };
enum class Protocol { zmodem, ymodem };

struct DszCommand {
  int port = 0;
  Direction direction = Direction::send;
  Protocol protocol = Protocol::zmodem;
  bool mobyTurbo = false;                // "-m": asked for MobyTurbo
  bool resume = false;                   // "rz -r": resume a partly received file
  bool ymodemG = false;                  // "rb -g": asked for Ymodem-G
  std::vector<std::string> files;        // send: names and "@list" words as given
  std::optional<std::string> directory;  // receive: the DOS directory, when given
};

struct ParseResult {
  std::optional<DszCommand> command;
  std::string error;  // why the line was refused, when neither `command` nor `reply` is set
  // "--help" or "--version": the text for standard output, after which dsz ends with 0.
  std::optional<std::string> reply;
};

// Parses the words after the program name; keywords and options match in either case.
ParseResult parseDszCommand(const std::vector<std::string>& words);

// The usage text shown for a command line dsz does not take.
std::string dszUsage();

// The text of "dsz --help": the usage, what each transfer does, the environment and the exit
// statuses.
std::string dszHelp();

}  // namespace dsz
