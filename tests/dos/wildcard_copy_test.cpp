// SPDX-License-Identifier: MIT
#include "dos/wildcard_copy.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <map>

#include "dos/disk_recorder.h"
#include "dos/dos_error_state.h"
#include "host/sim/sim_host.h"
#include "state/system.h"

namespace rm {
namespace {

namespace fs = std::filesystem;
using testing_disk::deviceFailure;
using testing_disk::DiskRecorder;
using testing_disk::FaultPlan;
using testing_disk::hostError;
using testing_disk::snapshotTree;

// What one copyFiles call left behind.
struct Outcome {
  int code;
  // Holds 99 when copyFiles never reached the point of resetting its count, 0 when it did but no
  // file was completed.
  std::int16_t copied;
  // How far the call got: 0 when storage was too short, 1 while searching for or opening a source,
  // 2 from the destination onwards. Success also leaves 2, so the side alone does not signal a
  // failure.
  std::int16_t side;
};

// A new fixture is built for each test, so files, drives and free storage set up in one test do
// not reach another. Cases looped over inside a test do share them.
class WildcardCopy : public testing::Test {
 protected:
  // Must stay declared before sys, which is constructed from it.
  SimHost host;
  System sys{host};
  DiskRecorder rec;

  // Builds a host path, where letter case counts, in contrast to the DOS paths handed to
  // copyFiles.
  std::string path(const std::string& relative) const { return host.root() + "/" + relative; }
  // copyFiles with copiedCount starting at 99, so that "unchanged" shows.
  Outcome run(const std::string& spec, std::string& destination) {
    // No case expects a side of -1, so a call that failed to set it would show up.
    std::int16_t copied = 99, side = -1;
    copyFiles(sys, spec, destination, copied, side);
    return {getDosErrorCode(sys), copied, side};
  }
  // Takes literals and const strings. The local d is a modifiable string, so the call below picks
  // the reference overload instead of recursing, and the change copyFiles makes to the destination
  // text is dropped.
  Outcome run(const std::string& spec, const std::string& destination) {
    std::string d = destination;
    return run(spec, d);
  }
};

// Above 4096 the size is a flat 4096. Otherwise 612 is taken off and the rest is cut to a multiple
// of 512: 1124 - 612 = 512 stays 512, 1123 - 612 = 511 becomes 0, and 100 - 612 gives -512.
TEST_F(WildcardCopy, BufferSizeRule) {
  const struct {
    std::int32_t freeStorage;
    // Narrower than the storage figure, so -100000 has to be clamped to the lowest 16-bit value
    // instead of being cut to its low bits.
    std::int16_t size;
  } cases[] = {
      {1 << 20, 4096},                                             // the usual case on this host
      {4097, 4096},    {4096, 3072},                               // 3484 down to a multiple of 512
      {1200, 512},     {1124, 512},  {1123, 0},         {101, 0},  // -511 truncates towards zero
      {100, -512},     {0, -512},    {-100000, -32768},  // never wraps round to a positive size
  };
  for (const auto& c : cases) {
    EXPECT_EQ(copyBufferSize(c.freeStorage), c.size) << c.freeStorage;
  }
}

TEST_F(WildcardCopy, SmallStorageSetsTheTransferSize) {
  host.writeFile("HOME/DSZ.COM", std::string(1500, 'd'));
  host.makeDir("WORK");
  // 1200 - 612 = 588, which rounds down to a transfer size of 512.
  host.freeStorage = 1200;
  rec.install(host.disk);
  const auto out = run("C:\\HOME\\DSZ.COM", "C:\\WORK");
  EXPECT_EQ(out.code, 0);
  EXPECT_EQ(rec.count(DiskOp::Write), 3);  // 512, 512, 476
  // The source is DSZ.COM on the host, but the copy is created under the lower-case spelling.
  EXPECT_EQ(host.readFile("WORK/dsz.com"), std::string(1500, 'd'));
}

TEST_F(WildcardCopy, StorageTooShortFailsBeforeOpeningAnything) {
  host.writeFile("HOME/DSZ.COM", "d");
  host.makeDir("WORK");
  // These give buffer sizes of 0, 0, -512, -512 and -32768, so both zero and negative sizes must
  // be refused.
  for (std::int32_t free : {1123, 101, 100, 0, -100000}) {
    SCOPED_TRACE(free);
    host.freeStorage = free;
    rec.install(host.disk);
    const auto out = run("C:\\HOME\\DSZ.COM", "C:\\WORK\\");
    EXPECT_EQ(out.code, 83);
    EXPECT_EQ(out.side, 0);
    // 0 and not 99: the matches had already been counted and the count reset when the storage
    // check failed.
    EXPECT_EQ(out.copied, 0);
    EXPECT_EQ(rec.count(DiskOp::Open) + rec.count(DiskOp::Create), 0);
  }
  EXPECT_FALSE(host.fileExists("WORK/dsz.com"));
}

TEST_F(WildcardCopy, DirectoryPartsOfSourceAndDestination) {
  host.writeFile("HOME/DSZ.COM", "driver");
  host.makeDir("WORK");
  host.makeDir("FLOPPY");
  // Drive A: is a directory inside the same root, so copies between drives can still be checked
  // through host paths.
  host.disk.configure("C=" + host.root() + ";A=" + host.root() + "/FLOPPY", host.root());
  const struct {
    std::string startIn, spec, destination;
    // A backslash is appended unless the text is empty or already ends in a backslash or a colon:
    // WORK becomes WORK\, while A: stays as it is.
    std::string destinationAfter;  // the caller's variable afterwards
    std::string copy;              // host file that must now hold the driver
  } cases[] = {
      {"C:\\", "C:\\HOME\\DSZ.COM", "C:\\WORK", "C:\\WORK\\", "WORK/dsz.com"},
      {"C:\\", "C:\\HOME\\DSZ.COM", "C:\\WORK\\", "C:\\WORK\\", "WORK/dsz.com"},
      {"C:\\", "\\HOME\\*.*", "A:", "A:", "FLOPPY/dsz.com"},      // A: names its current dir
      {"C:\\WORK", "C:\\HOME\\DSZ.COM", "", "", "WORK/dsz.com"},  // the current directory
      {"C:\\HOME", "DSZ.COM", "C:\\WORK", "C:\\WORK\\", "WORK/dsz.com"},  // no directory part
      {"C:\\", "C:HOME\\D*.COM", "WORK", "WORK\\", "WORK/dsz.com"},       // relative on both sides
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.spec + " -> " + c.destination);
    host.startIn(c.startIn);
    // The case is const and copyFiles rewrites its destination argument, so a modifiable copy goes
    // in and is compared afterwards.
    std::string destination = c.destination;
    const auto out = run(c.spec, destination);
    EXPECT_EQ(out.code, 0);
    EXPECT_EQ(out.copied, 1);
    EXPECT_EQ(out.side, 2);
    EXPECT_EQ(destination, c.destinationAfter);
    EXPECT_EQ(host.readFile(c.copy), "driver");
    // Most cases produce the same host file, so it has to go before the next one can prove
    // anything. It also empties FLOPPY again, which the count of 1 for A:*.* below depends on.
    fs::remove(path(c.copy));
  }
  // A: as the source's directory part (the colon ends it).
  host.writeFile("FLOPPY/X.TXT", "x");
  host.startIn("C:\\");
  EXPECT_EQ(run("A:*.*", "C:\\WORK").copied, 1);
  EXPECT_EQ(host.readFile("WORK/x.txt"), "x");
}

TEST_F(WildcardCopy, FailuresBeforeAnyCopyLeaveTheCountAlone) {
  host.makeDir("EMPTY");
  host.makeDir("WORK");
  host.writeFile("HOME/A.TXT", "a");
  const struct {
    const char* what;
    // The 65-character text is "C:\" plus 62 letters, one more than the 64 a path may have.
    std::string spec;
    std::vector<FaultPlan> faults;
    int code;
  } cases[] = {
      {"empty specification", "", {}, 64},
      {"specification of 65", "C:\\" + std::string(62, 'h'), {}, 64},
      {"nothing matches", "C:\\EMPTY\\*.*", {}, 53},
      {"no such file", "C:\\HOME\\DSZ.COM", {}, 53},
      {"source directory missing", "C:\\NODIR\\*.*", {}, 76},
      {"source drive missing", "Q:\\*.*", {}, 77},
      {"drive not ready while counting",
       "C:\\HOME\\*.*",
       {{DiskOp::FindFirst, 1, deviceFailure(2)}},
       71},
  };
  // Taken once and compared after the loop, so a stray file left by one of the cases would be
  // noticed.
  const auto before = snapshotTree(host.root());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    rec.install(host.disk, c.faults);
    const auto out = run(c.spec, "C:\\WORK");
    EXPECT_EQ(out.code, c.code);
    EXPECT_EQ(out.side, 1);
    // These failures come before the count is reset, so the caller's 99 survives. Later failures
    // report 0 or the number of files completed.
    EXPECT_EQ(out.copied, 99);
    EXPECT_EQ(rec.count(DiskOp::Open) + rec.count(DiskOp::Create), 0);
  }
  EXPECT_EQ(snapshotTree(host.root()), before);
}

