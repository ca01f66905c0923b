// SPDX-License-Identifier: MIT
#include "dsz/command_line.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace dsz {

namespace {

// Turns the words after the program name into a DszCommand, a refusal with its reason, or a text
// to print, and holds the usage and help texts. parseDszCommand reads strictly from left to right:
// the port, then the verb, which kVerbs maps to a direction and protocol, then the options, then
// the names. The verb has to be known before the options, because takeOption judges each option by
// the verb and by the flags that earlier options set in the same command. Whatever remains becomes
// the files of a send or the one directory of a receive.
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
  // The lambda takes an unsigned char because std::tolower is undefined for negative values, which
  // a plain char above 127 can be.
  std::transform(word.begin(), word.end(), word.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return word;
}

// A refusal with its reason.
ParseResult refuse(std::string why) {
  // Filled by position: no command, the reason, no reply.
  return ParseResult{std::nullopt, std::move(why), std::nullopt};
}

// Takes the option words of a verb ("-m", "-r", "-g") that it allows.
bool takeOption(DszCommand& cmd, const std::string& verb, const std::string& option) {
  // "-m" and "-r" exclude each other in either order: each is taken only while the other's flag is
  // unset, so "rz -m -r" fails at "-r" and "rz -r -m" at "-m".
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
  // Tested before the port, since a single word would fail the length check below.
  if (words.size() == 1 && words[0] == "--help") return ParseResult{std::nullopt, "", dszHelp()};
  if (words.size() == 1 && words[0] == "--version") {
    return ParseResult{std::nullopt, "", "dsz (relaymate) " RELAYMATE_VERSION "\n"};
  }
  // The length is tested first, so that words[0] to words[2] exist from here on; an empty command
  // line ends here too.
  if (words.size() < 3 || lower(words[0]) != "port") return refuse("expected \"port N\" first");
  const std::string& number = words[1];
  // Exactly one character is accepted, so "04" and "10" are refused as well as "0" and "5".
  if (number.size() != 1 || number[0] < '1' || number[0] > '4') {
    return refuse("the port must be 1 to 4, not \"" + number + "\"");
  }
  DszCommand cmd;
  // The range check above makes this plain digit arithmetic: '3' - '0' is 3.
  cmd.port = number[0] - '0';

  // Kept in lower case for the table, takeOption and later messages; the refusal of an unknown
  // verb quotes the word as typed.
  const std::string verb = lower(words[2]);
  const auto row =
      std::find_if(kVerbs.begin(), kVerbs.end(), [&](const VerbRow& r) { return verb == r.word; });
  if (row == kVerbs.end()) return refuse("unknown transfer \"" + words[2] + "\"");
  cmd.direction = row->direction;
  cmd.protocol = row->protocol;

  std::size_t i = 3;
  // Options end at the first word that is empty or lacks a leading "-". In "port 1 sz a.txt -m"
  // the loop stops at once, and "-m" is a file name like "a.txt".
  for (; i < words.size() && !words[i].empty() && words[i][0] == '-'; ++i) {
    // takeOption would accept the same option twice, so a repeat is caught here by the flag its
    // first use set.
    const bool repeated = (lower(words[i]) == "-m" && cmd.mobyTurbo) ||
                          (lower(words[i]) == "-r" && cmd.resume) ||
                          (lower(words[i]) == "-g" && cmd.ymodemG);
    if (repeated || !takeOption(cmd, verb, lower(words[i]))) {
      return refuse("option \"" + words[i] + "\" is not taken by " + verb);
    }
  }
  // Empty when the options used up the words, as i then equals words.size().
  const std::vector<std::string> rest(words.begin() + static_cast<std::ptrdiff_t>(i), words.end());
  if (cmd.direction == Direction::send) {
    cmd.files = rest;
  } else if (rest.size() == 1) {
    // With no word left, directory stays unset, which tells a receive without a directory from one
    // that names it.
    cmd.directory = rest[0];
  } else if (rest.size() > 1) {
    return refuse(verb + " takes one receive directory at most");
  }
  return ParseResult{cmd, "", std::nullopt};
}

std::string dszUsage() {
  // The adjacent literals join into one string, so each line needs its own "\n".
  return "usage: dsz port N sz [-m] FILE... | @LIST...\n"
         "       dsz port N sb FILE... | @LIST...\n"
         "       dsz port N rz [-m | -r] [DIRECTORY]\n"
         "       dsz port N rb [-g] [DIRECTORY]\n"
         "       dsz --help | --version\n"
         "N is the serial port 1 to 4 (RELAYMATE_COMN, otherwise /dev/ttyS(N-1)); a\n"
         "LIST file names one DOS path per line.\n";
}

std::string dszHelp() {
  // Starts from dszUsage, so a change to the usage lines shows in both texts.
  return dszUsage() +
         "\n"
         "Relaymate's driver for its Zmodem, MobyTurbo and Ymodem-G keys. It runs\n"
         "lrzsz's programs over the serial device of port N (or the line on its\n"
         "standard input and output) and shows the transfer in its window, on the\n"
         "terminal. Names are DOS paths, turned into host files through Relaymate's\n"
         "drive map and short aliases. Keywords and options match in either case.\n"
         "\n"
         "  sz     send with Zmodem; -m MobyTurbo, sent as standard Zmodem\n"
         "  sb     send with Ymodem batch, in 1 KiB blocks\n"
         "  rz     receive with Zmodem; -m MobyTurbo, received as standard Zmodem;\n"
         "         -r Zmodem recovery: a partly received file is resumed from its length\n"
         "  rb     receive with Ymodem batch; -g Ymodem-G, received as Ymodem\n"
         "A receive lands in DIRECTORY (made when missing), else in the current\n"
         "directory; nothing is overwritten: a name in the way keeps the new file as\n"
         "NAME.0, NAME.1, ... Ctrl+C cancels a transfer. When it is over, one result\n"
         "line per file stays.\n"
         "\n"
         "Environment:\n"
         "  RELAYMATE_COMn         serial device of port n, 1 to 4 (/dev/ttyS0 to 3)\n"
         "  RELAYMATE_DRIVES       drive letters for host folders, e.g. \"D=/mnt/usb\"\n"
         "                         (C: is / unless mapped)\n"
         "  DSZLOG                 file to which a line per file transferred is appended\n"
         "  RELAYMATE_DSZ_SILENCE  seconds a far end that began may be silent (60)\n"
         "  RELAYMATE_DSZ_WAIT     seconds a receive waits for a far end to begin (300)\n"
         "  RELAYMATE_LOCK_DIR     folder of the line's UUCP lock (/run/lock, /var/lock)\n"
         "  RELAYMATE_LINE         \"stdio\": the line is on standard input and output\n"
         "\n"
         "Exit status:\n"
         "  0        every file completed, or a receive was offered none\n"
         "  1        nothing was transferred: a name, list file, receive directory,\n"
         "           device or lrzsz program could not be used\n"
         "  2        a command line dsz does not take\n"
         "  3        the transfer ran and not every file completed\n"
         "  128 + N  cancelled by signal N before every file completed (130: Ctrl+C)\n"
         "See dsz(1).\n";
}

}  // namespace dsz
