// SPDX-License-Identifier: MIT
// What became of a received file, from the facts the staging folder gathers once lrzsz has
// ended: how lrzsz ended, where the file was found, its permissions and size, and where it
// could be stored.

#include "dsz/received_file.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

namespace dsz {
namespace {

// Pins down the decisions made about a received file from a plain ReceivedFileFacts value, without
// touching a real file or process. Table rows set the facts that matter and leave the others at
// their defaults; a loop then hands each row to worthStoring and receivedFileResult, to resumable
// or to takesSendersTime. Many rows differ from a neighbour in one fact, which shows which fact
// wins when several point different ways. The rows share a few constants for how lrzsz ended, and
// storageName is checked separately on bare names.
struct ReceivedCase {
  const char* what;
  ReceivedFileFacts facts;
  bool stored;  // worthStoring()
  FileOutcome outcome;
  // Empty for complete, storedAside and incomplete; the rows expect a text only with lineLost and
  // failed.
  const char* error;
  // Filled only when the file went somewhere other than its own name: storedUnder "A.BIN" gives an
  // empty string here, "A.BIN.0" gives "A.BIN.0".
  const char* storedAs;
  // The size the result reports, which is 0 for a name that holds no regular file even where the
  // facts say 100.
  std::uint64_t bytes;
};

constexpr ReceiveEnd kClean{};
// A failed exit alone does not settle the outcome of a file; its place in the batch, its size and
// its permissions still decide.
constexpr ReceiveEnd kFailed{.exitCode = 1};
constexpr ReceiveEnd kKilled{.exitCode = 137, .killed = true};
constexpr ReceiveEnd kHungUp{.exitCode = 1, .lineHungUp = true};
// Both flags at once show the order of the checks: the outcome is lineLost, not a plain
// incomplete, and the error is "Line lost" even when the peer was silent too.
constexpr ReceiveEnd kKilledHungUp{.exitCode = 137, .killed = true, .lineHungUp = true};

// The rows fix an order of precedence. A failed store beats a hang-up, and so does a write error
// on the last file. An announced size beats permissions: mode 0600 with 100 of 100 bytes is
// complete, mode 0644 with 99 of 100 is incomplete. Without an announced size, permissions other
// than owner-only mark a finished file, but not for a resumed file, nor for the last file of a
// killed receive. Files found as watchedBefore are complete in every row, even with a write error
// or a short size.
const ReceivedCase kCases[] = {
    {"a clean end completes the last file, even owner-only",
     {.end = kClean, .mode = 0600, .bytes = 100, .storedUnder = "A.BIN"},
     true,
     FileOutcome::complete,
     "",
     "",
     100},
    {"a file lrzsz began another after was completed",
     {.end = kFailed, .found = FoundBy::watchedBefore, .mode = 0600, .bytes = 100},
     true,
     FileOutcome::complete,
     "",
     "",
     100},
    {"the last file with the sender's permissions was completed",
     {.end = kFailed, .mode = 0644, .bytes = 100},
     true,
     FileOutcome::complete,
     "",
     "",
     100},
    {"the last file still owner-only broke off",
     {.end = kFailed, .mode = 0600, .bytes = 100},
     true,
     FileOutcome::incomplete,
     "",
     "",
     100},
    {"a new file that broke off with nothing in it is not kept",
     {.end = kFailed, .mode = 0600, .bytes = 0},
     false,
     FileOutcome::incomplete,
     "",
     "",
     0},
    {"a resume's file that broke off is kept however short",
     {.end = kFailed, .preLinked = true, .mode = 0644, .bytes = 0},
     true,
     FileOutcome::incomplete,
     "",
     "",
     0},
    {"a resumed last file tells nothing by its permissions",
     {.end = kFailed, .preLinked = true, .mode = 0644, .bytes = 500},
     true,
     FileOutcome::incomplete,
     "",
     "",
     500},
    {"a file killed in the middle broke off whatever its permissions",
     {.end = kKilled, .mode = 0644, .bytes = 100},
     true,
     FileOutcome::incomplete,
     "",
     "",
     100},
    {"a hang-up loses the line",
     {.end = kHungUp, .mode = 0600, .bytes = 100},
     true,
     FileOutcome::lineLost,
     "Line lost",
     "",
     100},
    {"a killed receive on a line that hung up lost the line",
     {.end = kKilledHungUp, .mode = 0644, .bytes = 100},
     true,
     FileOutcome::lineLost,
     "Line lost",
     "",
     100},
    {"a silent peer loses the line",
     {.end = kKilled, .peerSilent = true, .mode = 0600, .bytes = 100},
     true,
     FileOutcome::lineLost,
     "Peer silent",
     "",
     100},
    {"a hang-up is named before a silent peer",
     {.end = kKilledHungUp, .peerSilent = true, .mode = 0600, .bytes = 100},
     true,
     FileOutcome::lineLost,
     "Line lost",
     "",
     100},
    {"a write failure fails the last file even when lrzsz ended well",
     {.end = kClean, .writeError = ENOSPC, .mode = 0644, .bytes = 100},
     true,
     FileOutcome::failed,
     "Disk full",
     "",
     100},
    {"a write failure is named before a hang-up",
     {.end = kKilledHungUp, .writeError = ENOSPC, .mode = 0600, .bytes = 100},
     true,
     FileOutcome::failed,
     "Disk full",
     "",
     100},
    {"a write failure leaves the files before the last complete",
     {.end = kKilled, .writeError = ENOSPC, .found = FoundBy::watchedBefore, .bytes = 100},
     true,
     FileOutcome::complete,
     "",
     "",
     100},
    {"a missed file with the sender's permissions was completed",
     {.end = kKilled, .found = FoundBy::missed, .mode = 0644, .bytes = 100},
     true,
     FileOutcome::complete,
     "",
     "",
     100},
    {"a missed file still owner-only broke off",
     {.end = kFailed, .found = FoundBy::missed, .mode = 0600, .bytes = 100},
     true,
     FileOutcome::incomplete,
     "",
     "",
     100},
    {"a missed file whose permissions cannot be read broke off",
     {.end = kFailed, .found = FoundBy::missed, .modeKnown = false, .bytes = 100},
     true,
     FileOutcome::incomplete,
     "",
     "",
     100},
    {"a missed file of a clean end is complete",
     {.end = kClean, .found = FoundBy::missed, .mode = 0600, .bytes = 100},
     true,
     FileOutcome::complete,
     "",
     "",
     100},
    {"what a killed dsz kept, still owner-only, broke off",
     {.end = kFailed, .found = FoundBy::leftBehind, .mode = 0600, .bytes = 100},
     true,
     FileOutcome::incomplete,
     "",
     "",
     100},
    {"what a killed dsz kept with the sender's permissions was completed",
     {.end = kKilled, .found = FoundBy::leftBehind, .mode = 0644, .bytes = 100},
     true,
     FileOutcome::complete,
     "",
     "",
     100},
    {"a name that holds no regular file broke off, even after a clean end",
     {.end = kClean, .regular = false, .bytes = 100},
     false,
     FileOutcome::incomplete,
     "",
     "",
     0},
    {"a name that holds no regular file on a lost line",
     {.end = kHungUp, .regular = false},
     false,
     FileOutcome::lineLost,
     "Line lost",
     "",
     0},
    {"a complete file stored under another name is stored aside",
     {.end = kClean, .bytes = 100, .storedUnder = "A.BIN.0"},
     true,
     FileOutcome::storedAside,
     "",
     "A.BIN.0",
     100},
    {"a broken-off file stored under another name stays incomplete",
     {.end = kFailed, .mode = 0600, .bytes = 100, .storedUnder = "A.BIN.1"},
     true,
     FileOutcome::incomplete,
     "",
     "A.BIN.1",
     100},
    {"a file that could not be stored failed",
     {.end = kClean, .bytes = 100, .storeFailed = true, .storeError = EACCES},
     true,
     FileOutcome::failed,
     "Permission denied",
     "",
     100},
    {"a file with every announced byte is complete however lrzsz ended (4 GiB)",
     {.end = kFailed, .mode = 0600, .bytes = 4294967296, .announced = 4294967296},
     true,
     FileOutcome::complete,
     "",
     "",
     4294967296},
    {"a killed file with every announced byte is complete",
     {.end = kKilled, .mode = 0600, .bytes = 100, .announced = 100},
     true,
     FileOutcome::complete,
     "",
     "",
     100},
    {"a file short of its announced size broke off whatever its permissions",
     {.end = kFailed, .mode = 0644, .bytes = 99, .announced = 100},
     true,
     FileOutcome::incomplete,
     "",
     "",
     99},
    {"a file before the last is complete even short of its announced size",
     {.end = kFailed, .found = FoundBy::watchedBefore, .bytes = 99, .announced = 100},
     true,
     FileOutcome::complete,
     "",
     "",
     99},
    {"a broken-off file that could not be stored failed",
     {.end = kHungUp, .mode = 0600, .bytes = 100, .storeFailed = true, .storeError = EXDEV},
     true,
     FileOutcome::failed,
     "Invalid cross-device link",
     "",
     100},
};

// Each leading dot becomes an underscore, so the name keeps its length and no longer starts with a
// dot.
TEST(ReceivedFileTest, NoReceivedFileIsStoredUnderAHiddenName) {
  EXPECT_EQ(storageName("a.bin"), "a.bin");
  EXPECT_EQ(storageName(".profile"), "_profile");
  // The replacement goes on past the first dot and stops at the first other character.
  EXPECT_EQ(storageName("..0"), "__0");
  EXPECT_EQ(storageName("..."), "___");
  // Dots behind another character stay, even one at the very end.
  EXPECT_EQ(storageName("a.b."), "a.b.");
}

// The reason is not among the facts; it has to follow from comparing the name lrzsz used with the
// name the file was stored under.
struct StoredAsCase {
  const char* name;         // the name lrzsz received it under
  const char* storedUnder;  // where it went
  bool preLinked;
  const char* why;  // the result's storedWhy
};

// ".profile" would be stored as "_profile", so "_profile" needs only the dot as its reason, while
// the added ".3" in "_profile.3" also tells of an existing file. "nnnn.bin" stored as "nnn.0" has
// lost a letter of its stem as well, so both reasons are given.
const StoredAsCase kStoredAs[] = {
    {"a.bin", "a.bin.0", false, "existing file kept"},
    {".profile", "_profile", false, "name began with a dot"},
    {".profile", "_profile.3", false, "name began with a dot, existing file kept"},
    {"nnnn.bin", "nnn.0", false, "existing file kept, name shortened"},
    // A resumed file stays where dsz left it, under whatever name that was.
    {"a.bin", "a.bin.2", true, ""},
};

TEST(ReceivedFileTest, SaysWhyAFileIsStoredUnderAnotherName) {
  for (const StoredAsCase& c : kStoredAs) {
    SCOPED_TRACE(std::string(c.name) + " as " + c.storedUnder);
    // A clean end with bytes and no announced size makes the file complete, so storedAside can
    // come only from the different name.
    ReceivedFileFacts facts{.end = kClean, .bytes = 10};
    facts.name = c.name;
    facts.storedUnder = c.storedUnder;
    facts.preLinked = c.preLinked;
    const FileResult r = receivedFileResult(facts);
    EXPECT_EQ(r.outcome, FileOutcome::storedAside);
    EXPECT_EQ(r.storedAs, c.storedUnder);
    // A resumed file is still reported as storedAside with its storedAs name; just the reason is
    // left empty.
    EXPECT_EQ(r.storedWhy, c.why);
  }
}

// Pairs a set of facts with whether a later transfer may continue the file from the bytes already
// held.
struct ResumableCase {
  const char* what;
  ReceivedFileFacts facts;
  bool resumable;
};

// Zmodem's offsets have 32 bits and end at 4294967295, so a size of 4294967296 is one too many.
// Both sizes count: a file holding only 100 bytes is refused when 4294967296 were announced, since
// the transfer could never reach its end. A full disk makes the outcome failed, yet the file can
// still be resumed, so the answer does not follow from incomplete alone.
const ResumableCase kResumable[] = {
    {"a broken-off file with bytes in it", {.end = kFailed, .mode = 0600, .bytes = 100}, true},
    {"a complete one", {.end = kClean, .bytes = 100}, false},
    {"one with nothing in it", {.end = kFailed, .mode = 0600, .bytes = 0}, false},
    {"one cut by a full disk", {.end = kKilled, .writeError = ENOSPC, .bytes = 100}, true},
    {"one past Zmodem's 32-bit offsets",
     {.end = kFailed, .mode = 0600, .bytes = 4294967296, .announced = 5000000000},
     false},
    {"one short of 4 GiB, of a file Zmodem cannot carry",
     {.end = kFailed, .mode = 0600, .bytes = 100, .announced = 4294967296},
     false},
};

// Three things must hold together: the file is not complete, it has at least one byte, and its
// size stays within what Zmodem can address.
TEST(ReceivedFileTest, OnlyABrokenOffFileThatZmodemCanCarryIsResumable) {
  for (const ResumableCase& c : kResumable) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(resumable(c.facts), c.resumable);
  }
}

// Pairs a set of facts with whether the stored file should be given the modification time its
// sender announced.
struct SendersTimeCase {
  const char* what;
  ReceivedFileFacts facts;
  bool takes;
};

// Shared by the rows where the sender's time is known; a row that leaves modified unset stands for
// an unknown time. The test checks only whether the time is taken, not its value.
constexpr std::uint32_t kSendersTime = 981173106;

// Being whole is what counts, not how lrzsz ended: a file before the last of a failed receive
// takes the time, and a resumed one does at 100 of 100 bytes but not at 99. A clean end is not
// enough for a name that holds no regular file.
const SendersTimeCase kSendersTimes[] = {
    {"a complete file", {.end = kClean, .bytes = 100, .modified = kSendersTime}, true},
    {"a complete file whose time is not known", {.end = kClean, .bytes = 100}, false},
    {"a file before the last of a receive that failed",
     {.end = kFailed, .found = FoundBy::watchedBefore, .bytes = 100, .modified = kSendersTime},
     true},
    {"a resumed file now whole",
     {.end = kClean, .preLinked = true, .bytes = 100, .announced = 100, .modified = kSendersTime},
     true},
    {"a broken-off file kept for a recovery",
     {.end = kFailed, .mode = 0600, .bytes = 100, .modified = kSendersTime},
     false},
    {"a resumed file still short",
     {.end = kKilled, .preLinked = true, .bytes = 99, .announced = 100, .modified = kSendersTime},
     false},
    {"a name that holds no regular file",
     {.end = kClean, .regular = false, .modified = kSendersTime},
     false},
};

// A partial file never takes the time here, even when the time is known, so known and whole are
// both required.
TEST(ReceivedFileTest, OnlyAFileThatArrivedWholeTakesItsSendersTime) {
  for (const SendersTimeCase& c : kSendersTimes) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(takesSendersTime(c.facts), c.takes);
  }
}

