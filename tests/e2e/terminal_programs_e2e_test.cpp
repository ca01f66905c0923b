// SPDX-License-Identifier: MIT
// Relaymate inside the terminal programs that hold the line, as a user runs it there: picocom's
// --send-cmd and --receive-cmd, and GNU screen's "exec !!.|", each in an 80 x 25 pty read by
// libvterm with the keys sent as typed. The program hands Relaymate the line on its standard
// input and output; Relaymate draws on the terminal, and the real dsz carries a Zmodem upload
// and download to and from real lrzsz on the far end of a socat pty pair. The files arrive
// intact, and the terminal program has its terminal back as it was.

#include <sys/wait.h>
#include <termios.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "e2e/child_process.h"
#include "e2e/far_line.h"
#include "e2e/relaymate_home.h"
#include "e2e/test_files.h"
#include "e2e/vterm_session.h"
#include "host/line_holders.h"

namespace rm::e2e {
namespace {

namespace fs = std::filesystem;

// How long a transfer of the test's files may take on a busy machine (it takes a second).
constexpr int kTransferMs = 90000;

// What goes across: an upload of two files, or a download of one.
struct Transfer {
  const char* name;
  bool upload;
};

const Transfer kTransfers[] = {{"ZmodemUpload", true}, {"ZmodemDownload", false}};

void PrintTo(const Transfer& t, std::ostream* out) { *out << t.name; }

// The files of an upload (in C:\UP) or a download (in the far end's folder).
std::vector<std::pair<std::string, std::string>> filesOf(const Transfer& t) {
  if (t.upload) return {{"a.zip", randomBytes(300000, 41)}, {"b.txt", "the second file\n"}};
  return {{"fetch.bin", randomBytes(500000, 43)}};
}

// The home with the transfer's files, and the far end that answers it.
struct TransferLine {
  explicit TransferLine(const Transfer& t)
      : home({.paramLines = standardParam(), .drivers = {}}), files(filesOf(t)) {
    for (const auto& [name, bytes] : files)
      home.writeFile((t.upload ? "UP/" : "offer/") + name, bytes);
    std::vector<std::string> args;
    if (!t.upload) args.push_back(files[0].first);
    line.emplace(home,
                 t.upload ? std::initializer_list<const char*>{"lrz", "rz"}
                          : std::initializer_list<const char*>{"lsz", "sz"},
                 args, t.upload ? "received" : "offer");
  }
  // The files where the transfer puts them.
  void expectArrived(const Transfer& t) const {
    for (const auto& [name, bytes] : files) {
      EXPECT_TRUE(home.readFile((t.upload ? "received/" : "DZ/") + name) == bytes) << name;
    }
  }

  RelaymateHome home;
  std::vector<std::pair<std::string, std::string>> files;
  std::optional<FarLine> line;
};

// In Relaymate's menus: the batch menu's Zmodem upload of A.ZIP and B.TXT, or its download.
// `done` ends the file list.
void runTransferFromMenus(VtermSession& s, const Transfer& t, const std::string& done = "\x1b") {
  ASSERT_TRUE(waitForMainMenu(s)) << s.screenText();
  s.send("B");
  ASSERT_TRUE(waitForScreen(s, "(4)Zmodem Download")) << s.screenText();
  s.send(t.upload ? "E" : "4");
  if (!t.upload) return;
  ASSERT_TRUE(waitForScreen(s, "Choose up to")) << s.screenText();
  s.send(" ");
  ASSERT_TRUE(s.waitFor([](const VtermSession& v) { return checkMarks(v) == 1; }));
  s.send("\x1b[B ");
  ASSERT_TRUE(s.waitFor([](const VtermSession& v) { return checkMarks(v) == 2; }));
  s.send(done);
}

// ---- picocom ----

class PicocomE2eTest : public ::testing::TestWithParam<Transfer> {};

TEST_P(PicocomE2eTest, RunsRelaymateAsItsSendAndReceiveCommand) {
  const Transfer& t = GetParam();
  const std::string picocom = findTool({"picocom"});
  if (picocom.empty()) GTEST_SKIP() << "picocom is needed (apt-get install picocom)";
  TransferLine setup(t);
  if (!setup.line->ready()) GTEST_SKIP() << "socat and lrzsz are needed";

  VtermSession::Options o = setup.line->session();
  o.binary = picocom;
  o.args = {"--baud",        "9600",           "--send-cmd",      RELAYMATE_BINARY,
            "--receive-cmd", RELAYMATE_BINARY, setup.line->line()};
  VtermSession s(o);
  ASSERT_TRUE(waitForScreen(s, "Terminal ready")) << s.screenText();
  const termios before = s.ttyModes();
  s.send(t.upload ? "\x01\x13" : "\x01\x12");  // Ctrl-A Ctrl-S, Ctrl-A Ctrl-R
  ASSERT_TRUE(waitForScreen(s, "*** file:")) << s.screenText();
  s.send("\r");  // no file names: Relaymate asks for them
  runTransferFromMenus(s, t);
  ASSERT_TRUE(waitForScreen(s, "*** exit status: 0", kTransferMs)) << s.screenText();
  EXPECT_TRUE(setup.line->farEnds(s, 45000)) << s.screenText();
  setup.expectArrived(t);
  const termios back = s.ttyModes();
  EXPECT_EQ(back.c_lflag, before.c_lflag) << "picocom has its terminal back as it set it";
  EXPECT_EQ(back.c_iflag, before.c_iflag);
  EXPECT_EQ(back.c_oflag, before.c_oflag);
  EXPECT_EQ(s.mouseMode(), 0);
  EXPECT_TRUE(s.cursorVisible());

  s.send("\x01\x18");  // Ctrl-A Ctrl-X
  EXPECT_TRUE(exitsWith(s, 0)) << s.screenText();
  EXPECT_TRUE(s.ttyModes().c_lflag & ICANON) << "the terminal is given back";
}

INSTANTIATE_TEST_SUITE_P(Transfers, PicocomE2eTest, ::testing::ValuesIn(kTransfers),
                         [](const ::testing::TestParamInfo<Transfer>& p) {
                           return std::string(p.param.name);
                         });

// ---- GNU screen ----

// The processes for which `match` holds, given the /proc folder of each.
std::vector<pid_t> processesWhere(const std::function<bool(const fs::path&)>& match) {
  std::vector<pid_t> found;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string pid = entry.path().filename().string();
    if (pid.find_first_not_of("0123456789") == std::string::npos && match(entry.path())) {
      found.push_back(static_cast<pid_t>(std::stoi(pid)));
    }
  }
  return found;
}

// The relaymate programs that run in the folder (the test's own home).
std::vector<pid_t> relaymatesIn(const std::string& folder) {
  std::error_code ec;
  const fs::path wanted = fs::canonical(folder, ec);
  return processesWhere([&](const fs::path& proc) {
    std::error_code gone;
    return fs::read_symlink(proc / "exe", gone) == fs::path(RELAYMATE_BINARY) &&
           fs::read_symlink(proc / "cwd", gone) == wanted;
  });
}

// Ends what a failed test leaves of its screen: the server, which outlives its client, and
// a Relaymate still running as its filter.
class ScreenLeftovers {
 public:
  ScreenLeftovers(std::string settings, std::string home)
      : settings_(std::move(settings)), home_(std::move(home)) {}
  ~ScreenLeftovers() {
    std::vector<pid_t> left = relaymatesIn(home_);
    const std::vector<pid_t> servers = processesWhere([&](const fs::path& proc) {
      const auto pid = static_cast<pid_t>(std::stoi(proc.filename().string()));
      return readProcFile(pid, "cmdline").find(settings_) != std::string::npos;
    });
    left.insert(left.end(), servers.begin(), servers.end());
    for (const pid_t pid : left) stopChild(pid);
  }
  ScreenLeftovers(const ScreenLeftovers&) = delete;
  ScreenLeftovers& operator=(const ScreenLeftovers&) = delete;

