// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <cstdio>

#include <filesystem>

#include "support/session.h"

namespace rm::test {
namespace {

// The values of the batch table: port 2 at 2400, home C:\RM, downloads C:\DL and C:\DZ, and
// A.ZIP and B.TXT chosen from C:\UP.
struct BatchSession : Session {
  // The eight strings are the settings in order. The seventh, "YES", makes the dsz lines name
  // C:\DZ or the list file in C:\RM; the work-directory sessions pass "NO" there instead and give
  // a directory as the eighth.
  BatchSession() : Session({"2", "C:\\RM", "C:\\DL", "YES", "C:\\UP", "C:\\DZ", "YES", ""}) {
    // The serial clock rate of 115200 divided by 48 gives 2400, the speed expected in the command
    // lines as /b2400 and s2400.
    host.ports.setDivisor(2, 48);
    host.writeFile("UP/a.zip", "a");
    host.writeFile("UP/b.txt", "b");
  }
  // Space marks the file under the cursor, extended code 80 is the Down arrow, the second space
  // marks the next file and Esc closes the chooser. Keys are taken in the order typed, so call
  // this after the menu keys and any prompt answers that come before the chooser.
  void chooseBoth() { host.typeKeys({" ", SimHost::extended(80), " ", "\x1b"}); }
};

// One row of the table: the key pressed in the batch menu, whether it leads to the file chooser,
// and the exact command line that must follow. A row with the wrong upload flag leaves the chooser
// without keys or types keys that nobody takes.
struct KeyCase {
  const char* key;
  bool upload;
  const char* line;
};

class BatchKeys : public testing::TestWithParam<KeyCase> {};

// Each row gets a fresh session that opens the batch menu with "b", presses its key and runs to
// the normal end. The driver's command line comes first and "cls" last, with nothing in between.
TEST_P(BatchKeys, RunTheTableLineAndEndWithThreeBells) {
  const auto& p = GetParam();
  BatchSession s;
  s.host.typeKeys({"b", p.key});
  if (p.upload) s.chooseBoth();
  const auto end = s.run();
  ASSERT_EQ(end.exitCode, 0) << p.key;
  // This one is an ASSERT because the lines below index both entries and would read past the end
  // if the driver had not run.
  ASSERT_EQ(s.host.commandLines.size(), 2u);
  EXPECT_EQ(s.host.commandLines[0], p.line);
  EXPECT_EQ(s.host.commandLines[1], "cls");
  EXPECT_EQ(s.host.bells, 3);
  if (p.upload && std::string(p.key) != "b" && std::string(p.key) != "B") {
    // The chooser writes one name per line with its full path in upper case, though the files were
    // made as a.zip and b.txt, and puts a space before each line end.
    EXPECT_EQ(s.host.readFile("RM/relmat.lst"), "C:\\UP\\A.ZIP \r\nC:\\UP\\B.TXT \r\n");
  }
}

// Digits download and letters upload, the letters in both cases. Lynx, superk and puma get the
// download path with a backslash added (C:\DL becomes C:\DL\), while dsz gets C:\DZ as it stands.
// Lynx and puma name the list file without a path, superk and dsz with C:\RM. Bimodem's upload has
// no row here because it asks for its path first.
INSTANTIATE_TEST_SUITE_P(
    Table, BatchKeys,
    testing::Values(KeyCase{"0", false, "lynx r /2 /s C:\\DL\\"},
                    KeyCase{"a", true, "lynx s /2 /s @relmat.lst"},
                    KeyCase{"A", true, "lynx s /2 /s @relmat.lst"},
                    KeyCase{"1", false, "bimodem /b2400 /l2 /d"},
                    KeyCase{"2", false, "superk p2 s2400 m rsb f C:\\DL\\"},
                    KeyCase{"c", true, "superk p2 s2400 m ssb f @C:\\RM\\relmat.lst"},
                    KeyCase{"C", true, "superk p2 s2400 m ssb f @C:\\RM\\relmat.lst"},
                    KeyCase{"3", false, "superk p2 s2400 m rjb f C:\\DL\\"},
                    KeyCase{"d", true, "superk p2 s2400 m sjb f @C:\\RM\\relmat.lst"},
                    KeyCase{"D", true, "superk p2 s2400 m sjb f @C:\\RM\\relmat.lst"},
                    KeyCase{"4", false, "dsz port 2 rz C:\\DZ"},
                    KeyCase{"e", true, "dsz port 2 sz @C:\\RM\\relmat.lst"},
                    KeyCase{"E", true, "dsz port 2 sz @C:\\RM\\relmat.lst"},
                    KeyCase{"5", false, "dsz port 2 rz -m C:\\DZ"},
                    KeyCase{"f", true, "dsz port 2 sz -m @C:\\RM\\relmat.lst"},
                    KeyCase{"F", true, "dsz port 2 sz -m @C:\\RM\\relmat.lst"},
                    KeyCase{"6", false, "puma p2 r C:\\DL\\"},
                    KeyCase{"g", true, "puma p2 s @relmat.lst"},
                    KeyCase{"G", true, "puma p2 s @relmat.lst"},
                    KeyCase{"7", false, "dsz port 2 rb -g C:\\DZ"},
                    KeyCase{"h", true, "dsz port 2 sb @C:\\RM\\relmat.lst"},
                    KeyCase{"H", true, "dsz port 2 sb @C:\\RM\\relmat.lst"},
                    KeyCase{"8", false, "superk p2 s2400 m rmb f C:\\DL\\"},
                    KeyCase{"i", true, "superk p2 s2400 m smb f @C:\\RM\\relmat.lst"},
                    KeyCase{"I", true, "superk p2 s2400 m smb f @C:\\RM\\relmat.lst"}));

TEST(BatchMenu, LaysOutEighteenItems) {
  BatchSession s;
  // After "b" come keys the menu does not know: 9, j, z, Up, F1 and Enter. None may start a driver
  // or leave the menu, so the run stalls waiting for a key and the menu stays on the screen to be
  // read.
  s.host.typeKeys({"b", "9", "j", "z", SimHost::extended(72), SimHost::extended(59), "\r"});
  EXPECT_TRUE(s.run().stalled);
  EXPECT_EQ(s.text(6, 32, 49), "\xBA Batch Transfer \xBA");
  const char* rows[][2] = {
      {"(0)Lynx Download", "(A)Lynx Upload"},
      {"(1)Bimodem Download", "(B)Bimodem Upload"},
      {"(2)Super8k Download", "(C)Super8k Upload"},
      {"(3)Jmodem Download", "(D)Jmodem Upload"},
      {"(4)Zmodem Download", "(E)Zmodem Upload"},
      {"(5)MobyTurbo Download", "(F)MobyTurbo Upload"},
      {"(6)Puma Download", "(G)Puma Upload"},
      {"(7)Ymodem-G Download", "(H)Ymodem-G Upload"},
      {"(8)Super8k-G Download", "(I)Super8k-G Upload"},
  };
  // Items fill rows 9 to 17, and the end column is inclusive: "(0)Lynx Download" has 16
  // characters, so it is read from column 20 to 19 + 16 = 35.
  for (int i = 0; i < 9; ++i) {
    const std::string left = rows[i][0], right = rows[i][1];
    EXPECT_EQ(s.text(9 + i, 20, 19 + static_cast<int>(left.size())), left);
    EXPECT_EQ(s.text(9 + i, 44, 43 + static_cast<int>(right.size())), right);
    EXPECT_EQ(s.attr(9 + i, 44), 0x7F);
  }
  EXPECT_EQ(s.text(19, 35, 43), "(ESC)Exit");
  EXPECT_EQ(s.text(20, 29, 49), "(SPACE) Previous Menu");
  EXPECT_EQ(s.text(24, 15, 63), "Press the indicated key for the desired protocol.");
  EXPECT_TRUE(s.host.commandLines.empty());
}

// With no paths set, Lynx prompts, and an empty answer leaves only the added backslash. Puma does
// not prompt and gets the same lone backslash. The dsz receive prompts and uses the answer without
// adding one.
TEST(BatchMenu, EmptyDownloadPathsAreAskedOnlyWhereTheTableSays) {
  Session s({"2", "C:\\RM", "", "", "", "", "", ""});
  s.host.typeKeys({"b", "0"});
  s.host.typeLine("");
  std::string firstRow;
  // The prompt is read while the driver runs, because the closing cls wipes the screen before
  // run() returns.
  s.host.onProgram = [&](SimHost& h, const std::string&) { firstRow = rowText(h.grid, 1); };
  // The root is now the only place searched for programs, so an executable lynx is put there.
  s.host.searchPath = {s.host.root()};
  s.host.writeFile("lynx", "");
  std::filesystem::permissions(s.host.root() + "/lynx", std::filesystem::perms::owner_exec,
                               std::filesystem::perm_options::add);
  ASSERT_EQ(s.run().exitCode, 0);
  EXPECT_EQ(s.host.commandLines[0], "lynx r /2 /s \\");
  EXPECT_EQ(firstRow.substr(0, 10), "Pathname? ");

  Session puma({"2", "C:\\RM", "", "", "", "", "", ""});
  // No answer is typed here. If Puma did prompt, the run would stall and the exit code check would
  // stop the test.
  puma.host.typeKeys({"b", "6"});
  ASSERT_EQ(puma.run().exitCode, 0);
  EXPECT_EQ(puma.host.commandLines[0], "puma p2 r \\");

  Session dsz({"2", "C:\\RM", "", "", "", "", "", ""});
  dsz.host.typeKeys({"b", "7"});
  dsz.host.typeLine("C:\\IN");
  ASSERT_EQ(dsz.run().exitCode, 0);
  EXPECT_EQ(dsz.host.commandLines[0], "dsz port 2 rb -g C:\\IN");
}

// Bimodem asks for the upload path even though one is set. The chosen names follow /u directly,
// without their path and with a space after each one, the last included.
TEST(BatchMenu, BimodemUploadAsksForItsPathAndPassesTheChosenNames) {
  BatchSession s;
  s.host.typeKeys({"b", "B"});
  s.host.typeLine("C:\\UP");
  s.chooseBoth();
  ASSERT_EQ(s.run().exitCode, 0);
  EXPECT_EQ(s.host.commandLines[0], "bimodem /b2400 /l2 /uA.ZIP B.TXT ");
  EXPECT_EQ(s.program.config.uploadPath, "C:\\UP");
}

// An empty answer to the path prompt leads to typed names instead of the chooser. Names are taken
// one per line until an empty line, so the four answers are the path, two names and the end.
TEST(BatchMenu, BimodemUploadWithTypedNamesPassesThem) {
  BatchSession s;
  s.host.typeKeys({"b", "b"});
  s.host.typeLine("");
  s.host.typeLine("C:\\UP\\A.ZIP");
  s.host.typeLine("C:\\X\\B.TXT");
  s.host.typeLine("");
  ASSERT_EQ(s.run().exitCode, 0);
  EXPECT_EQ(s.host.commandLines[0], "bimodem /b2400 /l2 /uC:\\UP\\A.ZIP C:\\X\\B.TXT ");
  // Typed names go to the list as they were entered, without the space that the chooser puts
  // before the line end.
  EXPECT_EQ(s.host.readFile("RM/relmat.lst"), "C:\\UP\\A.ZIP\r\nC:\\X\\B.TXT\r\n");
  // The session started with C:\UP, so the empty answer has replaced the setting and not merely
  // been passed over.
  EXPECT_EQ(s.program.config.uploadPath, "");
}

TEST(BatchMenu, SpaceReturnsAndBBringsItBackDrawnAfresh) {
  BatchSession s;
  s.host.typeKeys({"b", " ", "b"});
  s.host.stallLimit = 5;
  EXPECT_TRUE(s.run().stalled);
  EXPECT_EQ(s.text(6, 32, 49), "\xBA Batch Transfer \xBA");
  // The main menu has its title, also 18 columns wide, at this very place. Blanks here show that
  // the second drawing cleared the main menu first.
  EXPECT_EQ(s.text(8, 32, 49), std::string(18, ' '));
}

// The list file belongs to uploads. Leaving by Esc must keep the list of an earlier send as it was
// and run nothing but the closing cls.
TEST(BatchMenu, EscEndsWithoutTouchingTheListFile) {
  BatchSession s;
  s.host.writeFile("RM/relmat.lst", "old\r\n");
  s.host.typeKeys({"b", "\x1b"});
  ASSERT_EQ(s.run().exitCode, 0);
  EXPECT_EQ(s.host.commandLines, std::vector<std::string>{"cls"});
  EXPECT_EQ(s.host.readFile("RM/relmat.lst"), "old\r\n");
}

// Lynx and dsz recoveries end the run as a batch transfer does. Puma is tested apart because it
// comes back to the menu. Lynx gets C:\DL without the backslash that its batch download adds.
TEST(RecoveryMenu, RunsTheThreeRecoveries) {
  const struct {
    const char* key;
    const char* line;
  } cases[] = {{"l", "lynx r /2 /r /s C:\\DL"},
               {"L", "lynx r /2 /r /s C:\\DL"},
               {"z", "dsz port 2 rz -r C:\\DZ"},
               {"Z", "dsz port 2 rz -r C:\\DZ"}};
  for (const auto& c : cases) {
    BatchSession s;
    // "b" and "1" would open the batch menu and start Bimodem elsewhere; here they must be
    // ignored, which the exact list of command lines proves.
    s.host.typeKeys({"f", "b", "1", c.key});
    ASSERT_EQ(s.run().exitCode, 0);
    EXPECT_EQ(s.host.commandLines, (std::vector<std::string>{c.line, "cls"}));
    EXPECT_EQ(s.host.bells, 3);
  }
}

TEST(RecoveryMenu, LaysOutItsItems) {
  BatchSession s;
  s.host.typeKeys({"F"});
  EXPECT_TRUE(s.run().stalled);
  EXPECT_EQ(s.text(8, 32, 48), "\xBA File Recovery \xBA");
  EXPECT_EQ(s.text(12, 32, 46), "(L)ynx Download");
  EXPECT_EQ(s.text(14, 32, 46), "(P)uma Download");
  EXPECT_EQ(s.text(16, 32, 48), "(Z)modem Download");
  EXPECT_EQ(s.text(18, 35, 43), "(ESC)Exit");
  EXPECT_EQ(s.text(19, 29, 49), "(SPACE) Previous Menu");
}

TEST(RecoveryMenu, PumaReturnsToTheKeyWaitOnTheDriversScreen) {
  Session s({"2", "C:\\RM", "", "", "", "", "", ""});
  s.host.typeKeys({"f", "p"});
  s.host.typeLine("C:\\DL");
  // The capital P starts Puma again from the same key wait, and Esc then ends the run. The three
  // bells come from that end alone; the two Puma runs ring none.
  s.host.typeKeys({"P", "\x1b"});
  ASSERT_EQ(s.run().exitCode, 0);
  EXPECT_EQ(s.host.commandLines,
            (std::vector<std::string>{"puma p2 r+ r C:\\DL", "puma p2 r+ r C:\\DL", "cls"}));
  // The second run was asked nothing: the path stays for the rest of the run.
  EXPECT_EQ(s.host.bells, 3);
}

TEST(RecoveryMenu, NothingIsRedrawnAfterPuma) {
  Session s;
  // With puma gone from BIN the command cannot be found, so its message stays on the screen that
  // was cleared for the driver.
  std::remove((s.host.root() + "/BIN/puma").c_str());
  s.host.typeKeys({"f", "p"});
  s.host.stallLimit = 5;
  EXPECT_TRUE(s.run().stalled);
  EXPECT_EQ(s.text(1, 1, 30), "Bad command or file name: puma");
  // 0x0F is bright white on black. The menu's background is grey (0x7 in the high half), so a
  // redrawn menu would show here.
  EXPECT_EQ(s.attr(10, 10), 0x0F);
}

TEST(RecoveryMenu, AFailedPumaIsSaidBelowItsScreenAndTheMenuWaitsOn) {
  Session s;
  // The status given here is the one the message must repeat. A failed Puma does not end the run,
  // so no bells ring until Esc is pressed.
  s.host.programEnd = CommandEnd::exitedWith(3);
  s.host.typeKeys({"f", "p"});
  s.host.stallLimit = 5;
  EXPECT_TRUE(s.run().stalled);
  EXPECT_EQ(s.host.bells, 0);
  EXPECT_EQ(s.text(1, 1, 24), "puma ended with status 3");
  // The menu's keys act as before: Esc is the normal end.
  s.host.typeKeys({"\x1b"});
  EXPECT_EQ(s.run().exitCode, 0);
}

}  // namespace
}  // namespace rm::test
