// SPDX-License-Identifier: MIT
#include "e2e/relaymate_home.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "host/base/cp437.h"

namespace rm::e2e {

namespace {

namespace fs = std::filesystem;

// The folders of a home, as drive C: sees them.
constexpr const char* kFolders[] = {
    "RM",    // home directory: param.dat, the list file, dsz.com for work-directory runs
    "DL",    // download directory
    "UP",    // fixed upload directory
    "DZ",    // DSZ download directory
    "WORK",  // DSZ work directory
    "BIN",   // Relaymate's search path: the recording drivers
};

// ASCII lower case, for comparing names as the DOS disk does.
std::string lowered(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return out;
}

}  // namespace

// The eight items of a home whose directories are all set.
std::vector<std::string> standardParam(const std::string& dszDirect) {
  return {"2", "C:\\RM", "C:\\DL", "YES", "C:\\UP", "C:\\DZ", dszDirect, "C:\\WORK"};
}

// Makes the folders, param.dat, the drivers and the serial device.
RelaymateHome::RelaymateHome(const HomeOptions& options) {
  std::string templ = (fs::temp_directory_path() / "rme2e-XXXXXX").string();
  if (::mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  root_ = templ;
  for (const char* folder : kFolders) fs::create_directory(hostPath(folder));
  if (!options.paramLines.empty()) {
    std::string param;
    for (const auto& line : options.paramLines) param += line + "\r\n";
    writeFile("RM/param.dat", param);
  }
  for (const auto& name : options.drivers) writeDriver(name);

  // Port 2's serial device: a pseudo-terminal whose speed is set as a modem line's would be.
  if (::openpty(&ptyMaster_, &ptySlave_, nullptr, nullptr, nullptr) != 0)
    throw std::runtime_error("openpty failed");
  // Programs the tests start hold neither side: a holder of the master side would pass for
  // the line's far end.
  ::fcntl(ptyMaster_, F_SETFD, FD_CLOEXEC);
  ::fcntl(ptySlave_, F_SETFD, FD_CLOEXEC);
  ptyName_ = ::ttyname(ptySlave_);
  termios t{};
  ::tcgetattr(ptySlave_, &t);
  ::cfsetospeed(&t, options.portSpeed);
  ::cfsetispeed(&t, options.portSpeed);
  if (::tcsetattr(ptySlave_, TCSANOW, &t) != 0) throw std::runtime_error("tcsetattr failed");
}

// Closes the serial device and removes the whole home.
RelaymateHome::~RelaymateHome() {
  if (ptySlave_ >= 0) ::close(ptySlave_);
  if (ptyMaster_ >= 0) ::close(ptyMaster_);
  std::error_code ec;
  fs::remove_all(root_, ec);
}

// A driver is a small script that keeps what the driver finds of the home directory's list
// file (its bytes, and whether Relaymate still has it open) and then becomes the recording
// driver, which records its arguments, CMDLINE and working directory.
void RelaymateHome::writeDriver(const std::string& name) const {
  const std::string listGlob = "[Rr][Ee][Ll][Mm][Aa][Tt].[Ll][Ss][Tt]";
  std::string script = "#!/bin/sh\n";
  script += "for f in '" + hostPath("RM") + "'/" + listGlob + "; do\n";
  script += "  [ -f \"$f\" ] && cat \"$f\" > '" + hostPath("snapshot.lst") + "'\n";
  script += "done\n";
  script += "for fd in /proc/$PPID/fd/*; do\n";
  script += "  case \"$(readlink \"$fd\")\" in *" + listGlob + ") echo \"$fd\" >> '" +
            hostPath("snapshot.open") + "';; esac\n";
  script += "done\n";
  script += "exec '" + std::string(RELAYMATE_TEST_SUPPORT_DIR) + "/record_driver' \"$@\"\n";
  writeFile("BIN/" + name, script, 0755);
}

// The home folder's path with the relative part behind it.
std::string RelaymateHome::hostPath(std::string_view relative) const {
  return root_ + "/" + std::string(relative);
}

// Writes the bytes, making the folders on the way.
void RelaymateHome::writeFile(std::string_view relative, std::string_view bytes,
                              unsigned mode) const {
  const std::string path = hostPath(relative);
  fs::create_directories(fs::path(path).parent_path());
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path);
  }
  ::chmod(path.c_str(), mode);
}

