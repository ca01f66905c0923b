// SPDX-License-Identifier: MIT
#include "dos/file_services.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>

#include "dos/disk_recorder.h"
#include "dos/dos_error_state.h"
#include "host/disk/disk_names.h"
#include "host/sim/sim_host.h"
#include "state/system.h"

namespace rm {
namespace {

namespace fs = std::filesystem;
using testing_disk::deviceFailure;
using testing_disk::DiskRecorder;
using testing_disk::FaultPlan;
using testing_disk::hostError;

// A fixed date for sources, far from now, so a copy that keeps it is plain to see.
const fs::file_time_type kOldTime = fs::file_time_type::clock::now() - std::chrono::hours(24 * 400);

// Each test gets a fresh simulated host, a System over it and a recorder. The recorder counts
// calls from its last install(), so a test installs it again before each call it wants to count or
// make fail. The helpers wrap the two services under test in the form their callers use: a list
// whose element 0 is the specification, and a buffer whose length sets the size of a read.
class FileServices : public testing::Test {
 protected:
  SimHost host;
  System sys{host};
  DiskRecorder rec;

  std::string path(const std::string& relative) const { return host.root() + "/" + relative; }
  // Taking away the write bits of owner, group and others is what makes the services see a
  // read-only file.
  void makeReadOnly(const std::string& relative) {
    fs::permissions(path(relative),
                    fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
  }
  // Every name readFileNames writes for `spec`, with slots of 12 blanks, trailing blanks cut.
  std::vector<std::string> namesOf(const std::string& spec, std::size_t slots) {
    // One element more than the slots, because element 0 carries the specification and the names
    // begin at 1.
    std::vector<std::string> list(slots + 1, std::string(12, ' '));
    list[0] = spec;
    readFileNames(sys, list);
    std::vector<std::string> out;
    for (std::size_t i = 1; i < list.size(); ++i) {
      // For a slot of blanks only, find_last_not_of gives npos, and npos + 1 wraps to 0, so the
      // result is an empty string.
      out.push_back(list[i].substr(0, list[i].find_last_not_of(' ') + 1));
    }
    return out;
  }
  // copyOneFile with a buffer of `size` blanks; answers failingSide.
  int copy(const std::string& from, const std::string& to, std::size_t size = 4096) {
    std::string buffer(size, ' ');
    // The tests expect 0, 1 or 2 here, so a -1 that comes back shows that copyOneFile never set
    // the side. 0 means no file was opened, 1 a failure on the source, and 2 is both a failure
    // from the destination on and a copy that succeeded. The error code tells those last two
    // apart.
    std::int16_t side = -1;
    copyOneFile(sys, from, to, buffer, side);
    return side;
  }
};

// --- Directory search ---------------------------------------------------------------------

TEST_F(FileServices, SearchFindsHiddenAndReadOnlyFilesButNoDirectoriesInOneOrder) {
  host.writeFile("D/b.txt", "b");
  host.writeFile("D/A.TXT", "a");
  host.writeFile("D/.profile", "hidden");
  host.writeFile("D/LongFileName.zip", "long");
  host.writeFile("D/ro.dat", "ro");
  makeReadOnly("D/ro.dat");
  host.makeDir("D/SUBDIR");
  host.makeDir("D/SUB.EXT");

  // Five files count, the hidden and the read-only one among them; the two directories do not,
  // even the one with an extension.
  EXPECT_EQ(countFiles(sys, "C:\\D\\*.*"), 5);
  EXPECT_EQ(hasDosError(sys), 0);
  const auto names = namesOf("C:\\D\\*.*", 5);
  EXPECT_EQ(getDosErrorCode(sys), 0);
  // Sorted by the shown names, which are upper case. The two names that do not fit the 8.3 form
  // appear under an alias.
  EXPECT_EQ(names,
            (std::vector<std::string>{"A.TXT", "B.TXT", "LONG~6OY.ZIP", "PROF~RA4", "RO.DAT"}));

  // The alias a name was shown by leads back to its host file.
  EXPECT_EQ(copy("C:\\D\\LONG~6OY.ZIP", "C:\\D\\COPY.ZIP"), 2);
  EXPECT_EQ(getDosErrorCode(sys), 0);
  EXPECT_EQ(host.readFile("D/copy.zip"), "long");
}

TEST_F(FileServices, SpecificationLengthRule) {
  const std::string dir(57, 'd');  // "C:\" + 57 + "\*.*" is exactly 64 characters
  host.writeFile(dir + "/F.TXT", "x");
  const struct {
    std::string spec;
    int code;       // of both routines
    bool searched;  // whether a directory search was made
  } cases[] = {
      {"C:\\" + dir + "\\*.*", 0, true},     // 64 characters: accepted
      {"C:\\" + dir + "\\F.TX", 64, false},  // 65 characters
      {"", 64, false},                       // empty
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.spec.size());
    // Installing again sets the counts back to zero, so the number of searches below belongs to
    // this row alone.
    rec.install(host.disk);
    const auto n = countFiles(sys, c.spec);
    EXPECT_EQ(getDosErrorCode(sys), c.code);
    EXPECT_EQ(n, c.code == 0 ? 1 : 0);
    // The slot has 13 characters, one more than a name field. F.TXT is padded to 12 and the last
    // exclamation mark stays.
    std::vector<std::string> slots{c.spec, "unchanged!!!!"};
    readFileNames(sys, slots);
    EXPECT_EQ(getDosErrorCode(sys), c.code);
    EXPECT_EQ(slots[1], c.code == 0 ? "F.TXT       !" : "unchanged!!!!");
    // One FindFirst for the count and one for the names. A refused specification gives 0, so its
    // length is checked before the disk is touched.
    EXPECT_EQ(rec.count(DiskOp::FindFirst), c.searched ? 2 : 0);
  }
}

TEST_F(FileServices, SearchFailuresGiveTheirCodes) {
  host.makeDir("EMPTY");
  host.disk.configure("C=" + host.root() + ";D=" + host.root() + "/gone", host.root());
  const struct {
    std::string spec;
    int countCode;  // countFiles
    int readCode;   // readFileNames
  } cases[] = {
      {"C:\\EMPTY\\*.*", 0, 53},   // nothing matches: no error for the count, 53 for the names
      {"C:\\NOSUCH.TXT", 0, 53},   // a plain name that is not there
      {"C:\\NODIR\\*.*", 76, 76},  // path not found
      {"Q:\\*.*", 77, 77},         // no such drive
      {"D:\\*.*", 71, 71},         // a mapped drive whose directory is missing: not ready
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.spec);
    EXPECT_EQ(countFiles(sys, c.spec), 0);
    EXPECT_EQ(getDosErrorCode(sys), c.countCode);
    // The slot is long enough for a name, so the marks still there afterwards show that a failed
    // search writes nothing.
    std::vector<std::string> slots{c.spec, std::string(12, '#')};
    readFileNames(sys, slots);
    EXPECT_EQ(getDosErrorCode(sys), c.readCode);
    EXPECT_EQ(slots[1], std::string(12, '#'));
  }
}

TEST_F(FileServices, DeviceFailureDuringSearchAbandonsIt) {
  for (const char* n : {"A", "B", "C"}) host.writeFile(std::string("D/") + n, n);
  // FindFirst delivers the first match and each FindNext one more. A failure in the second
  // FindNext therefore leaves A and B in the slots.
  const struct {
    FaultPlan plan;
    int code;
    std::vector<std::string> names;  // what readFileNames leaves in three slots
  } cases[] = {
      {{DiskOp::FindFirst, 1, deviceFailure(devfail::kNotReady)}, 71, {"", "", ""}},
      {{DiskOp::FindNext, 2, deviceFailure(devfail::kReadFault)}, 57, {"A", "B", ""}},
      {{DiskOp::FindNext, 1, Fault{0, devfail::kGeneralFailure, dosx::kSharingViolation}},
       86,
       {"A", "", ""}},
  };
  for (const auto& c : cases) {
    rec.install(host.disk, {c.plan});
    // The count does not report a part: it is 0 even when two files had been found before the
    // failure.
    EXPECT_EQ(countFiles(sys, "C:\\D\\*.*"), 0);
    EXPECT_EQ(getDosErrorCode(sys), c.code);
    // The plan names the nth call since install(), so without a new start the second search would
    // miss its fault.
    rec.install(host.disk, {c.plan});
    EXPECT_EQ(namesOf("C:\\D\\*.*", 3), c.names);
    EXPECT_EQ(getDosErrorCode(sys), c.code);
    EXPECT_EQ(sys.dosError.criticalErrorSeen, 0);
  }
}

TEST_F(FileServices, NamesFillTwelveCharactersOfEachSlotAndKeepTheRest) {
  host.writeFile("D/ABCDEFGH.TXT", "");
  host.writeFile("D/B", "");
  host.writeFile("D/C.C", "");
  // Three slots of 15, 15 and 11 characters for three names. The last is one short of a name
  // field, so C.C is not written and the code becomes 83, while the two names before it stay.
  std::vector<std::string> slots{"C:\\D\\*.*", std::string(15, '-'), std::string(15, ' '),
                                 "short slot!"};
  readFileNames(sys, slots);
  EXPECT_EQ(getDosErrorCode(sys), 83);  // the third slot has 11 characters
  // The name fills exactly 12 characters, so the three dashes behind it are untouched.
  EXPECT_EQ(slots[1], "ABCDEFGH.TXT---");
  EXPECT_EQ(slots[2], "B              ");
  EXPECT_EQ(slots[3], "short slot!");
}

TEST_F(FileServices, NamesStopAtTheEndOfTheCallersList) {
  for (const char* n : {"A", "B", "C"}) host.writeFile(std::string("D/") + n, n);
  // Three files match but there is one slot: the names stop there without an error, and the list
  // does not grow.
  std::vector<std::string> slots{"C:\\D\\*.*", std::string(12, ' ')};
  readFileNames(sys, slots);
  EXPECT_EQ(getDosErrorCode(sys), 0);
  ASSERT_EQ(slots.size(), 2u);
  EXPECT_EQ(slots[1], "A           ");
}

// The upload chooser's names pass: the host names' order (and the first names in it when the
// slots are fewer), and the host name of every slot filled with an alias. The count and the
// plain search keep the shown names' order.
TEST_F(FileServices, NamesInTheHostNamesOrderTellTheLongNamesOfAliases) {
  // This list must stand in the expected order already, because positions in it are compared with
  // slots below. It puts B9 before b10, and README and readme differ only in case, so their
  // upper-case forms collide.
  const std::vector<std::string> hostOrder = {"alpha beta.zip", "B9.TXT", "b10.txt",
                                              "README",         "readme", "Zeta file.txt"};
  for (const std::string& n : hostOrder) host.writeFile("D/" + n, n);
  // The expected aliases are worked out from the same host names, so none is spelled out here.
  const DirectoryNames names(hostOrder);
  EXPECT_EQ(countFiles(sys, "C:\\D\\*.*", SearchOrder::hostName), 6);

  // Six slots take the whole list, four only its beginning.
  for (std::size_t slots : {6u, 4u}) {
    SCOPED_TRACE(slots);
    std::vector<std::string> list(slots + 1, std::string(12, ' '));
    list[0] = "C:\\D\\*.*";
    std::vector<std::pair<std::size_t, std::string>> aliases;
    NameListOptions options;
    options.order = SearchOrder::hostName;
    // The name is copied into a string, so the later comparison does not depend on how long the
    // view stays valid.
    options.onAlias = [&](std::size_t slot, std::string_view h) { aliases.emplace_back(slot, h); };
    readFileNames(sys, list, options);
    EXPECT_EQ(getDosErrorCode(sys), 0);
    std::vector<std::pair<std::size_t, std::string>> expectedAliases;
    for (std::size_t k = 1; k <= slots; ++k) {
      // shown() counts from 0 and the slots from 1.
      const std::string shown = names.shown(k - 1);
      EXPECT_EQ(list[k].substr(0, list[k].find_last_not_of(' ') + 1), shown) << k;
      // A name that is merely put in upper case is no alias: b10.txt shown as B10.TXT is not
      // reported, while alpha beta.zip is too long for 8.3 and is.
      if (shown != upperAscii(hostOrder[k - 1])) expectedAliases.emplace_back(k, hostOrder[k - 1]);
    }
    EXPECT_EQ(aliases, expectedAliases);
  }
  // B10.TXT before B9.TXT by shown name, as the directory search has always listed them.
  const auto plain = namesOf("C:\\D\\*.*", 6);
  // Compared character by character, the 1 of B10 comes before the 9 of B9.
  EXPECT_EQ(std::vector<std::string>(plain.begin() + 1, plain.begin() + 3),
            (std::vector<std::string>{"B10.TXT", "B9.TXT"}));
}

// --- Copying one file ---------------------------------------------------------------------

TEST_F(FileServices, CopyKeepsContentDateAndExecuteBitButNoAttributes) {
  const std::string content(200, 'z');
  host.writeFile("SRC/PROG.COM", content);
  fs::last_write_time(path("SRC/PROG.COM"), kOldTime);
  fs::permissions(path("SRC/PROG.COM"),
                  fs::perms::owner_read | fs::perms::owner_exec);  // read-only
  host.makeDir("DST");
  rec.install(host.disk);

  // 65 is the smallest buffer these tests see accepted; 64 is refused with code 83.
  EXPECT_EQ(copy("C:\\SRC\\PROG.COM", "C:\\DST\\PROG.COM", 65), 2);
  EXPECT_EQ(getDosErrorCode(sys), 0);
  EXPECT_EQ(host.readFile("DST/prog.com"), content);
  // This looks straight at the host's folder, where the new copy has a lower-case name.
  EXPECT_EQ(fs::last_write_time(path("DST/prog.com")), kOldTime);
  const auto perms = fs::status(path("DST/prog.com")).permissions();
  EXPECT_NE(perms & fs::perms::owner_exec, fs::perms::none);
  EXPECT_NE(perms & fs::perms::owner_write,
            fs::perms::none);              // the read-only attribute stays behind
  EXPECT_EQ(rec.count(DiskOp::Write), 4);  // 65 bytes at a time: 65, 65, 65, 5
  // One close for the source and one for the copy.
  EXPECT_EQ(rec.count(DiskOp::Close), 2);
}

TEST_F(FileServices, CopyReplacesAnExistingWritableFile) {
  // The new content is shorter than the old, so a file that was not truncated would show the rest
  // of the old text.
  host.writeFile("A.TXT", "new");
  host.writeFile("B.TXT", "old and longer");
  EXPECT_EQ(copy("A.TXT", "b.txt"), 2);
  EXPECT_EQ(getDosErrorCode(sys), 0);
  EXPECT_EQ(host.readFile("B.TXT"), "new");
}

TEST_F(FileServices, TooShortBufferOpensNothing) {
  host.writeFile("A.TXT", "a");
  // 64 is the longest buffer refused, one short of the limit.
  for (std::size_t size : {0u, 1u, 64u}) {
    rec.install(host.disk);
    EXPECT_EQ(copy("C:\\A.TXT", "C:\\B.TXT", size), 0);
    EXPECT_EQ(getDosErrorCode(sys), 83);
    EXPECT_EQ(rec.count(DiskOp::Open) + rec.count(DiskOp::Create), 0);
  }
  EXPECT_FALSE(host.fileExists("b.txt"));
}

TEST_F(FileServices, FailuresBeforeTheCopyLoop) {
  host.writeFile("A.TXT", "keep");
  host.writeFile("RO.TXT", "read-only");
  makeReadOnly("RO.TXT");
  host.writeFile("W.TXT", "writable");
  host.disk.configure("C=" + host.root() + ";D=" + host.root() + "/gone", host.root());
  const std::string longPath = "C:\\" + std::string(62, 'x');  // 65 characters
  // The rows follow the order of the work: source path, opening, its date, then the destination. A
  // refused Create gives 67 when the destination does not exist, as with B.TXT, and 75 when it
  // does, as with W.TXT. The last row makes the attribute query fail after such a refusal, and the
  // code of that failure, 71, is the one reported.
  const struct {
    const char* what;
    std::string source, destination;
    std::vector<FaultPlan> faults;
    int code, side;
    bool sourceOpened = false;  // so the clean-up closes it, once
  } cases[] = {
      {"source path empty", "", "C:\\B.TXT", {}, 64, 1},
      {"source path of 65", longPath, "C:\\B.TXT", {}, 64, 1},
      {"source missing", "C:\\NONE.TXT", "C:\\B.TXT", {}, 53, 1},
      {"source directory missing", "C:\\NODIR\\A.TXT", "C:\\B.TXT", {}, 76, 1},
      {"source drive missing", "Q:\\A.TXT", "C:\\B.TXT", {}, 77, 1},
      {"source drive not ready", "D:\\A.TXT", "C:\\B.TXT", {}, 71, 1},
      {"too many open files",
       "C:\\A.TXT",
       "C:\\B.TXT",
       {{DiskOp::Open, 1, hostError(EMFILE)}},
       78,
       1},
      {"source refused", "C:\\A.TXT", "C:\\B.TXT", {{DiskOp::Open, 1, hostError(EACCES)}}, 75, 1},
      {"date unreadable",
       "C:\\A.TXT",
       "C:\\B.TXT",
       {{DiskOp::GetFileTime, 1, deviceFailure(12)}},
       57,
       1,
       true},
      {"destination path empty", "C:\\A.TXT", "", {}, 64, 2},
      {"destination path of 65", "C:\\A.TXT", longPath, {}, 64, 2},
      {"read-only destination", "C:\\A.TXT", "C:\\RO.TXT", {}, 87, 2},
      {"destination directory missing", "C:\\A.TXT", "C:\\NODIR\\B.TXT", {}, 76, 2},
      {"destination drive missing", "C:\\A.TXT", "Q:\\B.TXT", {}, 77, 2},
      {"destination drive not ready", "C:\\A.TXT", "D:\\B.TXT", {}, 71, 2},
      {"no handle for the copy",
       "C:\\A.TXT",
       "C:\\B.TXT",
       {{DiskOp::Create, 1, hostError(EMFILE)}},
       78,
       2},
      {"directory full", "C:\\A.TXT", "C:\\B.TXT", {{DiskOp::Create, 1, hostError(EACCES)}}, 67, 2},
      {"other refusal", "C:\\A.TXT", "C:\\W.TXT", {{DiskOp::Create, 1, hostError(EACCES)}}, 75, 2},
      {"destination is a directory", "C:\\A.TXT", "C:\\", {}, 75, 2},
      {"write-protected medium",
       "C:\\A.TXT",
       "C:\\B.TXT",
       {{DiskOp::Create, 1, deviceFailure(0)}},
       70,
       2},
      {"read-only file system",
       "C:\\A.TXT",
       "C:\\B.TXT",
       {{DiskOp::Create, 1, hostError(EROFS)}},
       70,
       2},
      {"attributes unreadable",
       "C:\\A.TXT",
       "C:\\B.TXT",
       {{DiskOp::Create, 1, hostError(EACCES)}, {DiskOp::GetAttributes, 1, deviceFailure(2)}},
       71,
       2},
  };
  // The snapshot holds contents, modification times and permissions, so a destination that was
  // emptied or merely touched would show as well as a new file.
  const auto before = testing_disk::snapshotTree(host.root());
  // The count includes the descriptor that reading /proc/self/fd itself needs. It is in both
  // numbers, so comparing them still works.
  const int descriptors = testing_disk::openDescriptors();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    rec.install(host.disk, c.faults);
    EXPECT_EQ(copy(c.source, c.destination), c.side);
    EXPECT_EQ(getDosErrorCode(sys), c.code);
    EXPECT_EQ(testing_disk::openDescriptors(), descriptors);
    // The condition covers both terms of the or. A failure on side 2 comes after the source was
    // opened, so there is one close; on side 1 there is one only when the opening had succeeded.
    EXPECT_EQ(rec.count(DiskOp::Close), c.side == 2 || c.sourceOpened ? 1 : 0);
    // A destination the copy did not create must not be deleted, least of all the read-only one.
    EXPECT_EQ(rec.count(DiskOp::Delete), 0);
  }
  EXPECT_EQ(testing_disk::snapshotTree(host.root()), before);  // nothing created or changed
}

