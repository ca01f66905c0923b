// SPDX-License-Identifier: MIT
#include "upload/upload_list.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>

#include "host/base/errors.h"
#include "host/sim/sim_host.h"
#include "state/program.h"

namespace rm {
namespace {

const std::string kEsc = "\x1b";
const std::string kDown = SimHost::extended(80);
const std::string kUp = SimHost::extended(72);

class UploadList : public testing::Test {
 protected:
  SimHost host;
  Program program{host};

  void SetUp() override {
    program.colours = ColourScheme{7, 0x31, 0x30, 0x1F};
    program.config.homeDir = "C:\\RM";
    program.config.uploadPath = "C:\\UP";
    host.makeDir("RM");
    host.makeDir("UP");
    host.startIn("C:\\RM");
    host.console.color(15, 0);
  }
  void files(const std::vector<std::string>& names) {
    for (const auto& n : names) host.writeFile("UP/" + n, "data");
  }
  std::string row(int r) {
    std::string s = rowText(host.grid, r);
    return s.erase(s.find_last_not_of(' ') + 1);
  }
  std::string listFile(const std::string& dir = "RM") { return host.readFile(dir + "/relmat.lst"); }
  // Runs the step expecting the run to end in an unhandled failure; returns its message.
  template <typename F>
  std::string fatal(F step) {
    try {
      step();
    } catch (const FatalError& e) {
      return e.what();
    }
    return "(no failure)";
  }
};

TEST_F(UploadList, ChosenFilesInListingOrderWithTheirPathAndABlank) {
  files({"b.txt", "a.zip", "c.doc"});
  host.mouse.setInstalled(true);
  host.mouse.reset();
  program.sys.mousePresent = 0xFF;
  host.mouse.setTextPointer(0xFFFF, 0);
  host.typeKeys({kDown, " ", kUp, " ", kEsc});
  std::string firstLine;
  std::string windowTop;
  bool pointerShown = false;
  host.onPoll = [&](SimHost& h) {
    if (h.polls != 1) return;
    firstLine = rowText(h.grid, 1).substr(0, 22);
    windowTop = rowText(h.grid, 3).substr(0, 3);
    pointerShown = h.mouse.pointerVisible();
  };
  EXPECT_TRUE(buildUploadList(program).empty());
  EXPECT_EQ(firstLine, "Choose up to 3 files. ");
  EXPECT_EQ(row(2), "Press [Esc] when done or [Q] to quit.");
  EXPECT_EQ(windowTop, "\xC9\xCD\xCD");
  EXPECT_TRUE(pointerShown);
  EXPECT_FALSE(host.mouse.pointerVisible());
  EXPECT_EQ(host.mouse.screenMask(), 0x77FF);
  EXPECT_EQ(host.mouse.cursorMask(), 0x7700);
  EXPECT_EQ(listFile(), "C:\\UP\\A.ZIP \r\nC:\\UP\\B.TXT \r\n");
  EXPECT_EQ(program.uploadNames, "A.ZIP B.TXT ");
  EXPECT_EQ(host.disk.currentDirectory(2), "C:\\RM");
  EXPECT_FALSE(host.fileExists("UP/relmat.lst"));
  // The window is gone; the cursor is on row 3, made visible by the Esc that ended the list.
  for (int r = 3; r <= 25; ++r) EXPECT_EQ(row(r), "") << r;
  EXPECT_EQ(host.grid.cursorRow(), 3);
  EXPECT_EQ(host.grid.cursorCol(), 1);
  EXPECT_TRUE(host.grid.cursorVisible());
}

TEST_F(UploadList, AtMostTenOfManyFilesAndAllListed) {
  std::vector<std::string> many;
  for (int i = 0; i < 25; ++i) many.push_back("f" + std::to_string(100 + i) + ".dat");
  files(many);
  std::vector<std::string> keys;
  for (int i = 0; i < 12; ++i) {
    keys.push_back(" ");
    keys.push_back(kDown);
  }
  keys.push_back(kEsc);
  host.typeKeys(keys);
  buildUploadList(program);
  EXPECT_EQ(program.listMenu.itemCount, 25);
  EXPECT_EQ(row(1), "Choose up to 10 files.");
  std::string expected;
  for (int i = 0; i < 10; ++i) expected += "C:\\UP\\F" + std::to_string(100 + i) + ".DAT \r\n";
  EXPECT_EQ(listFile(), expected);
}

// The files of the issue a newcomer met: 33 long names, shown by aliases that sort by their
// hashes. Listed by host name, the first ten entries are numbers 1 to 10.
TEST_F(UploadList, AliasesStandWhereTheirLongNamesWould) {
  std::vector<std::string> extra;
  for (int n = 1; n <= 33; ++n) extra.push_back("extra file number " + std::to_string(n) + ".txt");
  files(extra);
  std::vector<std::string> keys;
  for (int i = 0; i < 10; ++i) keys.insert(keys.end(), {" ", kDown});
  keys.push_back(kEsc);
  host.typeKeys(keys);
  buildUploadList(program);
  const std::string list = listFile();
  std::vector<std::string> sent;
  for (std::size_t at = 0; at < list.size();) {
    const std::size_t end = list.find(" \r\n", at);
    ASSERT_NE(end, std::string::npos) << list;
    const std::string dosPath = list.substr(at, end - at);
    EXPECT_EQ(dosPath.substr(0, 11), "C:\\UP\\EXTR~") << dosPath;
    sent.push_back(std::filesystem::path(host.disk.resolve(dosPath).hostPath).filename());
    at = end + 3;
  }
  std::vector<std::string> firstTen(extra.begin(), extra.begin() + 10);
  EXPECT_EQ(sent, firstTen);
}

// The list's order is the host names' as a person reads them: letters ignoring case, numbers
// by value, case twins by their own bytes, long names among short ones. The window's rows
// are read back to host names through the names the disk shows.
TEST_F(UploadList, TheListIsInTheOrderOfTheHostNames) {
  struct Case {
    const char* what;
    std::vector<std::string> names;  // in the order expected
  };
  const Case cases[] = {
      {"numbers in names", {"b9.txt", "b9a.txt", "b10.txt", "B11.TXT", "b100"}},
      {"case twins", {"read", "README", "readme", "ReadMe.txt"}},
      {"long names among 8.3 names",
       {"apple.txt", "My Documents 2", "my documents 10", "Zebra notes.txt", "ZZ.TXT"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(host.root() + "/UP");
    host.makeDir("UP");
    // Written in reverse, so that no order of creation can pass for the order of the list.
    files(std::vector<std::string>(c.names.rbegin(), c.names.rend()));
    std::vector<std::string> listed;
    const int firstPoll = host.polls + 1;
    host.onPoll = [&](SimHost& h) {
      if (h.polls != firstPoll) return;
      for (std::size_t i = 0; i < c.names.size(); ++i) {
        std::string shown = rowText(h.grid, 4 + static_cast<int>(i)).substr(2, 12);
        shown.erase(shown.find_last_not_of(' ') + 1);
        listed.push_back(std::filesystem::path(h.disk.resolve(shown).hostPath).filename());
      }
    };
    host.typeKeys({kEsc});
    buildUploadList(program);
    EXPECT_EQ(listed, c.names);
  }
}

// While the highlight is on an alias, the row below the window (the shadow's) shows the host
// name it stands for, as glyphs, cut in the middle to the row's 80 columns; on an 8.3 name
// the row is as it was, and when the window closes too.
TEST_F(UploadList, TheRowBelowTheWindowShowsTheLongNameOfAnAlias) {
  const std::string longest = "long " + std::string(90, 'x') + " end.txt";
  files({"zz.txt", "m\x1bname.txt", longest, "Long File Name.zip", "a.zip"});
  // Five entries from row 4: the bottom line on row 9, the shadow's on row 10.
  constexpr int kRow = 10;
  std::vector<Cell> before;
  std::vector<std::string> shown;
  std::vector<std::uint8_t> attrs;
  host.onPoll = [&](SimHost& h) {
    if (h.polls == 1) {
      for (int col = 1; col <= 80; ++col) before.push_back(h.grid.at(kRow, col));
      return;
    }
    std::string text = rowText(h.grid, kRow);
    shown.push_back(text.erase(text.find_last_not_of(' ') + 1));
    attrs.push_back(h.grid.at(kRow, 5).attr);
  };
  host.typeKeys({"", kDown, kDown, kDown, kDown, kEsc});
  buildUploadList(program);
  const std::vector<std::string> expected = {
      "",  // A.ZIP, shown by its own name
      "Long File Name.zip",
      "long " + std::string(34, 'x') + "..." + std::string(30, 'x') + " end.txt",
      "m?name.txt",
      "",  // ZZ.TXT
  };
  EXPECT_EQ(shown, expected);
  EXPECT_EQ(attrs[1], 0x0F) << "in the colours of the chooser's screen";
  EXPECT_EQ(attrs[4], 0x08) << "the shadow back";
  for (int col = 1; col <= 80; ++col) {
    const Cell& c = host.grid.at(kRow, col);
    EXPECT_EQ(c.ch, ' ') << col;
    EXPECT_EQ(c.attr, 0x0F) << col;
  }
  ASSERT_EQ(before.size(), 80u);
  EXPECT_EQ(before[4].attr, 0x08) << "the shadow was there before any name";
}

// In a work-directory send that shares its folder, the DSZ.COM and RELMAT.LST another run put
// there are not offered, and the long names of the entries behind them stay with their
// entries.
TEST_F(UploadList, AnotherRunsFilesAreLeftOutAndTheLongNamesStayWithTheirEntries) {
  files({"a.zip", "dsz.com", "Long File Name.zip", "zz long.txt"});
  program.config.uploadPath = "";
  program.dszSendDir = "C:\\UP";
  program.workDirShare.othersAtJoin = kDriverCopy | kListFile;
  host.startIn("C:\\UP");
  // Three entries from row 4: the bottom line on row 7, the shadow's on row 8.
  std::vector<std::string> shown;
  host.onPoll = [&](SimHost& h) {
    if (h.polls == 1) return;
    std::string text = rowText(h.grid, 8);
    shown.push_back(text.erase(text.find_last_not_of(' ') + 1));
  };
  host.typeKeys({"", kDown, kDown, kEsc});
  chooseUploadFiles(program, true);
  EXPECT_EQ(row(1), "Choose up to 3 files.");
  EXPECT_EQ(shown, (std::vector<std::string>{"", "Long File Name.zip", "zz long.txt"}));
}

TEST_F(UploadList, EmptyDirectoryOffersNothingAndLeavesAnEmptyList) {
  host.typeKeys({" ", "\r", kEsc});
  buildUploadList(program);
  EXPECT_EQ(row(1), "Choose up to 0 files.");
  EXPECT_TRUE(host.fileExists("RM/relmat.lst"));
  EXPECT_EQ(listFile(), "");
  EXPECT_EQ(program.uploadNames, "");
}

TEST_F(UploadList, FullLengthNameAndATrailingBackslashInThePath) {
  files({"abcdefgh.txt"});
  program.config.uploadPath = "C:\\UP\\";
  host.typeKeys({" ", kEsc});
  buildUploadList(program);
  EXPECT_EQ(listFile(), "C:\\UP\\\\ABCDEFGH.TXT \r\n");
  EXPECT_EQ(program.uploadNames, "ABCDEFGH.TXT ");
}

TEST_F(UploadList, WorkDirectoryUploadWritesTheListThereAndStays) {
  files({"a.zip", "b.txt"});
  program.config.uploadPath = "";
  program.dszSendDir = "C:\\UP";
  host.startIn("C:\\UP");
  host.console.locate(5, 1);
  host.typeKeys({kDown, " ", kEsc});
  chooseUploadFiles(program, true);
  EXPECT_EQ(program.config.uploadPath, "C:\\UP");
  // The list file, created there first, is one of the send directory's files.
  EXPECT_EQ(row(5), "Choose up to 3 files.");
  EXPECT_EQ(listFile("UP"), "C:\\UP\\B.TXT \r\n");
  EXPECT_EQ(program.uploadNames, "B.TXT ");
  EXPECT_EQ(host.disk.currentDirectory(2), "C:\\UP");
  EXPECT_FALSE(host.fileExists("RM/relmat.lst"));
}

TEST_F(UploadList, QuitInTheChooserEndsTheRunWithTheListClosed) {
  files({"a.zip"});
  host.typeKeys({" ", "q"});
  try {
    buildUploadList(program);
    FAIL() << "returned";
  } catch (const ProgramExit& e) {
    EXPECT_EQ(e.code, 0);
  }
  EXPECT_EQ(host.bells, 3);
  EXPECT_EQ(listFile(), "");
  EXPECT_TRUE(host.fileExists("UP/a.zip"));
}

TEST_F(UploadList, UnhandledFailures) {
  // An upload directory that cannot be made current: the list already exists, empty.
  program.config.uploadPath = "C:\\NOPE";
  const std::string home = " (in " + host.root() + "/RM)";
  EXPECT_EQ(fatal([&] { buildUploadList(program); }),
            "Path not found: C:\\NOPE (looked for " + host.root() + "/nope)");
  EXPECT_EQ(listFile(), "");

  // A list file that cannot be created.
  program.config.uploadPath = "C:\\UP";
  host.disk.setFaultHook([](DiskOp op, const std::string&) -> std::optional<Fault> {
    if (op == DiskOp::Create) return Fault{EACCES};
    return std::nullopt;
  });
  EXPECT_EQ(fatal([&] { buildUploadList(program); }),
            "Path/File access error: RELMAT.LST cannot be created" + home);
  program.config.uploadPath = "";
  EXPECT_EQ(fatal([&] { buildUploadList(program); }),
            "Path/File access error: relmat.lst cannot be created" + home);

  // A disk too full for a line is not a complete list.
  host.disk.setFaultHook([](DiskOp op, const std::string&) -> std::optional<Fault> {
    if (op == DiskOp::Write) return Fault{ENOSPC};
    return std::nullopt;
  });
  host.typeLine("C:\\X\\A.ZIP");
  EXPECT_EQ(fatal([&] { buildUploadList(program); }),
            "Disk full: relmat.lst cannot be written" + home);
}

TEST_F(UploadList, TypedNamesGoIntoTheListAsTyped) {
  program.config.uploadPath = "";
  host.typeLine("C:\\X\\A.ZIP");
  host.typeLine("  \"b, c\"");
  host.typeLine("missing.txt");
  host.typeLine("");
  const auto typed = buildUploadList(program);
  EXPECT_EQ(typed, (std::vector<std::string>{"C:\\X\\A.ZIP", "b, c", "missing.txt"}));
  EXPECT_EQ(listFile(), "C:\\X\\A.ZIP\r\nb, c\r\nmissing.txt\r\n");
  EXPECT_EQ(row(1), "Pathname\\Filename1? C:\\X\\A.ZIP");
  EXPECT_EQ(row(4), "Pathname\\Filename4?");
  EXPECT_EQ(program.uploadNames, "");
}

TEST_F(UploadList, EmptyFirstAnswerLeavesAnEmptyListAndNoFurtherPrompt) {
  program.config.uploadPath = "";
  host.typeLine("");
  EXPECT_TRUE(buildUploadList(program).empty());
  EXPECT_TRUE(host.fileExists("RM/relmat.lst"));
  EXPECT_EQ(listFile(), "");
  EXPECT_EQ(row(2), "");
}

TEST_F(UploadList, TenAnswersAndNothingAskedAfterTheTenth) {
  program.config.uploadPath = "";
  std::string expected;
  for (int k = 1; k <= 10; ++k) {
    host.typeLine("F" + std::to_string(k));
    expected += "F" + std::to_string(k) + "\r\n";
  }
  // A further prompt would read past the script and stall.
  EXPECT_EQ(typeUploadNames(program).size(), 10u);
  EXPECT_EQ(listFile(), expected);
  EXPECT_EQ(row(10), "Pathname\\Filename10? F10");
  EXPECT_EQ(row(11), "");
}

TEST_F(UploadList, AnswerWithACommaIsAskedAgain) {
  program.config.uploadPath = "";
  host.typeLine("a,b");
  host.typeLine("A.ZIP");
  host.typeLine("");
  typeUploadNames(program);
  EXPECT_EQ(row(2), "Redo from start");
  EXPECT_EQ(row(3), "Pathname\\Filename1? A.ZIP");
  EXPECT_EQ(listFile(), "A.ZIP\r\n");
}

}  // namespace
}  // namespace rm
