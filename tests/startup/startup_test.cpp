// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <cerrno>
#include <optional>

#include "support/session.h"

namespace rm::test {
namespace {

// Runs the whole program on the simulated host and checks what start-up makes of param.dat, the
// command tail and the display. Each test sets up the host, types Esc where the program should
// reach its menu and end normally, calls run, and then looks at the configuration, the colours,
// the port log or the fatal message. Keys, divisors and faults have to be in place before run,
// since it returns only when the session is over.
TEST(StartUp, DerivesValuesFromParamDat) {
  Session s({"2", "C:\\RM", "C:\\DL", "YES  ", "C:\\UP", "C:\\DZ", "NO", "C:\\WORK"});
  // Port 2 matches the first item of param.dat, and 115200 / 48 gives the 2400 expected below.
  s.host.ports.setDivisor(2, 48);
  s.host.type("\x1b");
  const auto end = s.run();
  // After a stall or a fatal error exitCode is an empty optional, which does not equal 0, so the
  // test stops here before it looks at a half-built configuration.
  ASSERT_EQ(end.exitCode, 0);
  const auto& c = s.program.config;
  EXPECT_EQ(c.portSpeed, 2400);
  EXPECT_EQ(c.baudText, "2400");
  // The fourth item is "YES  " in the file; its trailing blanks are cut off on reading, so it
  // still counts as YES and the fifth item becomes the upload path.
  EXPECT_EQ(c.uploadPath, "C:\\UP");
  // The mode is on because the seventh item is NO; the sense of this flag is reversed.
  EXPECT_TRUE(c.dszWorkDirMode);
  EXPECT_EQ(c.dszWorkDir, "C:\\WORK");
}

// The first three members go into param.dat as items 1, 4 and 7; the other three say what each of
// them must lead to.
struct ExactValueCase {
  const char* comPort;
  const char* fixedUploadFlag;
  const char* dszDirectFlag;
  bool portRead;
  bool fixedUpload;
  bool workDirMode;
};

class StartUpExactValues : public testing::TestWithParam<ExactValueCase> {};

TEST_P(StartUpExactValues, ComparesWholeStringsExactly) {
  const auto& p = GetParam();
  Session s({p.comPort, "C:\\RM", "", p.fixedUploadFlag, "C:\\UP", "", p.dszDirectFlag, ""});
  // All four ports get divisor 12, so the baud text is "9600" whichever port is read and the case
  // depends only on whether one is read at all.
  for (int port = 1; port <= 4; ++port) s.host.ports.setDivisor(port, 12);
  s.host.type("\x1b");
  ASSERT_EQ(s.run().exitCode, 0);
  const auto& c = s.program.config;
  EXPECT_EQ(c.baudText, p.portRead ? "9600" : "");
  // An empty log proves that no register was touched, which the baud text alone would not show.
  EXPECT_EQ(!s.host.ports.log().empty(), p.portRead);
  EXPECT_EQ(c.uploadPath, p.fixedUpload ? "C:\\UP" : "");
  EXPECT_EQ(c.dszWorkDirMode, p.workDirMode);
}

// "YES " and "NO " still match because blanks after an unquoted item are dropped before the
// comparison. The quoted " 2" keeps its leading blank, so it is not port 2, and lower-case "yes"
// and "no" do not match either.
INSTANTIATE_TEST_SUITE_P(Values, StartUpExactValues,
                         testing::Values(ExactValueCase{"1", "YES", "NO", true, true, true},
                                         ExactValueCase{"4", "yes", "no", true, false, false},
                                         ExactValueCase{"COM1", "YES ", "NO ", false, true, true},
                                         ExactValueCase{"\" 2\"", "YESS", "N", false, false, false},
                                         ExactValueCase{"5", "", "", false, false, false}));

TEST(StartUp, ReadsTheConfiguredPortsUart) {
  Session s({"3", "C:\\RM", "", "", "", "", "", ""});
  s.host.type("\x1b");
  ASSERT_EQ(s.run().exitCode, 0);
  // Without this check an empty log would let the loop below pass without testing anything.
  ASSERT_FALSE(s.host.ports.log().empty());
  // The eight registers of port 3 lie at 0x3E8 to 0x3EF, so an access to another port's UART falls
  // outside the range.
  for (const auto& a : s.host.ports.log()) {
    EXPECT_GE(a.address, 0x3E8);
    EXPECT_LE(a.address, 0x3EF);
  }
}

// No Esc is typed, since the run must end by itself. If it went on to the menu, the key script
// would run out, fatal would stay unset and the comparison would fail.
TEST(StartUp, RefusesALineAnotherProgramHoldsBeforeAnyMenu) {
  const std::string held =
      "/dev/ttyS1 is in use by minicom (pid 3089): quit it or suspend it, then start again";
  Session s({"2", "C:\\RM", "", "", "", "", "", ""});
  s.host.linesInUse[2] = held;
  const auto end = s.run();
  EXPECT_EQ(end.fatal, held);
  EXPECT_EQ(s.host.linesAsked, std::vector<int>{2});
  EXPECT_TRUE(s.host.ports.log().empty()) << "nothing is read of the port";
  EXPECT_TRUE(s.host.commandLines.empty());
  EXPECT_EQ(s.rowStarting("Relaymate"), 0);
}

// "COM2" is not a bare port number, so the host is asked once, with 0 in place of a port.
TEST(StartUp, AsksForNoPortWhenParamDatNamesNone) {
  Session s({"COM2", "C:\\RM", "", "", "", "", "", ""});
  s.host.type("\x1b");
  ASSERT_EQ(s.run().exitCode, 0);
  EXPECT_EQ(s.host.linesAsked, std::vector<int>{0}) << "the line on standard input still counts";
}

struct SchemeCase {
  bool colourDisplay;
  const char* tail;
  int frame, item, highlight;
};

class StartUpColourScheme : public testing::TestWithParam<SchemeCase> {};

// displayType follows the display alone: with "/b" on a colour display it stays 7 while the three
// attributes change to the monochrome set.
TEST_P(StartUpColourScheme, ChoosesColourOrMonochromeSet) {
  const auto& p = GetParam();
  Session s;
  s.host.colourDisplay = p.colourDisplay;
  s.host.tail = p.tail;
  s.host.type("\x1b");
  ASSERT_EQ(s.run().exitCode, 0);
  const auto& cs = s.program.colours;
  EXPECT_EQ(cs.displayType, p.colourDisplay ? 7 : 1);
  EXPECT_EQ(cs.frameAttr, p.frame);
  EXPECT_EQ(cs.itemAttr, p.item);
  EXPECT_EQ(cs.highlightAttr, p.highlight);
}

// In an attribute the low four bits are the text colour and the next three the background, so 0x31
// is blue on cyan and 0x70 black on light grey. "  x/Bogus" shows that the switch is found
// anywhere in the tail, in either letter case and with text after it.
INSTANTIATE_TEST_SUITE_P(Schemes, StartUpColourScheme,
                         testing::Values(SchemeCase{true, "", 0x31, 0x30, 0x1F},
                                         SchemeCase{true, "/b", 0x70, 0x70, 0x0F},
                                         SchemeCase{true, "  x/Bogus", 0x70, 0x70, 0x0F},
                                         SchemeCase{true, "/A", 0x31, 0x30, 0x1F},
                                         SchemeCase{false, "", 0x70, 0x70, 0x0F}));

// How param.dat fails and the line that ends the run; "$" stands for the host folder C: is.
struct FatalCase {
  const char* name;
  std::optional<std::string> param;  // param.dat of C:\DL, where the program starts, if any
  // errno values that the simulated disk reports for each open or read; empty means that the
  // operation is left alone.
  std::optional<int> openFault, readFault;
  const char* message;
};

class StartUpFatal : public testing::TestWithParam<FatalCase> {};

// Session writes its param.dat to C:\RM, but the run starts in C:\DL, so the program finds only
// what the case puts there.
TEST_P(StartUpFatal, NamesTheFileAndTheFolderItWasLookedFor) {
  const auto& p = GetParam();
  Session s;
  if (p.param) s.host.writeFile("DL/param.dat", *p.param);
  s.host.startIn("C:\\DL");
  // The hook ignores the path: once a case sets a fault, each open or read that reaches the hook
  // fails with it.
  s.host.disk.setFaultHook([&](DiskOp op, const std::string&) -> std::optional<Fault> {
    if (op == DiskOp::Open && p.openFault) return Fault{*p.openFault};
    if (op == DiskOp::Read && p.readFault) return Fault{*p.readFault};
    return std::nullopt;
  });
  std::string expected = p.message;
  // The host folder is known only at run time, so the table cannot hold it; the first "$" is
  // replaced here.
  if (const auto at = expected.find('$'); at != std::string::npos)
    expected.replace(at, 1, s.host.root());
  EXPECT_EQ(s.run().fatal, expected);
  EXPECT_TRUE(s.host.commandLines.empty());
}

// Bare line feeds do not end an item, so the eight lines of LineFeedsAlone run together into 1
// item. In SomeLineFeedsAlone the two CR LF lines give 2 items and the remaining six lines join
// into a third.
INSTANTIATE_TEST_SUITE_P(
    Failures, StartUpFatal,
    testing::Values(
        FatalCase{"Missing", std::nullopt, {}, {}, "File not found: param.dat (looked in $/DL)"},
        FatalCase{"SevenItems",
                  paramDat({"2", "C:\\RM", "", "", "", "", ""}),
                  {},
                  {},
                  "Input past end of file: param.dat holds 7 of its 8 items"},
        FatalCase{"Empty", "", {}, {}, "Input past end of file: param.dat holds 0 of its 8 items"},
        // Written by a Linux editor: the DOS reading stays, the line says why.
        FatalCase{"LineFeedsAlone",
                  "2\nC:\\RM\nC:\\DL\nYES\nC:\\UP\nC:\\DZ\nYES\nC:\\WORK\n",
                  {},
                  {},
                  "Input past end of file: param.dat holds 1 of its 8 items; its lines end in LF, "
                  "not CR LF"},
        FatalCase{"SomeLineFeedsAlone",
                  "2\r\nC:\\RM\r\nC:\\DL\nYES\nC:\\UP\nC:\\DZ\nYES\nC:\\WORK\n",
                  {},
                  {},
                  "Input past end of file: param.dat holds 3 of its 8 items; some of its lines end "
                  "in LF, not CR LF"},
        FatalCase{"OpenRefused",
                  paramDat(Session::defaultParam()),
                  EACCES,
                  {},
                  "Permission denied: param.dat cannot be opened (in $/DL)"},
        FatalCase{"ReadFails",
                  paramDat(Session::defaultParam()),
                  {},
                  EIO,
                  "Device I/O error: param.dat cannot be read (in $/DL)"}),
    [](const testing::TestParamInfo<FatalCase>& caseInfo) {
      return std::string(caseInfo.param.name);
    });

// A host folder name is shown in the PC's characters; a control character in it as "?".
TEST(StartUp, FolderInTheFatalLineIsShownInPcCharacters) {
  Session s;
  // The bytes C3 BC are "ü" in UTF-8, which is 81 in the PC character set. BEL and the line feed
  // each become one "?".
  s.host.makeDir("B\xc3\xbcro\x07\nx");
  s.host.startIn(s.host.disk.dosPathOf(s.host.root() + "/B\xc3\xbcro\x07\nx"));
  EXPECT_EQ(s.run().fatal,
            "File not found: param.dat (looked in " + s.host.root() + "/B\x81ro??x)");
}

TEST(StartUp, LeavesGreyOnGreyCurrentAndAClearedScreen) {
  Session s;
  // Replaces the param.dat that Session wrote, so that the run ends with a fatal error.
  s.host.writeFile("RM/param.dat", "");
  // rfind with position 0 can match only at the start, so a result of 0 means the message begins
  // with this text. value_or turns a missing message into a failed check instead of an exception.
  EXPECT_EQ(s.run().fatal.value_or("").rfind("Input past end of file", 0), 0u);
  // The current attribute and the cells differ on purpose: 0x77 applies to text written later,
  // while the cleared cells hold 0x07.
  EXPECT_EQ(s.host.console.attr(), 0x77);
  EXPECT_EQ(s.row(1), std::string(80, ' '));
  EXPECT_EQ(s.attr(1, 1), 0x07);
}

}  // namespace
}  // namespace rm::test