TEST_F(WildcardCopy, CopiesEveryMatchInSearchOrderKeepingDates) {
  // A hundred days back, so a copy stamped with the current time cannot pass for one that kept its
  // date.
  const auto old = fs::file_time_type::clock::now() - std::chrono::hours(24 * 100);
  // Each file contains its own name, which lets a shortened copy be traced to its source. They are
  // created out of order, so creation order cannot produce the expected sequence.
  for (const char* n : {"c.txt", "A.TXT", "b.txt", "long file name.txt"}) {
    host.writeFile(std::string("HOME/") + n, n);
    fs::last_write_time(path(std::string("HOME/") + n), old);
  }
  host.writeFile("HOME/.hidden", "h");
  host.makeDir("HOME/SUBDIR");
  host.makeDir("WORK");
  // WORK is left out of the snapshot because the copies land there; the rest of the tree must not
  // change.
  const auto before = snapshotTree(host.root(), "WORK");
  rec.install(host.disk);
  const auto out = run("C:\\HOME\\*.*", "C:\\WORK");
  EXPECT_EQ(out.code, 0);
  // The four named files plus .hidden; SUBDIR matches *.* too but is a directory and is skipped.
  EXPECT_EQ(out.copied, 5);
  EXPECT_EQ(out.side, 2);
  EXPECT_EQ(rec.paths(DiskOp::Create),
            (std::vector<std::string>{path("WORK/a.txt"), path("WORK/b.txt"), path("WORK/c.txt"),
                                      path("WORK/hidd~85j"), path("WORK/long~ed8.txt")}));
  EXPECT_EQ(host.readFile("WORK/a.txt"), "A.TXT");
  EXPECT_EQ(host.readFile("WORK/long~ed8.txt"), "long file name.txt");
  EXPECT_EQ(fs::last_write_time(path("WORK/b.txt")), old);
  EXPECT_FALSE(host.fileExists("WORK/subdir"));
  EXPECT_EQ(snapshotTree(host.root(), "WORK"), before);
}