TEST(ReceivedFileTest, DecidesWhatBecameOfAFileFromItsFacts) {
  for (const ReceivedCase& c : kCases) {
    SCOPED_TRACE(c.what);
    // The table is const and its rows leave the name out, so each pass works on a copy and sets
    // the name there.
    ReceivedFileFacts facts = c.facts;
    facts.name = "A.BIN";
    // Two kinds of row expect false: a new file that broke off with 0 bytes, and a name that holds
    // no regular file. An empty file from a resume is still worth storing.
    EXPECT_EQ(worthStoring(facts), c.stored);
    const FileResult r = receivedFileResult(facts);
    EXPECT_EQ(r.dosName, "A.BIN");
    EXPECT_EQ(r.outcome, c.outcome);
    // ENOSPC is expected as the short "Disk full", while EACCES and EXDEV are expected in the
    // system's wording. "Invalid cross-device link" is how glibc words EXDEV; other C libraries
    // may word it differently.
    EXPECT_EQ(r.error, c.error);
    // A broken-off file stored as "A.BIN.1" reports that name too, though its outcome stays
    // incomplete and does not become storedAside.
    EXPECT_EQ(r.storedAs, c.storedAs);
    EXPECT_EQ(r.bytes, c.bytes);
    // The facts are turned into a result without a host path, so a caller that needs one has to
    // fill it in.
    EXPECT_EQ(r.hostPath, "");
  }
}

}  // namespace
}  // namespace dsz
