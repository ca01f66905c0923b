// SPDX-License-Identifier: MIT
// driver_stand_in: the demo's stand-in for the drivers Relaymate does not ship (jmodem,
// superk, lynx, bimodem, puma). The demo puts it on its search path under each of those
// names; it moves no data. It says what it is, shows the exact command line Relaymate built
// (from CMDLINE) and the lines of each "@" list file on it, waits for a key and ends with
// status 0, as a driver does after a transfer. Nothing of it is installed.

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "dsz/display_text.h"
#include "host/disk/disk.h"

namespace {

// Text from outside (the command line, a list file's lines) as visible glyphs: nothing in it
// reaches the terminal as a control sequence.
std::string shown(const std::string& bytes) { return dsz::glyphText(dsz::displayText(bytes)); }

// The name the stand-in was started by ("lynx"), from the last part of argv[0].
std::string driverName(const char* argv0) {
  const std::string path = argv0 != nullptr ? argv0 : "driver";
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The command line as Relaymate built it: CMDLINE, else the arguments joined by blanks.
std::string commandLine(int argc, char** argv) {
  if (const char* line = std::getenv("CMDLINE")) return line;
  std::string line = driverName(argv[0]);
  for (int i = 1; i < argc; ++i) line += std::string(" ") + argv[i];
  return line;
}

// The blank-separated words of a command line.
std::vector<std::string> wordsOf(const std::string& line) {
  std::vector<std::string> words;
  std::string word;
  for (char c : line + " ") {
    if (c == ' ' || c == '\t') {
      if (!word.empty()) words.push_back(word);
      word.clear();
    } else {
      word += c;
    }
  }
  return words;
}

// The host working directory, "/" when it cannot be read.
std::string workingDirectory() {
  std::vector<char> buffer(4096);
  if (::getcwd(buffer.data(), buffer.size()) == nullptr) return "/";
  return buffer.data();
}

// Shows the lines of the list file a "@" word names, found as a driver finds it: a DOS path
// through Relaymate's drive map, relative to the current directory.
void showListFile(const rm::PosixDisk& disk, const std::string& dosName) {
  const rm::PosixDisk::Resolved r = disk.resolve(dosName);
  std::ifstream list(r.hostPath, std::ios::binary);
  if (!r.status.ok() || !r.exists || !list) {
    std::cout << "  List file " << shown(dosName) << ": cannot be read.\n";
    return;
  }
  std::vector<std::string> lines;
  for (std::string line; std::getline(list, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  std::cout << "  List file " << shown(dosName) << ", " << lines.size()
            << (lines.size() == 1 ? " line:" : " lines:") << "\n";
  for (const std::string& line : lines) std::cout << "    " << shown(line) << "\n";
}

termios savedModes{};
bool modesSaved = false;

// Gives the terminal its modes back and ends by the signal, as the stand-in would have.
void endBySignal(int signo) {
  if (modesSaved) ::tcsetattr(STDIN_FILENO, TCSANOW, &savedModes);
  ::signal(signo, SIG_DFL);
  ::raise(signo);
}

// Takes keys one at a time, unechoed, Ctrl+C among them; false when standard input is no
// terminal. Set before the prompt is shown, so that no key typed after it is lost.
bool takeKeys() {
  if (::tcgetattr(STDIN_FILENO, &savedModes) != 0) return false;
  modesSaved = true;
  for (int signo : {SIGTERM, SIGHUP}) ::signal(signo, endBySignal);
  termios raw = savedModes;
  raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  return ::tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0;
}

// Waits for a key (the bytes of one come in one read), then gives the terminal its modes back.
void waitForKey() {
  char key[64];
  [[maybe_unused]] const auto n = ::read(STDIN_FILENO, key, sizeof key);
  ::tcsetattr(STDIN_FILENO, TCSANOW, &savedModes);
}

}  // namespace

// Shows what Relaymate asked of the driver, waits for a key and ends with status 0.
int main(int argc, char** argv) {
  const std::string name = driverName(argv[0]);
  const std::string line = commandLine(argc, argv);
  const char* drives = std::getenv("RELAYMATE_DRIVES");
  rm::PosixDisk disk;
  disk.configure(drives != nullptr ? drives : "", workingDirectory());

  std::cout << "\n"
            << "  Relaymate demo: the demo's stand-in for the " << shown(name) << " driver.\n"
            << "  The demo has no real " << shown(name)
            << "; this stand-in sends and receives nothing.\n"
            << "  It shows the command line Relaymate built for the driver:\n"
            << "\n"
            << "    " << shown(line) << "\n"
            << "\n";
  for (const std::string& word : wordsOf(line)) {
    if (word.size() > 1 && word[0] == '@') showListFile(disk, word.substr(1));
  }
  const bool keys = takeKeys();
  std::cout << "\n"
            << "  Press any key to end the stand-in (status 0, as a driver after a transfer).\n"
            << std::flush;
  if (keys) waitForKey();
  std::cout << "  The stand-in has ended.\n" << std::flush;
  return 0;
}
