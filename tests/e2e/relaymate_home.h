// SPDX-License-Identifier: MIT
#pragma once
// A throw-away Relaymate installation for end-to-end runs of the real binary: a home folder
// mapped as drive C: (C:\RM with param.dat, C:\DL, C:\UP, C:\DZ, C:\WORK), recording drivers
// on Relaymate's own search path, and a real pseudo-terminal set to a line speed that
// Relaymate reads as port 2's serial device.

#include <termios.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "e2e/vterm_session.h"
#include "support/record_reader.h"

namespace rm::e2e {

// The six driver programs Relaymate runs.
inline const std::vector<std::string> kAllDrivers = {"jmodem",  "superk", "lynx",
                                                     "bimodem", "dsz",    "puma"};

// What a home is made with.
struct HomeOptions {
  std::vector<std::string> paramLines;  // param.dat, one item a line; empty = no param.dat
  std::vector<std::string> drivers = kAllDrivers;  // recording drivers on RELAYMATE_PATH
  speed_t portSpeed = B2400;                       // line speed of port 2's device
};

// param.dat items for port 2, home C:\RM, download C:\DL, fixed upload C:\UP, DSZ download
// C:\DZ, DSZ work directory C:\WORK; `dszDirect` is the seventh item ("YES" or "NO").
std::vector<std::string> standardParam(const std::string& dszDirect = "YES");

// The home, made on construction and removed on destruction.
class RelaymateHome {
 public:
  explicit RelaymateHome(const HomeOptions& options);
  ~RelaymateHome();
  RelaymateHome(const RelaymateHome&) = delete;
  RelaymateHome& operator=(const RelaymateHome&) = delete;

  // The host path of a file or folder given relative to the home folder (drive C:'s root).
  std::string hostPath(std::string_view relative) const;
  // Writes a file under the home folder with the given bytes and permission bits.
  void writeFile(std::string_view relative, std::string_view bytes, unsigned mode = 0644) const;
  // The whole content of a file under the home folder, or "" when it is missing.
  std::string readFile(std::string_view relative) const;
  // The names in a folder under the home folder, sorted.
  std::vector<std::string> listFolder(std::string_view relative) const;
  // True when a file of this name (any letter case) exists anywhere under the home folder.
  bool existsAnywhere(std::string_view name) const;

  // Options for a session of Relaymate started in C:\RM, with `extraEnv` added.
  VtermSession::Options session(std::vector<std::pair<std::string, std::string>> extraEnv = {},
                                std::vector<std::string> args = {}) const;

  // Port 2's serial device, the line (the test holds its master side).
  const std::string& lineName() const { return ptyName_; }
  // What has been sent down the line so far (read from its master side).
  std::string lineOutput() const;
  // The line's modes as they are now.
  termios lineModes() const;

  // The records the drivers have left so far.
  std::vector<test::DriverRecord> records() const;
  // The home directory's list file as the last driver started found it ("" when absent).
  std::string listSnapshot() const { return readFile("snapshot.lst"); }
  // What the last driver started saw of the list file among Relaymate's open files.
  std::string listHeldOpen() const { return readFile("snapshot.open"); }

 private:
  void writeDriver(const std::string& name) const;

  std::string root_;
  int ptyMaster_ = -1;
  int ptySlave_ = -1;
  std::string ptyName_;
};

// Waits until the drivers have left `count` records; true when they have.
bool waitForRecords(VtermSession& session, const RelaymateHome& home, std::size_t count = 1,
                    int timeoutMs = 5000);

// Waits until `text` shows anywhere on the screen (rows joined by line feeds).
bool waitForScreen(VtermSession& session, std::string_view text, int timeoutMs = 5000);

// Waits until the main menu is drawn.
bool waitForMainMenu(VtermSession& session);

// Waits for the program's end; true when it exited normally with `code`.
bool exitsWith(VtermSession& session, int code, int timeoutMs = 5000);

// In the file chooser: marks the first two entries (Space, Down, Space) and ends with Esc,
// each step waited for on the screen; true when every step showed.
bool chooseFirstTwo(VtermSession& session);

// The UTF-8 text of `length` cells from (row, col).
std::string textAt(const VtermSession& session, int row, int col, int length);

// The number of cells a UTF-8 text takes (one a character).
int cellsOf(std::string_view utf8);

// The number of check marks (character 251) on the screen.
int checkMarks(const VtermSession& session);

}  // namespace rm::e2e