TEST_F(FileServices, DiskFullDeletesThePartialCopy) {
  host.writeFile("A.DAT", std::string(10000, 'a'));
  host.makeDir("OUT");
  for (int err : {ENOSPC, EDQUOT, EFBIG}) {
    // With the 4096-character buffer the 10000 bytes go out as 4096, 4096 and 1808. Failing the
    // second write leaves a copy that is really partial.
    rec.install(host.disk, {{DiskOp::Write, 2, hostError(err)}});
    const int descriptors = testing_disk::openDescriptors();
    EXPECT_EQ(copy("C:\\A.DAT", "C:\\OUT\\A.DAT"), 2);
    // The three host errors, for a full disk, a used-up quota and a file too large, give the same
    // code.
    EXPECT_EQ(getDosErrorCode(sys), 61);
    EXPECT_FALSE(host.fileExists("OUT/a.dat"));
    EXPECT_EQ(rec.count(DiskOp::Close), 2);
    EXPECT_EQ(rec.count(DiskOp::Delete), 1);
    EXPECT_EQ(testing_disk::openDescriptors(), descriptors);
  }
  EXPECT_EQ(host.readFile("A.DAT"), std::string(10000, 'a'));
}

TEST_F(FileServices, FailureInTheCopyLoopClosesBothFiles) {
  host.writeFile("A.DAT", std::string(10000, 'a'));
  // A host EIO gives the same code as the device failure in the same direction: 57 for reading, 25
  // for writing. In the last row the data is already written when setting the date fails, and this
  // still counts as a failed copy.
  const struct {
    const char* what;
    FaultPlan fault;
    int code;
  } cases[] = {
      {"device fails mid-read", {DiskOp::Read, 2, deviceFailure(devfail::kReadFault)}, 57},
      {"device fails mid-write", {DiskOp::Write, 2, deviceFailure(devfail::kWriteFault)}, 25},
      {"medium taken out mid-read", {DiskOp::Read, 2, hostError(EIO)}, 57},
      {"medium taken out mid-write", {DiskOp::Write, 2, hostError(EIO)}, 25},
      {"read refused directly", {DiskOp::Read, 2, hostError(EBADF)}, 52},
      {"write refused directly", {DiskOp::Write, 2, hostError(EACCES)}, 75},
      {"lock violation",
       {DiskOp::Read, 1, Fault{0, devfail::kGeneralFailure, dosx::kLockViolation}},
       85},
      {"date not set", {DiskOp::SetFileTime, 1, deviceFailure(devfail::kWriteProtected)}, 70},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    rec.install(host.disk, {c.fault});
    const int descriptors = testing_disk::openDescriptors();
    // B.DAT is left behind by each round, so from the second one on the copy replaces an existing
    // file.
    EXPECT_EQ(copy("C:\\A.DAT", "C:\\B.DAT"), 2);
    EXPECT_EQ(getDosErrorCode(sys), c.code);
    EXPECT_EQ(rec.count(DiskOp::Close), 2);
    EXPECT_EQ(rec.count(DiskOp::Delete), 0);  // only a full disk deletes the copy
    EXPECT_EQ(testing_disk::openDescriptors(), descriptors);
    EXPECT_EQ(sys.dosError.criticalErrorSeen, 0);
  }
}

