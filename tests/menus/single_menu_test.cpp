// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>
#include <pthread.h>

#include <functional>

#include "support/session.h"

namespace rm::test {
namespace {

// Drives the single-transfer menu through whole simulated sessions: keys and typed lines are
// queued first, run() plays them, and then the screen, the command lines and the bells are
// checked. "s" on the main menu opens the menu, a protocol key leads to the prompts, and the
// answers become one driver command followed by cls. Queue order matters, because each prompt
// takes the next waiting input. A run that uses up its keys without ending reports a stall, which
// is how the tests look at a menu still on screen.
TEST(SingleMenu, LaysOutItsItemsOverTheHeader) {
  Session s;
  // After "s" opens the menu, the other three keys match no item, so the run must still be waiting
  // here with the layout intact.
  s.host.typeKeys({"s", "x", SimHost::extended(80), "\r"});
  EXPECT_TRUE(s.run().stalled);
  const struct {
    int row, col;
    const char* text;
  } placed[] = {
      {2, 32, "Relaymate v2.00"},
      {8, 31, "\xBA Single Transfer \xBA"},
      {11, 19, "(1)Jmodem Download"},
      {11, 42, "(A)Jmodem Upload"},
      {13, 19, "(2)Super8k Download"},
      {13, 42, "(B)Super8k Upload"},
      {15, 19, "(3)Super8k-G Download"},
      {15, 42, "(C)Super8k-G Upload"},
      {18, 35, "(ESC)Exit"},
      {19, 29, "(SPACE) Previous Menu"},
      {24, 15, "Press the indicated key for the desired protocol."},
  };
  for (const auto& p : placed) {
    const int len = static_cast<int>(std::string(p.text).size());
    EXPECT_EQ(s.text(p.row, p.col, p.col + len - 1), p.text);
    EXPECT_EQ(s.attr(p.row, p.col + 1), 0x7F);
  }
  // The header has no Transfer Types box and no paths.
  EXPECT_EQ(s.text(19, 2, 20), std::string(19, ' '));
  // Row 24 must be blank up to column 14, since the centred hint starts at column 15. Row 19 is
  // where the main menu puts its upload path, so leftovers from it would show above.
  EXPECT_EQ(s.text(24, 2, 14), std::string(13, ' '));
}

// In param the first value is the port and the third the download path, which the expected lines
// use for uploads as well as downloads.
struct TransferCase {
  const char* key;
  std::vector<std::string> param;
  const char* answer;
  const char* line;
  int bells;
};

class SingleTransfers : public testing::TestWithParam<TransferCase> {};

TEST_P(SingleTransfers, RunTheTableLineAndEnd) {
  const auto& p = GetParam();
  Session s(p.param);
  // A divisor of 48 means 115200 / 48 = 2400 baud, the source of "s2400" in the superk lines.
  // Ports 1 to 3 are all set because the table uses each of them.
  s.host.ports.setDivisor(1, 48);
  s.host.ports.setDivisor(2, 48);
  s.host.ports.setDivisor(3, 48);
  s.host.typeKeys({"s", p.key});
  s.host.typeLine(p.answer);
  const auto end = s.run();
  ASSERT_EQ(end.exitCode, 0);
  ASSERT_EQ(s.host.commandLines.size(), 2u);
  EXPECT_EQ(s.host.commandLines[0], p.line);
  EXPECT_EQ(s.host.commandLines[1], "cls");
  EXPECT_EQ(s.host.bells, p.bells);
  if (p.bells) {
    // If ringing waited for the closing cls, the second event would be that command, so a bell
    // here proves it starts earlier.
    EXPECT_EQ(s.host.events[1], "bell");
  }
}

const std::vector<std::string> kPort2 = {"2", "C:\\RM", "C:\\DL", "", "", "", "", ""};

// Some rows fix edge cases. A port given as "COM1" goes into the line as it stands and leaves the
// speed empty, giving "pCOM1 s m". A download path that already ends in a backslash still gets
// another one before the file name. Quotes around an answer are removed, and the comma inside them
// stays.
INSTANTIATE_TEST_SUITE_P(
    Table, SingleTransfers,
    testing::Values(
        TransferCase{"1", kPort2, "DATA.ZIP", "jmodem r2 C:\\DL\\DATA.ZIP", 0},
        TransferCase{"a",
                     {"3", "C:\\RM", "C:\\DL", "", "", "", "", ""},
                     "DATA.ZIP",
                     "jmodem s3 C:\\DL\\DATA.ZIP",
                     0},
        TransferCase{"A", kPort2, "x", "jmodem s2 C:\\DL\\x", 0},
        TransferCase{"2", kPort2, "DATA.ZIP", "superk p2 s2400 m rs f C:\\DL\\DATA.ZIP", 3},
        TransferCase{"b", kPort2, "DATA.ZIP", "superk p2 s2400 m ss f C:\\DL\\DATA.ZIP", 3},
        TransferCase{"B", kPort2, "D", "superk p2 s2400 m ss f C:\\DL\\D", 3},
        TransferCase{"3", kPort2, "D", "superk p2 s2400 m rm f C:\\DL\\D", 3},
        TransferCase{"c",
                     {"1", "C:\\RM", "D:\\FILES", "", "", "", "", ""},
                     "X.TXT",
                     "superk p1 s2400 m sm f D:\\FILES\\X.TXT",
                     3},
        TransferCase{"C",
                     {"COM1", "C:\\RM", "D:\\FILES", "", "", "", "", ""},
                     "X.TXT",
                     "superk pCOM1 s m sm f D:\\FILES\\X.TXT",
                     3},
        TransferCase{
            "1", {"2", "C:\\RM", "C:\\DL\\", "", "", "", "", ""}, "", "jmodem r2 C:\\DL\\\\", 0},
        TransferCase{"1", kPort2, "  \"a, b\"  ", "jmodem r2 C:\\DL\\a, b", 0}));

TEST(SingleMenu, AsksPathnameFirstWhenTheDownloadPathIsEmpty) {
  Session s({"2", "C:\\RM", "", "", "", "", "", ""});
  s.host.typeKeys({"s", "1"});
  // The first line answers Pathname and the second Filename; swapped, the command would read
  // F.ZIP\C:\IN. The path answer is also kept in the configuration.
  s.host.typeLine("C:\\IN");
  s.host.typeLine("F.ZIP");
  std::string screenAtRun;
  s.host.onProgram = [&](SimHost&, const std::string&) {};
  const auto end = s.run();
  ASSERT_EQ(end.exitCode, 0);
  EXPECT_EQ(s.host.commandLines[0], "jmodem r2 C:\\IN\\F.ZIP");
  EXPECT_EQ(s.program.config.downloadPath, "C:\\IN");
}

TEST(SingleMenu, PromptsOnABlackScreenFromTheTopLeft) {
  Session s({"2", "C:\\RM", "", "", "", "", "", ""});
  s.host.typeKeys({"S", "2"});
  s.host.typeLine("");
  s.host.stallLimit = 5;
  EXPECT_TRUE(s.run().stalled);
  EXPECT_EQ(s.text(1, 1, 11), "Pathname?  ");
  EXPECT_EQ(s.text(2, 1, 10), "Filename? ");
  // Column 40 lies to the right of both prompts, so bright white on black in all 25 rows shows
  // that the whole screen was cleared, not just the text coloured.
  for (int r = 1; r <= 25; ++r) EXPECT_EQ(s.attr(r, 40), 0x0F);
}

TEST(SingleMenu, SpaceReturnsToAFreshMainMenuAndEscEnds) {
  Session s;
  s.host.typeKeys({"s", " "});
  s.host.stallLimit = 5;
  EXPECT_TRUE(s.run().stalled);
  EXPECT_EQ(s.text(8, 32, 49), "\xBA Transfer Types \xBA");
  EXPECT_EQ(s.text(19, 5, 19), "U/L path= C:\\UP");

  Session e;
  e.host.typeKeys({"s", "\x1b"});
  ASSERT_EQ(e.run().exitCode, 0);
  EXPECT_EQ(e.host.bells, 3);
  // Esc ends the program with the bells and a cls as its only command; no driver is started.
  EXPECT_EQ(e.host.commandLines, std::vector<std::string>{"cls"});
}

// Runs a function on a thread with a small stack, so that calls nesting once per menu visit
// would overflow it.
void runOnSmallStack(const std::function<void()>& fn) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 1 << 20);
  pthread_t thread;
  auto trampoline = [](void* arg) -> void* {
    (*static_cast<const std::function<void()>*>(arg))();
    return nullptr;
  };
  // The thread gets only the address of fn, so the join below must come before this function
  // returns. ASSERT_EQ leaves just this helper, which is why it returns void.
  ASSERT_EQ(pthread_create(&thread, &attr, trampoline, const_cast<std::function<void()>*>(&fn)), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
}

TEST(MenuDispatch, GoingBackAndForthDoesNotGrowTheStack) {
  Session s;
  // 3000 round trips make 6000 menu changes. Nested calls would have under 175 bytes each in the 1
  // MiB stack, so only a dispatcher that returns between menus gets through.
  for (int i = 0; i < 3000; ++i) s.host.typeKeys({"s", " "});
  s.host.typeKeys({"\x1b"});
  SessionEnd end;
  runOnSmallStack([&] { end = s.run(); });
  ASSERT_EQ(end.exitCode, 0);
  EXPECT_EQ(s.host.bells, 3);
}

}  // namespace
}  // namespace rm::test
