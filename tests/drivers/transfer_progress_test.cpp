// SPDX-License-Identifier: MIT
// A transfer file by file from lrzsz's messages, and what became of each file once lrzsz
// has ended: complete, incomplete, refused, stored aside, never sent.

#include "dsz/transfer_progress.h"

#include "dsz/transfer_report.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace dsz {
namespace {

namespace fs = std::filesystem;

// DOS paths for host paths: drive D: over the folder, names upper-cased.
std::vector<std::string> fakeDosPaths(const std::vector<std::string>& hostPaths) {
  std::vector<std::string> dos;
  for (const std::string& hostPath : hostPaths) {
    std::string name = fs::path(hostPath).filename().string();
    for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    dos.push_back("D:\\DZ\\" + name);
  }
  return dos;
}

// Feeds lrzsz output to the progress, one second apart per piece.
void feed(TransferProgress& progress, const std::vector<std::string>& pieces, double& now) {
  LrzszMessageReader reader([&](const LrzszMessage& m) { progress.apply(m, now); });
  for (const std::string& piece : pieces) {
    reader.feed(piece);
    now += 1;
  }
  reader.finish();
}

FileResult sendFile(const std::string& path, std::uint64_t size) {
  FileResult f;
  f.hostPath = path;
  f.size = size;
  return f;
}

TEST(TransferProgressTest, ASendCutOffInItsSecondFile) {
  double now = 100;
  TransferProgress p(
      Direction::send, Protocol::zmodem,
      {sendFile("/up/a.zip", 3), sendFile("/up/big.bin", 300000), sendFile("/up/c.txt", 9)}, "",
      fakeDosPaths, now);
  feed(p,
       {"Sending: a.zip\n", "\rBytes Sent:      3   BPS:4161     \n", "Sending: big.bin\n",
        "\rBytes Sent:   1024/ 300000   BPS:1112974  ETA 00:00  ", "Retry 0: Got ZRPOS\n",
        "\rBytes Sent: 100352/ 300000   BPS:22369621 ETA 00:00  "},
       now);
  ASSERT_EQ(p.current(), 1);
  EXPECT_EQ(p.files()[1].bytes, 100352u);
  EXPECT_EQ(p.files()[1].errors, 1);
  EXPECT_EQ(p.lastMessage(), "Retry 0: Got ZRPOS");
  EXPECT_FALSE(p.everyFileComplete());

  p.finish(false, {}, now);
  const auto& f = p.files();
  EXPECT_EQ(f[0].outcome, FileOutcome::complete);
  EXPECT_EQ(f[0].dosName, "A.ZIP");
  EXPECT_EQ(f[0].seconds, 1);
  EXPECT_EQ(f[1].outcome, FileOutcome::incomplete);
  EXPECT_EQ(f[1].bytes, 100352u);
  EXPECT_EQ(f[2].outcome, FileOutcome::failed);
  EXPECT_EQ(f[2].error, "not sent");
  EXPECT_EQ(f[2].dosPath, "D:\\DZ\\C.TXT");
}

TEST(TransferProgressTest, SkippedUnreadableAndPaddedSends) {
  double now = 0;
  TransferProgress p(
      Direction::send, Protocol::ymodem,
      {sendFile("/up/gone.txt", 5), sendFile("/up/exist.txt", 4), sendFile("/up/mid.bin", 200000)},
      "", fakeDosPaths, now);
  feed(p,
       {"sz: cannot open gone.txt: No such file or directory\n", "Sending: exist.txt\n",
        "sz: skipped: exist.txt\n", "Sending: mid.bin\n", "\rYmodem sectors/kbytes sent:  17/ 2k",
        "\rBytes Sent: 200064   BPS:12461   \n", "Sending: \n"},
       now);
  p.finish(true, {}, now);
  const auto& f = p.files();
  EXPECT_EQ(f[0].outcome, FileOutcome::failed);
  EXPECT_EQ(f[0].error, "cannot be read");
  EXPECT_EQ(f[1].outcome, FileOutcome::refused);
  EXPECT_EQ(f[2].outcome, FileOutcome::complete);
  EXPECT_EQ(f[2].bytes, 200000u);  // Ymodem's padding of the last block is not the file's
}

// A receive directory of its own.
class ReceiveProgressTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/rm-progress-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
  }
  void TearDown() override { fs::remove_all(dir_); }
  void write(const std::string& name, std::size_t size) {
    std::ofstream(dir_ / name, std::ios::binary) << std::string(size, 'x');
  }
  std::string dir() const { return dir_.string(); }

 private:
  fs::path dir_;
};

