// SPDX-License-Identifier: MIT
#include "upload/upload_list.h"

#include <gtest/gtest.h>

#include <cerrno>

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
