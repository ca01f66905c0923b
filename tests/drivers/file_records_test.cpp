// SPDX-License-Identifier: MIT
// A transfer's files held small: every file comes back whole, whatever its paths and names,
// after its parts are changed one by one and after the files are put in another order.

#include "dsz/file_records.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace dsz {
namespace {

// The fields of a result, for comparing two.
std::vector<std::string> fieldsOf(const FileResult& f) {
  return {f.dosName,
          f.hostPath,
          f.storedAs.str(),
          f.storedWhy.str(),
          f.error.str(),
          f.dosPath,
          f.announcedName,
          std::to_string(f.size),
          std::to_string(f.bytes),
          std::to_string(f.seconds),
          std::to_string(f.errors),
          std::to_string(f.blockSize),
          std::to_string(static_cast<int>(f.outcome)),
          std::to_string(f.resumedFrom)};
}

FileResult result(std::string dosName, std::string hostPath, std::string dosPath,
                  std::string announced) {
  FileResult f;
  f.dosName = std::move(dosName);
  f.hostPath = std::move(hostPath);
  f.dosPath = std::move(dosPath);
  f.announcedName = std::move(announced);
  return f;
}

// Paths with folders and without, at the root, ending in a separator, names shared between
// the fields and not, a name too long for a length byte, every rare text and figure.
std::vector<FileResult> samples() {
  std::vector<FileResult> files = {
      result("A.TXT", "/srv/dl/a.txt", "C:\\DL\\A.TXT", "a.txt"),
      result("B.TXT", "/srv/dl/b.txt", "C:\\DL\\B.TXT", "b.txt"),
      result("ROOT", "/root", "C:ROOT", "/root"),
      result("\"\"", "dir/", "\"\"", ""),
      result("", "", "", ""),
      result("NAME", "name", "NAME", "name"),
      result("X~1", "/srv/dl/" + std::string(300, 'x'), "C:\\DL\\X~1", std::string(300, 'x')),
      result("E.BIN", "/srv/up/e.bin", "C:\\UP\\E.BIN", "cr\rlf\ntab"),
  };
  files[1].storedAs = "B.TXT.0";
  files[1].storedWhy = "existing file kept";
  files[1].outcome = FileOutcome::storedAside;
  files[2].error = "Disk full";
  files[2].outcome = FileOutcome::failed;
  files[7].size = 5000000000ull;
  files[7].bytes = 4294967296ull;
  files[7].seconds = 0.071;
  files[7].errors = 3;
  files[7].blockSize = 1024;
  files[7].resumedFrom = 1 << 20;
  files[7].outcome = FileOutcome::lineLost;
  return files;
}

TEST(FileRecordsTest, EveryFileComesBackAsItWasGiven) {
  FileRecords records;
  const std::vector<FileResult> files = samples();
  for (const FileResult& f : files) records.push_back(f);
  ASSERT_EQ(records.size(), files.size());
  for (std::size_t i = 0; i < files.size(); ++i) {
    EXPECT_EQ(fieldsOf(records[i]), fieldsOf(files[i])) << i;
    EXPECT_EQ(records.hostName(i), files[i].hostPath.substr(files[i].hostPath.rfind('/') + 1)) << i;
  }
  std::size_t seen = 0;
  for (const FileResult& f : records) EXPECT_EQ(fieldsOf(f), fieldsOf(files[seen++]));
  EXPECT_EQ(seen, files.size());
}

TEST(FileRecordsTest, APartChangedLeavesTheOthersAndTheOtherFilesAsTheyWere) {
  FileRecords records;
  std::vector<FileResult> files = samples();
  for (const FileResult& f : files) records.push_back(f);
  // A name shared with another field changed, a file moved to another folder, a rare text
  // taken back, a figure changed.
  records.setDosName(0, "A~1.TXT");
  files[0].dosName = "A~1.TXT";
  records.setHostPath(5, "/srv/other/name");
  files[5].hostPath = "/srv/other/name";
  records.setDosPath(5, "D:\\OTHER\\NAME");
  files[5].dosPath = "D:\\OTHER\\NAME";
  records.setStoredAs(1, {});
  files[1].storedAs.clear();
  records.setError(4, "not sent");
  files[4].error = "not sent";
  records.figures(3).bytes = 7;
  files[3].bytes = 7;
  for (std::size_t i = 0; i < files.size(); ++i)
    EXPECT_EQ(fieldsOf(records[i]), fieldsOf(files[i])) << i;

  std::vector<std::uint32_t> order = {7, 0, 6, 1, 5, 2, 4, 3};
  const std::vector<std::uint32_t> wanted = order;
  records.permute(order);
  for (std::size_t k = 0; k < wanted.size(); ++k)
    EXPECT_EQ(fieldsOf(records[k]), fieldsOf(files[wanted[k]])) << k;
}

}  // namespace
}  // namespace dsz