TEST_F(WildcardCopy, StopsAtTheFirstFailure) {
  // With a 4096-byte buffer, 9000 bytes take three writes: 4096, 4096 and 808. Write 4 is
  // therefore the first one of B.TXT, and read 5 falls within B.TXT whether or not end of file
  // costs an extra read.
  for (const char* n : {"A.TXT", "B.TXT", "C.TXT"})
    host.writeFile(std::string("HOME/") + n, std::string(9000, n[0]));
  host.makeDir("WORK");
  const struct {
    const char* what;
    std::vector<FaultPlan> faults;
    bool readOnlySecond;
    // Only the source that cannot be opened gives side 1. A read that fails once the copy is under
    // way is reported with side 2.
    int code, side;
  } cases[] = {
      {"read-only file of the second name", {}, true, 87, 2},
      {"disk full in the second file", {{DiskOp::Write, 4, hostError(ENOSPC), true}}, false, 61, 2},
      {"second source unreadable", {{DiskOp::Open, 2, hostError(EACCES)}}, false, 75, 1},
      {"device fails in the second file",
       {{DiskOp::Read, 5, deviceFailure(devfail::kReadFault)}},
       false,
       57,
       2},
      {"medium write-protected at the second",
       {{DiskOp::Create, 2, deviceFailure(0)}},
       false,
       70,
       2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears the a.txt and any read-only b.txt of the previous case, so the checks below see only
    // what this run wrote.
    fs::remove_all(path("WORK"));
    host.makeDir("WORK");
    if (c.readOnlySecond) {
      host.writeFile("WORK/b.txt", "kept");
      fs::permissions(path("WORK/b.txt"),
                      fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                      fs::perm_options::remove);
    }
    // Installed afresh for each case, because the nth numbers in the fault plans count from the
    // start of that case's copy.
    rec.install(host.disk, c.faults);
    const int descriptors = testing_disk::openDescriptors();
    const auto out = run("C:\\HOME\\*.*", "C:\\WORK");
    EXPECT_EQ(out.code, c.code);
    EXPECT_EQ(out.side, c.side);
    EXPECT_EQ(out.copied, 1);
    EXPECT_EQ(host.readFile("WORK/a.txt"), std::string(9000, 'A'));
    EXPECT_FALSE(host.fileExists("WORK/c.txt"));  // the third is not tried
    if (c.readOnlySecond) {
      EXPECT_EQ(host.readFile("WORK/b.txt"), "kept");
    }
    if (c.code == 61) {
      EXPECT_FALSE(host.fileExists("WORK/b.txt"));  // no partial copy left
    }
    // Both files of the interrupted copy must be closed on the failure paths as well.
    EXPECT_EQ(testing_disk::openDescriptors(), descriptors);
  }
}

TEST_F(WildcardCopy, PathLimitCountsTheBlanksOfTheSlot) {
  // Directory texts of 52 characters and the 12-character slot make 64: accepted.
  const std::string ok(48, 's');    // "C:\" + 48 + "\" = 52
  // With A.TXT the real path would be 53 + 5 = 58 characters and fit, but the full slot makes it
  // 53 + 12 = 65.
  const std::string over(49, 't');  // 53: one too many
  host.writeFile(ok + "/A.TXT", "a");
  host.writeFile(over + "/A.TXT", "a");
  host.makeDir("WORK");
  // Here the slot gives 56 + 12 = 68, although 56 + 5 = 61 would fit.
  host.makeDir(ok + "/OUT");  // "C:\" + 48 + "\OUT\" = 56
  const struct {
    std::string spec, destination;
    int code, side;
    std::int16_t copied;
  } cases[] = {
      {"C:\\" + ok + "\\*.*", "C:\\WORK", 0, 2, 1},
      {"C:\\" + over + "\\*.*", "C:\\WORK", 64, 1, 0},
      {"C:\\WORK\\*.*", "C:\\" + ok + "\\OUT", 64, 2, 0},
  };
  // The order matters: the last case searches C:\WORK\*.* and finds only the a.txt that the first
  // case copied there. Without it the search would fail before the destination length was looked
  // at.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.spec);
    const auto out = run(c.spec, c.destination);
    EXPECT_EQ(out.code, c.code);
    EXPECT_EQ(out.side, c.side);
    EXPECT_EQ(out.copied, c.copied);
  }
  EXPECT_EQ(host.readFile("WORK/a.txt"), "a");
  EXPECT_FALSE(host.fileExists(ok + "/OUT/a.txt"));
}

