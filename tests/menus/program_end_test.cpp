// SPDX-License-Identifier: MIT
// The ends of the program after a driver: a driver that is missing or fails stays visible
// with a line saying what happened and sets the exit code; one that ends well ends as always.
// And the fatal path's lines, each on a row of its own.

#include "menus/program_end.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "support/session.h"

namespace rm::test {
namespace {

// One protocol key and what it takes to reach its driver.
struct KeyCase {
  const char* menu;  // the main-menu key
  const char* key;
  const char* driver;
  std::vector<std::string> then;  // the keys after it: a file name, the chooser's marks
  int bells;
};

const std::vector<std::string> kFileName = {"X", "\r"};
const std::vector<std::string> kChoose = {" ", "\x1b"};
const std::vector<std::string> kBimodem = {"C", ":", "\\", "U", "P", "\r", " ", "\x1b"};

const KeyCase kKeys[] = {
    {"s", "1", "jmodem", kFileName, 0}, {"s", "a", "jmodem", kFileName, 0},
    {"s", "2", "superk", kFileName, 3}, {"s", "b", "superk", kFileName, 3},
    {"s", "3", "superk", kFileName, 3}, {"s", "c", "superk", kFileName, 3},
    {"b", "0", "lynx", {}, 3},          {"b", "a", "lynx", kChoose, 3},
    {"b", "1", "bimodem", {}, 3},       {"b", "b", "bimodem", kBimodem, 3},
    {"b", "2", "superk", {}, 3},        {"b", "c", "superk", kChoose, 3},
    {"b", "3", "superk", {}, 3},        {"b", "d", "superk", kChoose, 3},
    {"b", "4", "dsz", {}, 3},           {"b", "e", "dsz", kChoose, 3},
    {"b", "5", "dsz", {}, 3},           {"b", "f", "dsz", kChoose, 3},
    {"b", "6", "puma", {}, 3},          {"b", "g", "puma", kChoose, 3},
    {"b", "7", "dsz", {}, 3},           {"b", "h", "dsz", kChoose, 3},
    {"b", "8", "superk", {}, 3},        {"b", "i", "superk", kChoose, 3},
    {"f", "l", "lynx", {}, 3},          {"f", "z", "dsz", {}, 3},
};

// A session on the standard home with two files to send; the drivers as the test leaves them.
struct EndSession : Session {
  EndSession() {
    host.writeFile("UP/a.zip", "a");
    host.writeFile("UP/b.txt", "b");
  }
  void press(const KeyCase& c) {
    host.typeKeys({c.menu, c.key});
    host.typeKeys(c.then);
  }
  // No driver is installed at all.
  void removeDrivers() {
    for (const auto& name : kDriverNames) std::remove((host.root() + "/BIN/" + name).c_str());
  }
};

TEST(ProgramEnd, EveryKeyWithoutItsDriverSaysSoAndEndsWith127) {
  for (const auto& c : kKeys) {
    EndSession s;
    s.removeDrivers();
    s.press(c);
    const auto end = s.run();
    const std::string where = std::string(c.menu) + " " + c.key;
    EXPECT_EQ(end.exitCode, 127) << where;
    const std::string line =
        std::string("Bad command or file name: ") + c.driver +
        " (looked in the current folder and in RELAYMATE_PATH=" + s.host.root() + "/BIN)";
    const int row = s.rowStarting(line.substr(0, 80));
    EXPECT_NE(row, 0) << where;
    EXPECT_EQ(s.host.commandLines.size(), 1u) << where << ": no cls";
    EXPECT_EQ(s.host.bells, c.bells) << where;
    EXPECT_EQ(s.host.console.attr(), 0x07) << where;
  }
}

TEST(ProgramEnd, AFailedDriverStaysVisibleAndGivesItsEnd) {
  struct Case {
    CommandEnd end;
    const char* line;
    int exitCode;
  };
  CommandEnd segv;
  segv.kind = CommandEnd::Kind::signalled;
  segv.status = SIGSEGV;
  segv.signalName = "SIGSEGV";
  const Case cases[] = {
      {CommandEnd::exitedWith(3), "superk ended with status 3", 3},
      {segv, "superk ended by signal 11 (SIGSEGV)", 139},
  };
  for (const auto& c : cases) {
    for (const bool beeps : {true, false}) {
      EndSession s;
      s.host.programEnd = c.end;
      s.press(beeps ? kKeys[2] : kKeys[0]);
      const std::string line = beeps ? c.line : std::string("jmodem") + (c.line + 6);
      EXPECT_EQ(s.run().exitCode, c.exitCode) << line;
      EXPECT_NE(s.rowStarting(line), 0) << line;
      EXPECT_EQ(s.host.commandLines.size(), 1u) << line << ": no cls";
      EXPECT_EQ(s.host.bells, beeps ? 3 : 0) << line;
      EXPECT_EQ(s.host.events.back(), beeps ? "bell" : "cmd:" + s.host.commandLines[0]) << line;
      EXPECT_EQ(s.host.console.attr(), 0x07) << line;
    }
  }
}

TEST(ProgramEnd, WithKeysFromATerminalAFailureWaitsForAKeyFirst) {
  // A terminal program that ran Relaymate repaints at once when it ends: missing and failed
  // drivers alike wait for a key below what they left.
  for (const bool missing : {true, false}) {
    for (const bool keyGiven : {false, true}) {
      EndSession s;
      s.host.terminalKeys = true;
      if (missing) s.removeDrivers();
      s.host.programEnd = CommandEnd::exitedWith(3);
      s.press(kKeys[2]);
      if (keyGiven) s.host.type("x");
      const auto end = s.run();
      const std::string where =
          std::string(missing ? "missing" : "failed") + (keyGiven ? ", a key" : ", no key");
      EXPECT_EQ(end.stalled, !keyGiven) << where;
      if (keyGiven) {
        EXPECT_EQ(end.exitCode, missing ? 127 : 3) << where;
      }
      const int line = s.rowStarting(missing ? "Bad command or file name" : "superk ended with");
      ASSERT_NE(line, 0) << where;
      EXPECT_GT(s.rowStarting("Hit any key to return to system"), line) << where;
      EXPECT_EQ(s.host.bells, 3) << where;
    }
  }
}

TEST(ProgramEnd, ADriverEndingWellEndsAsAlways) {
  EndSession s;
  s.press(kKeys[2]);
  EXPECT_EQ(s.run().exitCode, 0);
  EXPECT_EQ(s.host.commandLines.back(), "cls");
  EXPECT_EQ(s.row(1), std::string(80, ' '));
}

TEST(ProgramEnd, TheSearchPathIsShownInTheCodePage) {
  EndSession s;
  s.removeDrivers();
  s.host.searchPath = {"/opt/caf\xC3\xA9", "/x\ny"};
  s.press(kKeys[6]);
  EXPECT_EQ(s.run().exitCode, 127);
  const std::string line =
      "Bad command or file name: lynx (looked in the current folder and in "
      "RELAYMATE_PATH=/opt/caf\x82:/x?y)";
  const int row = s.rowStarting(line.substr(0, 80));
  ASSERT_NE(row, 0);
  EXPECT_EQ((s.row(row) + s.row(row + 1)).substr(0, line.size()), line);
}

TEST(ProgramEnd, TheFatalLinesEachClearTheirRowFirst) {
  SimHost host;
  host.console.color(15, 1);
  for (int row = 1; row <= 25; ++row) {
    host.console.locate(row, 1);
    host.console.print(std::string(80, 'x'));
  }
  host.console.locate(20, 1);
  host.typeKeys({"k"});
  showFatalError(host, "File not found");
  EXPECT_EQ(rowText(host.grid, 19), std::string(80, 'x'));
  EXPECT_EQ(rowText(host.grid, 20), "File not found" + std::string(66, ' '));
  EXPECT_EQ(rowText(host.grid, 21), "Hit any key to return to system" + std::string(49, ' '));
  EXPECT_EQ(rowText(host.grid, 22), std::string(80, 'x'));
  std::string greyOnBlack;
  for (int col = 1; col <= 80; ++col) greyOnBlack += "07";
  EXPECT_EQ(rowAttrs(host.grid, 20), greyOnBlack);
  EXPECT_EQ(rowAttrs(host.grid, 21), greyOnBlack);
  // From the middle of a row: the message goes onto the next row, also cleared.
  host.console.locate(10, 40);
  host.typeKeys({"k"});
  showFatalError(host, "Path not found");
  EXPECT_EQ(rowText(host.grid, 10).substr(0, 39), std::string(39, 'x'));
  EXPECT_EQ(rowText(host.grid, 11), "Path not found" + std::string(66, ' '));
  EXPECT_EQ(rowText(host.grid, 12), "Hit any key to return to system" + std::string(49, ' '));
}

// A host whose terminal still shows what a driver left: the lines for below it, apart from the
// grid.
struct DriverScreenHost : SimHost {
  std::vector<std::string> below;
  bool showsProgramScreen() const override { return true; }
  void showAfterProgram(const std::string& line) override { below.push_back(line); }
};

TEST(ProgramEnd, RightAfterADriverTheFatalLinesGoBelowItsScreen) {
  DriverScreenHost host;
  host.typeKeys({"", "k"});
  const auto generation = host.grid.generation();
  showFatalError(host, "File not found");
  EXPECT_EQ(host.below,
            (std::vector<std::string>{"File not found", "Hit any key to return to system"}));
  EXPECT_EQ(host.grid.generation(), generation) << "the grid, which would repaint, is untouched";
  EXPECT_EQ(host.console.attr(), 0x07);
  EXPECT_EQ(host.polls, 2) << "then one key";
}

}  // namespace
}  // namespace rm::test