TEST_F(ReceiveProgressTest, EachFileIsCheckedAgainstWhatWasStored) {
  write("note.txt", 3);  // there before the transfer
  double now = 0;
  TransferProgress p(Direction::receive, Protocol::zmodem, {}, dir(), fakeDosPaths, now);
  write("a.txt", 5);
  write("note.txt.0", 4);
  write("short.bin", 10);
  write("cut.bin", 2048);
  write("cr\rlf\ntab", 6);
  feed(p,
       {"rz waiting to receive.", "\r    \rReceiving: a.txt\n",
        "\rBytes received:       5/      5   BPS:9874                  \r\n",
        "\r    \rReceiving: note.txt.0\n", "\rBytes received:       4/      4   BPS:9   \r\n",
        // lrzsz reported it whole, but the disk holds less: what is stored counts.
        "\r    \rReceiving: short.bin\n", "\rBytes received:      20/     20   BPS:9   \r\n",
        // A name with a line end comes cut at it.
        "\r    \rReceiving: cr\rlf\ntab\n", "\rBytes received:       6/      6   BPS:9   \r\n",
        "\r    \rReceiving: gone.bin\n", "\rBytes received:       7/      7   BPS:9   \r\n",
        "\r    \rReceiving: cut.bin\n",
        "\rBytes received:    1024/   5000   BPS:2541400 ETA 00:07  "},
       now);
  ASSERT_EQ(p.fileCount(), 6u);
  EXPECT_FALSE(p.countKnown());
  p.finish(false, {"note.txt"}, now);
  const auto& f = p.files();
  EXPECT_EQ(f[0].outcome, FileOutcome::complete);
  EXPECT_EQ(f[0].dosPath, "D:\\DZ\\A.TXT");
  EXPECT_EQ(f[1].outcome, FileOutcome::storedAside);
  EXPECT_EQ(f[1].dosName, "NOTE.TXT");
  EXPECT_EQ(f[1].storedAs, "NOTE.TXT.0");
  EXPECT_EQ(f[1].dosPath, "D:\\DZ\\NOTE.TXT.0");
  EXPECT_EQ(f[2].outcome, FileOutcome::incomplete);
  EXPECT_EQ(f[2].bytes, 10u);
  EXPECT_EQ(f[3].outcome, FileOutcome::complete);
  EXPECT_EQ(f[3].hostPath, dir() + "/cr\rlf\ntab");
  EXPECT_EQ(f[4].outcome, FileOutcome::failed);  // nothing of it is there
  EXPECT_EQ(f[5].outcome, FileOutcome::incomplete);
  EXPECT_EQ(f[5].bytes, 2048u);
  EXPECT_EQ(f[5].size, 5000u);
}

// What the staging folder tells of a file it put in place (or could not).
FileResult placedFile(const std::string& name, const std::string& storedAt, std::uint64_t bytes,
                      FileOutcome outcome) {
  FileResult f;
  f.dosName = name;
  f.hostPath = storedAt;
  f.bytes = bytes;
  f.outcome = outcome;
  return f;
}