TEST_F(WildcardCopy, DestinationFailures) {
  host.writeFile("HOME/DSZ.COM", "d");
  // D: is a configured drive whose host directory does not exist, unlike Q:, which is not
  // configured.
  host.disk.configure("C=" + host.root() + ";D=" + host.root() + "/gone", host.root());
  const struct {
    std::string destination;
    int code;
  } cases[] = {
      {"C:\\NODIR", 76},  // the destination directory does not exist
      {"Q:\\", 77},       // no such drive
      {"D:", 71},         // a drive whose medium is gone
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.destination);
    const auto out = run("C:\\HOME\\DSZ.COM", c.destination);
    EXPECT_EQ(out.code, c.code);
    EXPECT_EQ(out.side, 2);
    // The source was found and the count reset before the destination failed.
    EXPECT_EQ(out.copied, 0);
  }
}

TEST_F(WildcardCopy, SourceDirectoryAsDestinationLeavesFilesIntact) {
  host.writeFile("HOME/DSZ.COM", "the driver");
  host.writeFile("HOME/OTHER.TXT", "other");
  fs::create_directory_symlink(path("HOME"), path("LINK"));
  host.makeDir("SUB");
  // The same directory by letter case, slash style, relative path, a detour and a symbolic link,
  // so comparing the texts would not be enough to spot it.
  const std::string destinations[] = {
      "C:\\HOME", "C:\\HOME\\", "c:\\home", "C:/HOME/", "..\\HOME", "C:\\SUB\\..\\HOME", "C:\\LINK",
  };
  // Makes ..\HOME resolve to C:\HOME.
  host.startIn("C:\\SUB");
  const auto before = snapshotTree(host.root());
  for (const auto& d : destinations) {
    SCOPED_TRACE(d);
    const auto out = run("C:\\HOME\\*.*", d);
    // The copy has to be refused before the destination is opened for writing, since truncating it
    // would empty the source.
    EXPECT_EQ(out.code, 87);
    EXPECT_EQ(out.side, 2);
    EXPECT_EQ(out.copied, 0);
  }
  EXPECT_EQ(snapshotTree(host.root()), before);
}