 private:
  std::string settings_;
  std::string home_;
};

class ScreenE2eTest : public ::testing::TestWithParam<Transfer> {};

TEST_P(ScreenE2eTest, RunsRelaymateAsTheFilterOfItsSerialWindow) {
  const Transfer& t = GetParam();
  const std::string screen = findTool({"screen"});
  if (screen.empty()) GTEST_SKIP() << "GNU screen is needed (apt-get install screen)";
  TransferLine setup(t);
  if (!setup.line->ready()) GTEST_SKIP() << "socat and lrzsz are needed";

  // A screen of the test's own: its sockets, its settings (a short maptimeout, so that a lone
  // Esc reaches Relaymate at once) and no startup message.
  const std::string dir = setup.home.hostPath("screen");
  fs::create_directories(dir);
  fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace);
  setup.home.writeFile("screen/rc", "startup_message off\nmaptimeout 10\n");
  VtermSession::Options o = setup.line->session();
  o.binary = screen;
  o.args = {"-c", dir + "/rc", setup.line->line(), "9600"};
  o.env.emplace_back("SCREENDIR", dir + "/sockets");
  const std::string home = setup.home.hostPath("RM");
  const ScreenLeftovers leftovers(dir + "/rc", home);
  VtermSession s(o);
  // The serial window is open once screen holds the line's device.
  const std::string device = fs::canonical(setup.line->line()).string();
  ASSERT_TRUE(s.waitFor([&](const VtermSession&) { return findLineHolder(device).has_value(); }))
      << s.screenText();
  s.send("\x01:");  // Ctrl-A :
  ASSERT_TRUE(s.waitForText(25, ":")) << s.screenText();
  s.send(std::string("exec !!.| ") + RELAYMATE_BINARY + "\r");
  // While the mouse is on, GNU screen passes a lone Esc on only with the next key.
  runTransferFromMenus(s, t, "\x1b\x1b");
  EXPECT_TRUE(setup.line->farEnds(s, kTransferMs)) << s.screenText();
  EXPECT_TRUE(s.waitFor([&](const VtermSession&) { return relaymatesIn(home).empty(); }, 30000))
      << s.screenText();
  setup.expectArrived(t);
  // screen passes on what its filter wrote a moment later, and drops what it had not read
  // when the filter ended: the mouse and the cursor were given back before the driver ran,
  // and nothing Relaymate wrote as it ended took them again.
  EXPECT_TRUE(s.waitFor([](const VtermSession& v) { return v.mouseMode() == 0; }))
      << "Relaymate turned the mouse off";
  EXPECT_TRUE(s.waitFor([](const VtermSession& v) { return v.cursorVisible(); }));

  s.send("\x01\\");  // Ctrl-A \: quit
  ASSERT_TRUE(waitForScreen(s, "Really quit")) << s.screenText();
  s.send("y");
  EXPECT_TRUE(exitsWith(s, 0)) << s.screenText();
  EXPECT_TRUE(s.ttyModes().c_lflag & ICANON) << "the terminal is given back";
}

INSTANTIATE_TEST_SUITE_P(Transfers, ScreenE2eTest, ::testing::ValuesIn(kTransfers),
                         [](const ::testing::TestParamInfo<Transfer>& p) {
                           return std::string(p.param.name);
                         });

}  // namespace
}  // namespace rm::e2e
