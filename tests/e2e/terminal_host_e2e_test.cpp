// SPDX-License-Identifier: MIT
// The terminal host in a real pseudo-terminal, driven through the probe program: what it
// draws, how keys, the mouse and the bell come through, how the terminal is given back at
// the end, on SIGTERM, around a driver run, and on a terminal too small.

#include <signal.h>
#include <sys/wait.h>
#include <termios.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "e2e/vterm_session.h"

namespace rm::e2e {
namespace {

// Runs the probe in an emulated terminal for each test or table case, sends it bytes as a keyboard
// or mouse would, and checks what the emulator, the raw output and the termios flags then show.
// The probe is a separate process, so a test waits for a text or a state before it sends input
// that depends on it. Rows and columns count from 1. The emulator lives in the test, so the last
// screen can still be read after the probe has ended.
constexpr int kMouseMove = 3;  // libvterm's VTERM_PROP_MOUSE_MOVE: any-event tracking

// The binary is a full path because execv searches no PATH. A test may append to env: the entries
// are set in order, so a later one of the same name wins.
VtermSession::Options probe(std::vector<std::string> args = {}, int rows = 25, int cols = 80) {
  VtermSession::Options o;
  o.binary = std::string(RELAYMATE_TEST_SUPPORT_DIR) + "/term_probe";
  o.args = std::move(args);
  o.env = {{"RELAYMATE_PATH", "/bin:/usr/bin"}, {"RELAYMATE_DRIVES", ""}};
  o.cwd = std::filesystem::temp_directory_path().string();
  o.rows = rows;
  o.cols = cols;
  return o;
}

// Each of the two asks for all three flags, so a half-restored terminal, say with ICANON back but
// ECHO still off, counts as neither raw nor cooked.
bool rawMode(const termios& t) { return (t.c_lflag & (ICANON | ECHO | ISIG)) == 0; }
bool cookedMode(const termios& t) {
  return (t.c_lflag & ICANON) && (t.c_lflag & ECHO) && (t.c_lflag & ISIG);
}

TEST(TerminalHostE2eTest, DrawsCellsInTheirColoursOnTheNormalScreen) {
  VtermSession s(probe());
  ASSERT_TRUE(s.waitForText(1, "Probe ready")) << s.screenText();
  const auto corner = s.cell(1, 1);
  EXPECT_EQ(corner.ch, U'╔');
  EXPECT_EQ(s.cell(1, 2).ch, U'═');
  EXPECT_EQ(corner.pcForeground(), 15);
  EXPECT_EQ(corner.pcBackground(), 7);
  ASSERT_TRUE(s.waitForText(3, "Yellow on blue"));
  EXPECT_EQ(s.cell(3, 1).pcForeground(), 14);
  EXPECT_EQ(s.cell(3, 1).pcBackground(), 1);
  EXPECT_EQ(s.cell(25, 80).pcBackground(), 7);
  EXPECT_FALSE(s.altScreen());
  // altScreen() tells only the state now; the raw bytes also rule out a switch made and undone
  // before this point.
  EXPECT_EQ(s.rawOutput().find("\x1b[?1049h"), std::string::npos);
  EXPECT_TRUE(rawMode(s.ttyModes()));
  EXPECT_EQ(s.mouseMode(), 0) << "no mouse reporting while the pointer was never shown";
}

TEST(TerminalHostE2eTest, KeysArriveAsPcKeys) {
  VtermSession s(probe());
  ASSERT_TRUE(s.waitForText(1, "Probe ready"));
  // `shown` is the whole of row 2, in hex: an extended key is 00 and its scan code, so Up is 00
  // 48, and a character is one code page 437 byte, so the UTF-8 pair C3 A9 becomes 82.
  const struct {
    const char* bytes;
    const char* shown;
  } keys[] = {
      {"\x1b[A", "Key 00 48"},     // Up
      {"\x1bOB", "Key 00 50"},     // Down, application form
      {"\x1b[1;5C", "Key 00 4D"},  // Ctrl+Right is Right
      {"\x1b[3~", "Key 00 53"},    // Del
      {"\x1b[24~", "Key 00 86"},   // F12
      {"\x1bx", "Key 00 2D"},      // Alt+X
      {"\x1b", "Key 1B"},          // a lone Esc, after the delay
      {"\xc3\xa9", "Key 82"},      // UTF-8 e acute
      {"\x03", "Key 03"},          // Ctrl+C is a key, not a signal
      {"\x7f", "Key 08"},          // Backspace
  };
  for (const auto& k : keys) {
    // The wait for the row must come before the z: an Esc with z right behind it could read as
    // Alt+Z, just as Esc and x together are Alt+X.
    s.send(k.bytes);
    // Equality also catches leftovers: Key 7A drawn over Key 00 2D without clearing the row would
    // leave Key 7A 2D, and the next short text would then fail here.
    EXPECT_TRUE(s.waitFor([&](const VtermSession& v) { return v.rowText(2) == k.shown; }))
        << "sent " << k.shown << ", row 2 shows " << s.rowText(2);
    s.send("z");  // a different key between, so each check sees its own key
    EXPECT_TRUE(s.waitForText(2, "Key 7A"));
  }
}

TEST(TerminalHostE2eTest, BellAndNormalExitGiveTheTerminalBack) {
  VtermSession s(probe());
  ASSERT_TRUE(s.waitForText(1, "Probe ready"));
  s.send("b");
  EXPECT_TRUE(s.waitFor([](const VtermSession& v) { return v.bells() == 1; })) << s.bells();
  s.send("q");
  const auto status = s.waitExit();
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
  // waitExit reads the last output too, so this also rules out a second bell on the way out.
  EXPECT_EQ(s.bells(), 1);
  EXPECT_EQ(s.rowText(5), "Bye") << "the last screen is shown";
  EXPECT_NE(s.rowText(1).find("Probe ready"), std::string::npos) << "and not cleared";
  EXPECT_TRUE(s.cursorVisible());
  EXPECT_EQ(s.mouseMode(), 0);
  EXPECT_TRUE(cookedMode(s.ttyModes()));
}

TEST(TerminalHostE2eTest, MouseReportsMoveTheDriverModel) {
  VtermSession s(probe({"mouse"}));
  ASSERT_TRUE(s.waitForText(1, "Probe ready"));
  ASSERT_TRUE(s.waitFor([](const VtermSession& v) { return v.mouseMode() == kMouseMove; }));
  // The mouse mode says which events are reported, not how; 1006 asks for the SGR form that the
  // reports below are written in.
  EXPECT_NE(s.rawOutput().find("\x1b[?1006h"), std::string::npos);
  // An SGR report is button, column, row, with M for a press and m for a release. The driver model
  // has 8 units to a cell counted from 0, so column 10, row 3 gives (10-1)*8 = 72 and (3-1)*8 =
  // 16.
  s.send("\x1b[<0;10;3M");
  EXPECT_TRUE(s.waitForText(4, "Mouse 72 16 1")) << s.rowText(4);
  s.send("\x1b[<0;10;3m");
  EXPECT_TRUE(s.waitForText(4, "Mouse 72 16 0")) << s.rowText(4);
  // 35 is a move (32) with no button (3), to column 11: (11-1)*8 = 80. Coming after the wheel
  // report, it leaves a final state to wait for, in which a button wrongly taken from the wheel
  // would show.
  s.send("\x1b[<65;30;9M\x1b[<35;11;3M");  // a wheel notch presses no button
  EXPECT_TRUE(s.waitForText(4, "Mouse 80 16 0")) << s.rowText(4);
  s.send("q");
  ASSERT_TRUE(s.waitExit().has_value());
  EXPECT_EQ(s.mouseMode(), 0);
}

TEST(TerminalHostE2eTest, SigtermRestoresTheTerminalAndKills) {
  VtermSession s(probe({"mouse"}));
  ASSERT_TRUE(s.waitForText(1, "Probe ready"));
  ASSERT_TRUE(s.waitFor([](const VtermSession& v) { return v.mouseMode() != 0; }));
  // The starting state is checked so that the cooked mode found at the end proves a restore.
  ASSERT_TRUE(rawMode(s.ttyModes()));
  s.signal(SIGTERM);
  const auto status = s.waitExit();
  ASSERT_TRUE(status.has_value());
  // The probe has to die of the signal itself after restoring the terminal; an ordinary exit,
  // whatever its code, would fail here.
  EXPECT_TRUE(WIFSIGNALED(*status));
  EXPECT_EQ(WTERMSIG(*status), SIGTERM);
  EXPECT_EQ(s.mouseMode(), 0);
  EXPECT_TRUE(s.cursorVisible());
  EXPECT_TRUE(cookedMode(s.ttyModes()));
}

TEST(TerminalHostE2eTest, DriverRunsOnTheSameScreenAndTheGridIsRepaintedAfter) {
  VtermSession s(probe({"mouse"}));
  ASSERT_TRUE(s.waitForText(1, "Probe ready"));
  ASSERT_TRUE(s.waitFor([](const VtermSession& v) { return v.mouseMode() != 0; }));
  s.send("r");
  ASSERT_TRUE(s.waitForText(7, "Back from the driver")) << s.screenText();
  const std::string& raw = s.rawOutput();
  // The screen shows only the end state, so the order is read from the raw bytes: a reset of mode
  // 1003 before the driver's output and a set after it.
  const auto driverAt = raw.find("DRIVER-OUTPUT");
  ASSERT_NE(driverAt, std::string::npos);
  const auto mouseOffAt = raw.rfind("\x1b[?1003l", driverAt);
  EXPECT_NE(mouseOffAt, std::string::npos) << "mouse reporting is off while the driver runs";
  EXPECT_NE(raw.find("\x1b[?1003h", driverAt), std::string::npos) << "and on again after";
  EXPECT_EQ(s.rowText(6).find("DRIVER-OUTPUT"), std::string::npos) << "the grid is drawn again";
  EXPECT_NE(s.rowText(1).find("Probe ready"), std::string::npos);
  s.send("\x1b[B");
  EXPECT_TRUE(s.waitForText(2, "Key 00 50")) << "raw mode again after the driver";
  s.send("q");
  ASSERT_TRUE(s.waitExit().has_value());
}

TEST(TerminalHostE2eTest, SmallTerminalDropsKeysAndMouseWithABellUntilEnlarged) {
  VtermSession s(probe({"mouse"}, 20, 70));
  ASSERT_TRUE(s.waitForText(1, "enlarge")) << s.screenText();
  EXPECT_EQ(s.screenText().find("Probe ready"), std::string::npos);
  s.send("\x1b[A");
  ASSERT_TRUE(s.waitFor([](const VtermSession& v) { return v.bells() == 1; }))
      << "a bell for the key";
  // The click first: once the key after it has rung its bell, the click was dropped too.
  s.send("\x1b[<0;10;3M\x1b[<0;10;3m");
  s.send("r");  // would run a driver, unseen
  // One bell for Up and one for r make 2; the count never goes down.
  ASSERT_TRUE(s.waitFor([](const VtermSession& v) { return v.bells() == 2; }));
  s.resize(25, 80);
  ASSERT_TRUE(s.waitForText(1, "Probe ready")) << s.screenText();
  EXPECT_EQ(s.cell(1, 1).ch, U'╔');
  EXPECT_EQ(s.rowText(2), "") << "no key was acted on";
  // A click kept back and delivered after the resize would have moved this to Mouse 72 16 0.
  EXPECT_EQ(s.rowText(4), "Mouse 0 0 0") << "no mouse report was taken in";
  EXPECT_EQ(s.rawOutput().find("DRIVER-OUTPUT"), std::string::npos);
  s.send("\x1b[B");
  EXPECT_TRUE(s.waitForText(2, "Key 00 50")) << "keys count again";
  s.send("q");
  ASSERT_TRUE(s.waitExit().has_value());
}

TEST(TerminalHostE2eTest, ResizingBackAndForthLeavesNoStaleCells) {
  VtermSession s(probe());
  ASSERT_TRUE(s.waitForText(1, "Probe ready"));
  // True when the grid is whole and each cell outside its 25 by 80 is a blank in the default
  // background (-1).
  auto onlyTheGrid = [](const VtermSession& v, int rows, int cols) {
    if (v.rowText(1).find("Probe ready") == std::string::npos || v.rowText(3) != "Yellow on blue")
      return false;
    for (int row = 1; row <= rows; ++row) {
      // Beside the grid the check starts at column 81, below it at column 1. At 26 by 81 that is
      // column 81 of rows 1 to 25 and the whole of row 26.
      for (int col = row <= 25 ? 81 : 1; col <= cols; ++col) {
        const auto c = v.cell(row, col);
        if (c.ch != U' ' || c.bg != -1) return false;
      }
    }
    return v.cell(25, 80).pcBackground() == 7;
  };
  // The sizes grow, fall below the minimum, grow further, fit exactly and then exceed the grid by
  // one row and one column, so each step could leave cells of the one before.
  const std::pair<int, int> sizes[] = {{30, 100}, {20, 70}, {40, 120}, {25, 80}, {26, 81}};
  for (const auto& [rows, cols] : sizes) {
    s.resize(rows, cols);
    if (rows < 25 || cols < 80) {
      EXPECT_TRUE(s.waitForText(1, "enlarge")) << rows << "x" << cols;
      continue;
    }
    EXPECT_TRUE(s.waitFor([&](const VtermSession& v) { return onlyTheGrid(v, rows, cols); }))
        << rows << "x" << cols << "\n"
        << s.screenText();
  }
  s.send("q");
  ASSERT_TRUE(s.waitExit().has_value());
}

TEST(TerminalHostE2eTest, ColoursAreTheVgaPalettesOrTheTerminalsAsAsked) {
  struct Case {
    const char* colorterm;
    const char* colours;
    std::uint32_t greyBackground;  // as the terminal reports it
    int greyIndex;                 // -2 for a direct colour
  };
  const Case cases[] = {
      {"", "", 0, 248},                 // 256 colours: the closest to #aaaaaa
      {"truecolor", "", 0xAAAAAA, -2},  // direct colour: the VGA value itself
      {"truecolor", "terminal", 0, 7},  // the terminal's own light grey
  };
  for (const auto& c : cases) {
    auto options = probe();
    options.env.emplace_back("COLORTERM", c.colorterm);
    options.env.emplace_back("RELAYMATE_COLOURS", c.colours);
    VtermSession s(options);
    ASSERT_TRUE(s.waitForText(3, "Yellow on blue")) << s.screenText();
    const auto corner = s.cell(1, 1);
    EXPECT_EQ(corner.bg, c.greyIndex) << c.colorterm << "/" << c.colours;
    // Only a direct colour carries an exact RGB value to compare; for an index the value would be
    // that of the emulator's own palette.
    if (c.greyIndex == -2) {
      EXPECT_EQ(corner.bgRgb, c.greyBackground);
      EXPECT_EQ(corner.fgRgb, 0xFFFFFFu);
      EXPECT_EQ(s.cell(3, 1).fgRgb, 0xFFFF55u);
      EXPECT_EQ(s.cell(3, 1).bgRgb, 0x0000AAu);
    }
    // However the colour was sent, it has to map back to the same PC numbers, yellow 14 on blue 1.
    EXPECT_EQ(s.cell(3, 1).pcForeground(), 14);
    EXPECT_EQ(s.cell(3, 1).pcBackground(), 1);
    s.send("q");
    ASSERT_TRUE(s.waitExit().has_value());
  }
}

}  // namespace
}  // namespace rm::e2e
