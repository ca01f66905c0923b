// SPDX-License-Identifier: MIT
// Every command of the EXAMPLES sections of relaymate(1) and dsz(1), read from the pages as
// the build renders them, run as written: the user /home/me is a fresh home folder here, the
// serial devices the examples name are a line with a peer that answers with lrzsz, and
// Relaymate's main menu is left with Esc, as a user would.

#include <sys/wait.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "e2e/temp_folder.h"
#include "e2e/vterm_session.h"

namespace rm::tools {
namespace {

namespace fs = std::filesystem;

const std::string kBuild = RELAYMATE_BUILD_DIR;

// The text a program writes to its standard output.
std::string outputOf(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  ::pclose(pipe);
  return out;
}

// The commands of a page's EXAMPLES section: its lines that begin with "$ ", each joined with
// the lines a trailing backslash continues it into.
std::vector<std::string> exampleCommands(const std::string& page) {
  const std::string text = outputOf("groff -man -Tascii -P-cbou " + page + " 2>/dev/null");
  std::vector<std::string> commands;
  bool inExamples = false, continued = false;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = std::min(text.find('\n', at), text.size());
    std::string line = text.substr(at, end - at);
    at = end + 1;
    if (!line.empty() && line[0] != ' ') inExamples = line == "EXAMPLES";
    if (!inExamples) continue;
    line.erase(0, line.find_first_not_of(' '));
    if (continued) {
      commands.back() += " " + line;
    } else if (line.rfind("$ ", 0) == 0) {
      commands.push_back(line.substr(2));
    } else {
      continue;
    }
    continued = !commands.back().empty() && commands.back().back() == '\\';
    if (continued) commands.back().erase(commands.back().find_last_not_of(" \\") + 1);
  }
  return commands;
}

// Replaces every `from` in `text` by `to`.
void replaceAll(std::string& text, const std::string& from, const std::string& to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// The user's home of the examples, /home/me: a fresh folder holding bbs/ with its folders and
// files to send, and a serial line whose far end is line_peer, which receives what is sent
// into received/ and offers offer/'s files.
class ExampleHome {
 public:
  ExampleHome() {
    for (const char* dir : {"bbs/dl", "bbs/up", "bbs/dz", "bbs/work", "drivers", "offer"}) {
      fs::create_directories(root_ / dir);
    }
    write("bbs/report.txt", "The report.\n");
    write("bbs/notes.txt", "Some notes.\n");
    write("bbs/relmat.lst", dos("/bbs/report.txt") + " \r\n" + dos("/bbs/notes.txt") + " \r\n");
    write("offer/welcome.txt", "Offered by the peer.\n");
    write("offer/data.bin", std::string(3000, '\x5a'));
  }

  // Starts the peer on the line, and waits until the line is there.
  bool startPeer() {
    e2e::VtermSession::Options o;
    o.binary = kBuild + "/tools/line_peer";
    o.args = {"serve",
              "--speed",
              "115200",
              line_,
              (root_ / "offer").string(),
              (root_ / "received").string()};
    peerSession_ = std::make_unique<e2e::VtermSession>(o);
    return peerSession_->waitFor([&](const e2e::VtermSession&) { return fs::exists(line_); });
  }

  // The example as it runs here: the home, its DOS path and the serial device put in.
  std::string localised(std::string command) const {
    replaceAll(command, "\\home\\me", dos("").substr(2));
    replaceAll(command, "/home/me", root_.string());
    replaceAll(command, "/dev/ttyUSB0", line_);
    return command;
  }

  // Runs a command through the shell in bbs/, in an 80 x 25 terminal, leaving Relaymate's main
  // menu with Esc when it shows; its wait status, -1 when it did not end.
  int run(const std::string& command, std::string& screen) const {
    e2e::VtermSession::Options o;
    o.binary = "/bin/sh";
    o.args = {"-c", command};
    o.cwd = (root_ / "bbs").string();
    o.env = {{"HOME", root_.string()},
             {"PATH", kBuild + ":" + kBuild + "/lib/relaymate/drivers:/usr/bin:/bin"},
             {"RELAYMATE_DRIVES", ""},
             {"RELAYMATE_COM1", line_},
             {"RELAYMATE_COM2", line_}};
    e2e::VtermSession s(o);
    if (s.waitForText(24, "Press the indicated key for the desired transfer type.", 30000)) {
      s.send("\x1b");
    }
    const auto status = s.waitExit(60000);
    screen = s.screenText();
    return status ? *status : -1;
  }

  std::vector<std::string> names(const std::string& folder) const {
    return e2e::namesIn(root_ / folder);
  }
  std::string read(const std::string& file) const {
    std::ifstream in(root_ / file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

 private:
  // The DOS path of a path under the home: drive C: is the root.
  std::string dos(const std::string& relative) const {
    std::string path = "C:" + root_.string() + relative;
    replaceAll(path, "/", "\\");
    return path;
  }
  void write(const std::string& file, const std::string& bytes) const {
    std::ofstream(root_ / file, std::ios::binary) << bytes;
  }

  e2e::TempFolder folder_{"relaymate-man"};
  const fs::path& root_ = folder_.path();
  std::string line_ = (root_ / "line").string();
  std::unique_ptr<e2e::VtermSession> peerSession_;  // ended before the folder is removed
};

// Runs every example of a page in order; each ends with status 0.
void runExamples(ExampleHome& home, const std::string& page, std::size_t atLeast) {
  const auto commands = exampleCommands(kBuild + "/man/" + page);
  ASSERT_GE(commands.size(), atLeast) << page;
  for (const std::string& command : commands) {
    SCOPED_TRACE(command);
    std::string screen;
    const int status = home.run(home.localised(command), screen);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << screen;
  }
}

TEST(ManPageExamples, RelaymatesRunAsWritten) {
  ExampleHome home;
  ASSERT_TRUE(home.startPeer());
  runExamples(home, "relaymate.1", 7);
  EXPECT_EQ(home.read("bbs/param.dat").find("2\r\nC:\\"), 0u) << "the printf example wrote it";
}

TEST(ManPageExamples, DszsRunAsWritten) {
  ExampleHome home;
  ASSERT_TRUE(home.startPeer());
  runExamples(home, "dsz.1", 7);
  const auto received = home.names("received");
  for (const char* sent : {"notes.txt", "report.txt"}) {
    EXPECT_NE(std::find(received.begin(), received.end(), sent), received.end()) << sent;
  }
  // The recovery resumes only what a receive left incomplete: the files the first receive
  // completed are received afresh beside them.
  EXPECT_EQ(home.names("bbs/dl"),
            (std::vector<std::string>{"data.bin", "data.bin.0", "welcome.txt", "welcome.txt.0"}));
  EXPECT_NE(home.read("bbs/dsz.log").find(" bps "), std::string::npos) << "the log was written";
}

}  // namespace
}  // namespace rm::tools