// Renamed into place: the copy is written under a private name and replaces the file of its
// name only once complete; while it is written, and after any failure, that name holds the old
// file whole.
TEST_F(WildcardCopy, RenamedIntoPlaceNeverShowsAPartCopy) {
  const std::string driver(9000, 'n');
  host.writeFile("HOME/DSZ.COM", driver);
  // Lets the success case check that the execute permission carries over to the replacement.
  fs::permissions(path("HOME/DSZ.COM"), fs::perms::owner_exec, fs::perm_options::add);
  const struct {
    const char* what;
    std::vector<FaultPlan> faults;
    int code, side;
    std::int16_t copied;
  } cases[] = {
      {"complete", {}, 0, 2, 1},
      {"disk full", {{DiskOp::Write, 2, hostError(ENOSPC), true}}, 61, 2, 0},
      {"device fails while writing",
       {{DiskOp::Write, 2, deviceFailure(devfail::kWriteFault)}},
       25,
       2,
       0},
      {"rename refused", {{DiskOp::Rename, 1, hostError(EACCES)}}, 75, 2, 0},
      {"source missing", {{DiskOp::FindFirst, 1, hostError(ENOENT)}}, 53, 1, 99},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Restored for every case, since the first one replaces it. The upper-case spelling differs
    // from the lower-case name a new copy would get.
    host.writeFile("WORK/DSZ.COM", "old driver");
    std::vector<std::string> seenWhileWriting;
    std::vector<std::string> written;
    std::int16_t copied = 99, side = -1;
    std::string destination = "C:\\WORK";
    // Declared inside the loop so that the nth numbers start from 1 for each case.
    std::map<DiskOp, int> calls;
    // The case's faults, and a look at the file of the name at every write.
    host.disk.setFaultHook([&](DiskOp op, const std::string& p) -> std::optional<Fault> {
      const int n = ++calls[op];
      if (op == DiskOp::Write) {
        written.push_back(p);
        seenWhileWriting.push_back(host.readFile("WORK/DSZ.COM"));
      }
      for (const auto& f : c.faults) {
        // A sticky fault also hits later calls: with nth 2, writes 2, 3 and onwards fail, while a
        // plain one fails only the second.
        if (f.op == op && (n == f.nth || (f.sticky && n > f.nth))) return f.fault;
      }
      return std::nullopt;
    });
    // Called directly because run() does not pass the last argument, which turns on renaming into
    // place.
    copyFiles(sys, "C:\\HOME\\DSZ.COM", destination, copied, side, true);
    host.disk.setFaultHook(nullptr);
    EXPECT_EQ(getDosErrorCode(sys), c.code);
    EXPECT_EQ(side, c.side);
    EXPECT_EQ(copied, c.copied);
    for (const auto& seen : seenWhileWriting) EXPECT_EQ(seen, "old driver");
    // The private name keeps the base name, swaps the extension and sits in the destination
    // directory.
    for (const auto& w : written) EXPECT_EQ(w, path("WORK/dsz.$$$"));
    // Also covers the refused rename, where the new copy was written in full but must not have
    // touched the old file.
    EXPECT_EQ(host.readFile("WORK/DSZ.COM"), c.code == 0 ? driver : "old driver");
    EXPECT_FALSE(host.fileExists("WORK/dsz.$$$")) << "no private copy is left";
    EXPECT_FALSE(host.fileExists("WORK/dsz.com")) << "replaced under the spelling it had";
    if (c.code == 0) {
      EXPECT_NE(fs::status(path("WORK/DSZ.COM")).permissions() & fs::perms::owner_exec,
                fs::perms::none);
    }
  }
}

}  // namespace
}  // namespace rm
