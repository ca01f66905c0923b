// SPDX-License-Identifier: MIT
// A transfer file by file from lrzsz's messages, and what became of each file once lrzsz
// has ended: complete, incomplete, refused, stored aside, never sent.

#include "dsz/transfer_progress.h"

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

}  // namespace
}  // namespace dsz