// Reads a whole file as bytes.
std::string RelaymateHome::readFile(std::string_view relative) const {
  std::ifstream in(hostPath(relative), std::ios::binary);
  if (!in) return "";
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Lists a folder's names in byte order.
std::vector<std::string> RelaymateHome::listFolder(std::string_view relative) const {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(hostPath(relative)))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Walks the whole home for a name, ignoring letter case.
bool RelaymateHome::existsAnywhere(std::string_view name) const {
  const std::string wanted = lowered(name);
  for (const auto& entry : fs::recursive_directory_iterator(root_)) {
    if (lowered(entry.path().filename().string()) == wanted) return true;
  }
  return false;
}

// Starts in C:\RM with the drive, the search path, the serial device and the record file set.
VtermSession::Options RelaymateHome::session(
    std::vector<std::pair<std::string, std::string>> extraEnv,
    std::vector<std::string> args) const {
  VtermSession::Options o;
  o.binary = RELAYMATE_BINARY;
  o.args = std::move(args);
  o.cwd = hostPath("RM");
  o.env = {
      {"RELAYMATE_DRIVES", "C=" + root_},
      {"RELAYMATE_PATH", hostPath("BIN")},
      {"RELAYMATE_COM2", ptyName_},
      {"RECORD_FILE", hostPath("record.txt")},
  };
  o.env.insert(o.env.end(), extraEnv.begin(), extraEnv.end());
  return o;
}

// Reads what is waiting on the master side without waiting for more.
std::string RelaymateHome::lineOutput() const {
  std::string out;
  char buf[4096];
  for (;;) {
    pollfd p{ptyMaster_, POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0 || !(p.revents & POLLIN)) break;
    const ssize_t n = ::read(ptyMaster_, buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

// The slave's modes, read through the master side as Linux allows.
termios RelaymateHome::lineModes() const {
  termios t{};
  ::tcgetattr(ptyMaster_, &t);
  return t;
}

// Parses the record file the drivers append to.
std::vector<test::DriverRecord> RelaymateHome::records() const {
  return test::readDriverRecords(hostPath("record.txt"));
}

// Polls the record file while reading the screen.
bool waitForRecords(VtermSession& session, const RelaymateHome& home, std::size_t count,
                    int timeoutMs) {
  return session.waitFor([&](const VtermSession&) { return home.records().size() >= count; },
                         timeoutMs);
}

// Searches the whole screen's text on every look.
bool waitForScreen(VtermSession& session, std::string_view text, int timeoutMs) {
  return session.waitFor(
      [&](const VtermSession& v) { return v.screenText().find(text) != std::string::npos; },
      timeoutMs);
}

// The main menu's bottom hint is the last thing it draws.
bool waitForMainMenu(VtermSession& session) {
  return session.waitForText(24, "Press the indicated key for the desired transfer type.");
}

// Waits for the end and looks at the exit code.
bool exitsWith(VtermSession& session, int code, int timeoutMs) {
  const auto status = session.waitExit(timeoutMs);
  return status && WIFEXITED(*status) && WEXITSTATUS(*status) == code;
}

// Counts the check-mark glyphs on every row.
int checkMarks(const VtermSession& session) {
  std::string mark;
  cp437::appendGlyph(mark, 251);
  int n = 0;
  for (int row = 1; row <= 25; ++row) {
    const std::string text = session.rowText(row);
    for (auto at = text.find(mark); at != std::string::npos; at = text.find(mark, at + 1)) ++n;
  }
  return n;
}

// Marks the first two entries and ends the choice, waiting for each step on the screen.
bool chooseFirstTwo(VtermSession& session) {
  if (!waitForScreen(session, "Choose up to")) return false;
  session.send(" ");
  if (!session.waitFor([](const VtermSession& s) { return checkMarks(s) == 1; })) return false;
  session.send("\x1b[B ");
  if (!session.waitFor([](const VtermSession& s) { return checkMarks(s) == 2; })) return false;
  session.send("\x1b");
  return session.waitFor([](const VtermSession& s) { return checkMarks(s) == 0; });
}

// Reads cells as UTF-8.
std::string textAt(const VtermSession& session, int row, int col, int length) {
  std::string out;
  for (int c = col; c < col + length; ++c) cp437::appendUtf8(out, session.cell(row, c).ch);
  return out;
}

// Counts the characters that do not continue a UTF-8 sequence.
int cellsOf(std::string_view utf8) {
  int n = 0;
  for (char c : utf8) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
  return n;
}

}  // namespace rm::e2e