TEST_F(ReceiveProgressTest, FilesSettledOneByOneTakeThePlaceOrderAndKeepTheirOwnFigures) {
  double now = 0;
  TransferProgress p(Direction::receive, Protocol::zmodem, {}, dir() + "/in", fakeDosPaths, now);
  feed(p,
       {"\r    \rReceiving: a.txt\n", "\rBytes received:       5/      5   BPS:9   \r\n",
        "\r    \rReceiving: b.txt\n", "\rBytes received:       6/      6   BPS:9   \r\n",
        "\r    \rReceiving: a.txt\n", "\rBytes received:       7/      7   BPS:9   \r\n",
        "\r    \rReceiving: cr\rlf\ntab\n", "\rBytes received:       8/      8   BPS:9   \r\n",
        "\r    \rReceiving: never.bin\n", "\rBytes received:       9/      9   BPS:9   \r\n"},
       now);
  p.finish(true, {}, now, true);
  EXPECT_EQ(p.announced("b.txt").size, 6u);
  // Out of the announced order, a name twice, a name cut at its line end, one left behind by
  // an earlier run that nothing announced; never.bin is never put in place.
  p.settleOne(placedFile("b.txt", dir() + "/b.txt", 6, FileOutcome::complete));
  EXPECT_EQ(p.announced("a.txt").size, 5u);
  p.settleOne(placedFile("a.txt", dir() + "/a.txt", 5, FileOutcome::complete));
  EXPECT_EQ(p.announced("a.txt").size, 7u);
  FileResult aside = placedFile("a.txt", dir() + "/a.txt.0", 7, FileOutcome::storedAside);
  aside.storedAs = "a.txt.0";
  p.settleOne(std::move(aside));
  p.settleOne(placedFile("cr\rlf\ntab", dir() + "/cr\rlf\ntab", 8, FileOutcome::complete));
  p.settleOne(placedFile("old.bin", dir() + "/old.bin", 3, FileOutcome::complete));
  p.endSettling();

  const auto& f = p.files();
  ASSERT_EQ(f.size(), 6u);
  const std::vector<std::string> paths = {"/b.txt",       "/a.txt",   "/a.txt.0",
                                          "/cr\rlf\ntab", "/old.bin", "/in/never.bin"};
  for (std::size_t i = 0; i < paths.size(); ++i) EXPECT_EQ(f[i].hostPath, dir() + paths[i]) << i;
  EXPECT_EQ(f[0].size, 6u);
  EXPECT_EQ(f[1].size, 5u);
  EXPECT_EQ(f[2].size, 7u);  // the second a.txt keeps its own size
  EXPECT_EQ(f[2].outcome, FileOutcome::storedAside);
  EXPECT_EQ(f[2].dosName, "A.TXT");  // shown by the name it came by
  EXPECT_EQ(f[2].storedAs, "A.TXT.0");
  for (std::size_t i = 0; i < 5; ++i) EXPECT_NE(f[i].outcome, FileOutcome::failed) << i;
  EXPECT_EQ(f[4].announcedName, "old.bin");
  EXPECT_EQ(f[4].dosPath, "D:\\DZ\\OLD.BIN");
  EXPECT_EQ(f[5].outcome, FileOutcome::failed);
  EXPECT_EQ(f[5].error, "nothing of it was kept");
  EXPECT_EQ(p.endedOrder().size(), 6u);
}

TEST_F(ReceiveProgressTest, ABatchOfCompleteFilesIsEveryFileComplete) {
  double now = 0;
  TransferProgress p(Direction::receive, Protocol::ymodem, {}, dir(), fakeDosPaths, now);
  EXPECT_TRUE(p.everyFileComplete());  // nothing announced, nothing missing
  write("a.txt", 3);
  feed(p, {"Receiving: a.txt\n", "Blocks received: 1\n"}, now);
  p.noteStoredBytes(3, now);
  EXPECT_EQ(p.files()[0].bytes, 3u);
  EXPECT_FALSE(p.everyFileComplete());
  feed(p, {"\rBytes received:       3/      3   BPS:1   \r\n", "Transfer complete\n"}, now);
  EXPECT_TRUE(p.everyFileComplete());
  EXPECT_TRUE(p.endReported());
}

// Feeds lrzsz output to the progress, all of it at one time (a batch dsz reads at once).
void feedAt(TransferProgress& progress, const std::string& output, double at) {
  LrzszMessageReader reader([&](const LrzszMessage& m) { progress.apply(m, at); });
  reader.feed(output);
  reader.finish();
}

LineFile lineFile(const std::string& name, double offeredAt, double endedAt) {
  LineFile f;
  f.name = name;
  f.offeredAt = offeredAt;
  f.endedAt = endedAt;
  return f;
}

