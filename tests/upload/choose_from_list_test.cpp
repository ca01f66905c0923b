// SPDX-License-Identifier: MIT
#include "upload/choose_from_list.h"

#include <gtest/gtest.h>

#include "host/base/errors.h"
#include "host/sim/sim_host.h"
#include "upload/list_file.h"

namespace rm {
namespace {

// Drives the file chooser on a simulated host with scripted keys and checks the marks it returns,
// the screen it draws and how it ends. The fixture's names() loads the list and resets the index
// slots, then choose() queues the keys and runs the chooser to its return. Esc returns to the
// caller with the marks in chosenIndexes and chosenCount. Q leaves by exception instead, so those
// tests go through quit(), or catch the error themselves, and then look at the simulated disk and
// screen.
const std::string kEsc = "\x1b";
const std::string kDown = SimHost::extended(80);
const std::string kUp = SimHost::extended(72);

class ChooseFromList : public testing::Test {
 protected:
  SimHost host;
  Program program{host};
  std::vector<std::string> fileNames;
  std::vector<std::int16_t> chosenIndexes;
  // Starts at -1, which is no valid count, so a 0 after a run shows that the chooser wrote it.
  std::int16_t chosenCount = -1;
  std::string key;

  void SetUp() override {
    program.colours = ColourScheme{7, 0x31, 0x30, 0x1F};
    program.config.homeDir = "C:\\RM";
    host.makeDir("RM");
    host.makeDir("UP");
    host.startIn("C:\\RM");
  }
  // Names in 15-character fields behind the search specification.
  void names(const std::vector<std::string>& list, int maxChoices) {
    // Entry 0 is the search specification, so names count from 1. A test name must not exceed 15
    // characters, or the unsigned padding length would wrap round.
    fileNames = {"C:\\UP\\*.*"};
    for (const auto& n : list) fileNames.push_back(n + std::string(15 - n.size(), ' '));
    // One slot more than the limit, because slot 0 is unused. The -7 is no possible index, so a
    // slot that still holds it was not written.
    chosenIndexes.assign(static_cast<std::size_t>(maxChoices) + 1, -7);
  }
  void choose(const std::vector<std::string>& keys, bool workDirUpload = false,
              ListFile* list = nullptr) {
    host.typeKeys(keys);
    // The cursor position becomes the window's top-left corner, so the first entry is on row 4.
    host.console.locate(3, 1);
    chooseFromList(program, fileNames, chosenIndexes, chosenCount, program.colours, workDirUpload,
                   program.config.homeDir, key, list);
  }
  // Reads slots 1 to chosenCount; a count of 0 or -1 gives an empty list.
  std::vector<int> chosen() const {
    std::vector<int> v;
    for (int i = 1; i <= chosenCount; ++i) v.push_back(chosenIndexes[static_cast<std::size_t>(i)]);
    return v;
  }
  // Runs the chooser expecting the program to end, and returns its exit code.
  int quit(const std::vector<std::string>& keys, bool workDirUpload = false,
           ListFile* list = nullptr) {
    // ProgramExit alone is caught here. A FatalError passes through to the test, so a failed
    // cleanup is not taken for a normal exit.
    try {
      choose(keys, workDirUpload, list);
    } catch (const ProgramExit& e) {
      return e.code;
    }
    ADD_FAILURE() << "the chooser returned";
    return -1;
  }
};

TEST_F(ChooseFromList, EntriesShowNameBarAndCheckMark) {
  names({"A.ZIP", "ABCDEFGH.TXT"}, 2);
  std::string marked;
  std::string unmarked;
  // The screen has to be read while the window is open, since Esc restores what was under it. Poll
  // 1 opens the window, poll 2 takes the space, and poll 3, which gets the empty key, sees the
  // mark drawn.
  host.onPoll = [&](SimHost& h) {
    if (h.polls != 3) return;
    marked = rowText(h.grid, 4).substr(0, 20);
    unmarked = rowText(h.grid, 5).substr(0, 20);
  };
  choose({" ", "", kEsc});
  // Window at (3, 1): text from column 3, the name padded to 13, the bar, the mark.
  EXPECT_EQ(marked, "\xBA A.ZIP        \xB3\xFB \xBA ");
  EXPECT_EQ(unmarked, "\xBA ABCDEFGH.TXT \xB3  \xBA ");
  EXPECT_EQ(chosen(), std::vector<int>{1});
  EXPECT_EQ(fileNames[1], "A.ZIP");
  EXPECT_EQ(key, kEsc);
}

TEST_F(ChooseFromList, SpaceAndEnterToggleWithinTheLimit) {
  struct Case {
    std::vector<std::string> keys;
    int maxChoices;
    std::vector<int> chosen;
  };
  const Case cases[] = {
      {{" ", kEsc}, 3, {1}},
      {{"\r", kEsc}, 3, {1}},
      {{" ", " ", kEsc}, 3, {}},
      {{"\r", " ", kEsc}, 3, {}},
      {{kDown, " ", kUp, "\r", kEsc}, 3, {1, 2}},        // listing order, not marking order
      {{" ", kDown, " ", kDown, " ", kEsc}, 2, {1, 2}},  // the third mark is refused
      {{" ", kDown, " ", kDown, " ", kUp, " ", kDown, " ", kEsc}, 2, {1, 3}},
      {{kDown, kDown, " ", "b", " ", kEsc}, 3, {2, 3}},  // b moves, then marks
  };
  for (const auto& c : cases) {
    // The list is rebuilt for each case because a run trims the chosen names and fills the index
    // slots.
    names({"A.ZIP", "B.TXT", "C.DOC"}, c.maxChoices);
    choose(c.keys);
    EXPECT_EQ(chosen(), c.chosen) << testing::PrintToString(c.keys);
    // A chosen name comes back without its padding: "A.ZIP" goes in as 15 characters and returns
    // as 5.
    for (int i : c.chosen) EXPECT_EQ(fileNames[static_cast<std::size_t>(i)].size(), 5u) << i;
  }
}

TEST_F(ChooseFromList, EscWithNothingMarkedWritesNoIndexAndRestoresTheScreen) {
  names({"A.ZIP", "B.TXT"}, 2);
  host.console.print("instructions");
  const CellGrid before = host.grid;
  choose({kDown, kEsc});
  EXPECT_EQ(chosenCount, 0);
  EXPECT_EQ(chosenIndexes, (std::vector<std::int16_t>{-7, -7, -7}));
  for (int i = 0; i < CellGrid::kCells; ++i) ASSERT_EQ(host.grid.cell(i), before.cell(i)) << i;
}

TEST_F(ChooseFromList, EmptyListCannotBeMarked) {
  // With a limit of 0 the index array has slot 0 alone, so a mark accepted here would have no slot
  // to go to.
  names({}, 0);
  choose({" ", "\r", kDown, " ", "a", kEsc});
  EXPECT_EQ(chosenCount, 0);
  EXPECT_EQ(fileNames.size(), 1u);
}

TEST_F(ChooseFromList, QEndsTheProgramEvenWhenAnEntryStartsWithQ) {
  names({"A.ZIP", "QUEUE.TXT"}, 2);
  host.writeFile("RM/dsz.com", "x");
  // Sets the colour that the cleared screen must show: 15 on 0 is attribute 0x0F, checked below on
  // a cell the window had covered.
  host.console.color(15, 0);
  EXPECT_EQ(quit({" ", "q"}), 0);
  EXPECT_EQ(host.bells, 3);
  for (int r = 1; r <= 25; ++r) EXPECT_EQ(rowText(host.grid, r), std::string(80, ' ')) << r;
  EXPECT_EQ(host.grid.at(4, 3).attr, 0x0F);
  EXPECT_TRUE(host.fileExists("RM/dsz.com"));  // not a work-directory upload
}

TEST_F(ChooseFromList, QClosesTheListFileAndCleansAWorkDirectory) {
  host.writeFile("UP/dsz.com", "driver");
  // The list file is opened by bare name, so the current directory decides that it lands in UP,
  // where the cleanup must find it.
  host.startIn("C:\\UP");
  program.config.uploadPath = "C:\\UP";
  ListFile list(host.disk, "RELMAT.LST");
  list.writeLine("kept");
  names({"A.ZIP"}, 1);
  EXPECT_EQ(quit({"Q"}, true, &list), 0);
  EXPECT_FALSE(list.isOpen());
  EXPECT_FALSE(host.fileExists("UP/dsz.com"));
  EXPECT_FALSE(host.fileExists("UP/relmat.lst"));
  EXPECT_EQ(host.disk.currentDirectory(2), "C:\\RM");
}

// The send directory named in another form is the home directory: nothing is deleted.
TEST_F(ChooseFromList, QInAWorkDirectoryUploadFromHomeDeletesNothing) {
  for (const char* sendDir : {"C:\\RM", "c:\\rm\\", "RM", "\\rm"}) {
    host.startIn("C:\\");
    host.writeFile("RM/dsz.com", "driver");
    host.startIn("C:\\RM");
    program.config.uploadPath = sendDir;
    ListFile list(host.disk, "RELMAT.LST");
    names({"A.ZIP"}, 1);
    // "RM" names the home directory only when resolved from C:\; from C:\RM it would mean
    // C:\RM\RM. The change comes after the list file is opened, so that file is still in RM.
    if (std::string(sendDir) == "RM") host.startIn("C:\\");  // relative to the current one
    EXPECT_EQ(quit({"q"}, true, &list), 0) << sendDir;
    EXPECT_TRUE(host.fileExists("RM/dsz.com")) << sendDir;
    EXPECT_TRUE(host.fileExists("RM/relmat.lst")) << sendDir;
  }
}

// UP holds no dsz.com here, so the cleanup's delete fails and a FatalError comes out in place of
// the ProgramExit that Q otherwise gives.
TEST_F(ChooseFromList, QWithoutTheDriverCopyIsAnUnhandledFailure) {
  host.startIn("C:\\UP");
  program.config.uploadPath = "C:\\UP";
  names({"A.ZIP"}, 1);
  try {
    choose({"q"}, true);
    FAIL() << "the chooser returned";
  } catch (const FatalError& e) {
    EXPECT_EQ(std::string(e.what()), "File not found: DSZ.COM (looked in " + host.root() + "/UP)");
  }
}

}  // namespace
}  // namespace rm