TEST_F(FileServices, DeviceFailureDuringCleanUpRepeatsNothing) {
  host.writeFile("A.DAT", std::string(10000, 'a'));
  // The full disk at the first write starts the clean-up, and the second fault of each row then
  // strikes within it.
  const auto full = FaultPlan{DiskOp::Write, 1, hostError(ENOSPC)};
  const struct {
    const char* what;
    // The first close is the copy's and the second the source's, so the number of the call picks
    // the file.
    FaultPlan cleanUpFault;
    int code;
    bool copyLeft;  // the delete itself failed
  } cases[] = {
      {"closing the copy", {DiskOp::Close, 1, deviceFailure(devfail::kWriteFault)}, 25, false},
      {"deleting the copy", {DiskOp::Delete, 1, deviceFailure(devfail::kNotReady)}, 71, true},
      {"closing the source",
       {DiskOp::Close, 2, deviceFailure(devfail::kGeneralFailure)},
       57,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each round begins with an empty B.DAT, whether the one before deleted it or left it.
    host.writeFile("B.DAT", "");
    rec.install(host.disk, {full, c.cleanUpFault});
    const int descriptors = testing_disk::openDescriptors();
    EXPECT_EQ(copy("C:\\A.DAT", "C:\\B.DAT"), 2);
    // The failure in the clean-up replaces the 61 of the full disk.
    EXPECT_EQ(getDosErrorCode(sys), c.code);
    // The recorder counts a call before it returns the fault, so failed attempts are included: a
    // retry would make three closes or two deletes. The counts also show that one failed step does
    // not stop the others.
    EXPECT_EQ(rec.count(DiskOp::Close), 2);
    EXPECT_EQ(rec.count(DiskOp::Delete), 1);
    EXPECT_EQ(host.fileExists("B.DAT"), c.copyLeft);
    EXPECT_EQ(testing_disk::openDescriptors(), descriptors);
  }
}

TEST_F(FileServices, CopyOntoItselfLeavesTheFileIntact) {
  host.writeFile("WORK/DSZ.COM", "the driver");
  host.writeFile("WORK/LongFileName.com", "long");
  // The hard link is the same file under a path that has nothing in common with the other, so
  // comparing path texts, however normalised, could not find it.
  fs::create_hard_link(path("WORK/DSZ.COM"), path("OTHER.COM"));
  fs::create_directory_symlink(path("WORK"), path("LINK"));
  host.makeDir("SUB");
  // The relative path in the table starts from SUB.
  host.startIn("C:\\SUB");
  const struct {
    std::string source, destination;
  } cases[] = {
      {"C:\\WORK\\DSZ.COM", "C:\\WORK\\DSZ.COM"},    // the very same text
      {"C:\\WORK\\DSZ.COM", "c:\\work\\dsz.com"},    // another letter case
      {"C:\\WORK\\DSZ.COM", "C:/WORK/DSZ.COM"},      // other separators
      {"C:\\WORK\\DSZ.COM", "C:\\WORK\\\\DSZ.COM"},  // a doubled backslash
      {"C:\\WORK\\DSZ.COM", "..\\WORK\\DSZ.COM"},    // relative to the current directory
      {"C:\\WORK\\DSZ.COM", "C:\\SUB\\..\\WORK\\.\\DSZ.COM"},
      {"C:\\WORK\\DSZ.COM", "C:\\LINK\\DSZ.COM"},                // through a linked directory
      {"C:\\WORK\\DSZ.COM", "C:\\OTHER.COM"},                    // a hard link
      {"C:\\WORK\\DSZ.COM", "C:\\WORK\\DSZ.COM    "},            // trailing blanks
      {"C:\\WORK\\LONG~GT8.COM", "C:\\WORK\\longfilename.com"},  // alias and host name
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.destination);
    rec.install(host.disk);
    const int descriptors = testing_disk::openDescriptors();
    EXPECT_EQ(copy(c.source, c.destination), 2);
    EXPECT_EQ(getDosErrorCode(sys), 87);
    // Creating the destination would empty the file before a byte of it was read, so the match has
    // to be found before Create. The code is 87, as for a read-only destination.
    EXPECT_EQ(rec.count(DiskOp::Create), 0);
    EXPECT_EQ(testing_disk::openDescriptors(), descriptors);
  }
  EXPECT_EQ(host.readFile("WORK/DSZ.COM"), "the driver");
  EXPECT_EQ(host.readFile("WORK/LongFileName.com"), "long");
}

TEST_F(FileServices, TrailingBlanksAreNotPartOfTheName) {
  host.writeFile("A.TXT", "a");
  // Padded names such as those readFileNames leaves in its slots can thus be passed on as they
  // are.
  EXPECT_EQ(copy("C:\\A.TXT       ", "C:\\B.TXT       "), 2);
  EXPECT_EQ(getDosErrorCode(sys), 0);
  EXPECT_EQ(host.readFile("b.txt"), "a");
  // The host allows blanks in file names, so the folder itself is searched for a copy that kept
  // them.
  for (const auto& e : fs::directory_iterator(host.root())) {
    EXPECT_EQ(e.path().filename().string().find(' '), std::string::npos);
  }
}

}  // namespace
}  // namespace rm