TEST(TransferProgressTest, AFileIsTimedFromItsHeaderToItsEndAsTheLineShowedThem) {
  TransferProgress p(Direction::receive, Protocol::zmodem, {}, "/dz", fakeDosPaths, 0);
  // A file the receiver refused without a word, then one that took 71 ms on the line; lrzsz's
  // messages about it come later, in one batch (whose times would make it take none).
  p.noteLineFile(0, lineFile(".htaccess", 9.9, 9.95));
  p.noteLineFile(1, lineFile("BIG.BIN", 10, -1));
  feedAt(p, "Receiving: big.bin\n", 10.05);
  p.noteLineFile(1, lineFile("BIG.BIN", 10, 10.071));
  feedAt(p, "\rBytes received: 1048576/1048576   BPS:9999999  \r\n", 10.12);
  ASSERT_EQ(p.fileCount(), 1u);
  const FileResult& f = p.files()[0];
  EXPECT_EQ(f.outcome, FileOutcome::complete);
  EXPECT_NEAR(f.seconds, 0.071, 1e-9);
  EXPECT_EQ(charsPerSecond(f), 14768676u);
  EXPECT_EQ(charsPerSecond(f, 38400), 3840u);

  // Where the line showed nothing of a file, lrzsz's messages time it.
  feedAt(p, "Receiving: other.bin\n", 11);
  feedAt(p, "\rBytes received: 4000/4000   BPS:1  \r\n", 13);
  EXPECT_EQ(p.files()[1].seconds, 2);
}

TEST(TransferProgressTest, TheTimeAFilesSenderGaveItIsToldWhenTheFileIsSettled) {
  TransferProgress p(Direction::receive, Protocol::zmodem, {}, "/dz", fakeDosPaths, 0);
  LineFile dated = lineFile("OLD.TXT", 1, 1.5);
  dated.modified = 981173106;
  p.noteLineFile(0, dated);
  feedAt(p, "Receiving: old.txt\n\rBytes received: 5/5   BPS:9  \r\n", 2);
  p.noteLineFile(1, lineFile("new.txt", 3, 3.5));  // its sender gave it no time
  feedAt(p, "Receiving: new.txt\n\rBytes received: 6/6   BPS:9  \r\n", 4);
  p.finish(true, {}, 5, true);
  EXPECT_EQ(p.announced("old.txt").modified, 981173106u);
  EXPECT_EQ(p.announced("old.txt").size, 5u);
  EXPECT_EQ(p.announced("new.txt").modified, 0u);
  EXPECT_EQ(p.announced("none.txt").modified, 0u);
}

TEST(TransferProgressTest, ASendFileIsTimedByTheLineWhenItsHeaderGoesByAfterItsMessage) {
  TransferProgress p(Direction::send, Protocol::zmodem,
                     {sendFile("/up/a.zip", 3000), sendFile("/up/b.zip", 9)}, "", fakeDosPaths, 0);
  feedAt(p, "Sending: a.zip\n", 5);
  EXPECT_NEAR(p.fileSeconds(0, 5.1), 0.1, 1e-9);
  p.noteLineFile(0, lineFile("a.zip", 5.01, 5.2));
  feedAt(p, "\rBytes Sent:   3000   BPS:1   \n", 5.3);
  EXPECT_NEAR(p.files()[0].seconds, 0.19, 1e-9);
  EXPECT_DOUBLE_EQ(p.fileSeconds(0, 99), p.files()[0].seconds);
}

TEST_F(ReceiveProgressTest, AYmodemDownloadTakesItsSizeFromTheBatchHeader) {
  TransferProgress p(Direction::receive, Protocol::ymodem, {}, dir(), fakeDosPaths, 0);
  LineFile header = lineFile("report.txt", 1, -1);
  header.size = 3000;
  header.sizeKnown = true;
  header.protocol = Protocol::ymodem;
  p.noteLineFile(0, header);
  feedAt(p, "Receiving: report.txt\n", 1.1);
  p.noteStoredBytes(1024, 2);
  ASSERT_EQ(p.current(), 0);
  EXPECT_EQ(p.files()[0].size, 3000u);
  EXPECT_EQ(p.files()[0].bytes, 1024u);
}

}  // namespace
}  // namespace dsz
