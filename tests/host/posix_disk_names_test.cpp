// DOS names over host names, wildcards, cluster figures and the errno table of the POSIX disk.

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <set>

#include "host/disk/disk.h"
#include "host/disk/disk_errno.h"
#include "host/disk/disk_names.h"
#include "host/disk/disk_space.h"

namespace rm {
namespace {

// A valid name has one to eight characters, then at most one dot with one to three more, so
// "12345678.123" sits at the limit while "123456789" and "a.1234" are each one over. Lower case
// passes, but a leading or trailing dot, a blank, a plus sign or a byte beyond ASCII does not.
TEST(PosixDiskNames, ValidShortNames) {
  struct Case {
    const char* name;
    bool valid;
  };
  const Case cases[] = {
      {"README", true},       {"readme.txt", true},   {"A", true},
      {"12345678.123", true}, {"{a}~$!#%.&'(", true}, {"DSZ.COM", true},
      {"123456789", false},   {"a.1234", false},      {"a.b.c", false},
      {".profile", false},    {"abc.", false},        {"", false},
      {"a b.txt", false},     {"a+b", false},         {"caf\xc3\xa9", false},
      {".", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isValidShortName(c.name), c.valid) << c.name;
}

// Shown names of one directory's host names, in the order given.
std::vector<std::string> shownOf(const std::vector<std::string>& hostNames) {
  // The whole list goes in at once because an alias depends on its neighbours: a number already
  // used in the directory is passed over.
  DirectoryNames names(hostNames);
  std::vector<std::string> out;
  for (std::size_t i = 0; i < names.size(); ++i) out.push_back(names.shown(i));
  return out;
}

TEST(PosixDiskNames, ShownNamesAndAliases) {
  struct Case {
    std::vector<std::string> host;
    std::vector<std::string> shown;
  };
  // In the first row "Long File Name.txt" loses its blanks, keeps six letters and gets ~1.
  // "longfile.zip.bak" may also be LONGFI~1, since its extension differs. Only the last dot starts
  // an extension, a plus sign turns into an underscore, and the two bytes of the accented letter
  // give a single one.
  const Case cases[] = {
      {{"readme.txt", "Makefile", "Long File Name.txt", "longfile.zip.bak", ".bashrc", "a+b.c",
        "caf\xc3\xa9.txt", "x.tar.gz"},
       {"README.TXT", "MAKEFILE", "LONGFI~1.TXT", "LONGFI~1.BAK", "BASHRC~1", "A_B~1.C",
        "CAF_~1.TXT", "XTAR~1.GZ"}},
      // Twins: the byte-wise smallest keeps the plain name.
      {{"readme", "README", "ReadMe"}, {"README~2", "README", "README~1"}},
      // An alias never takes a real 8.3 name.
      {{"longname2.zip", "LONGNA~1.ZIP", "longname1.zip"},
       {"LONGNA~3.ZIP", "LONGNA~1.ZIP", "LONGNA~2.ZIP"}},
      // Past nine the base gives way to the number.
      {{"longname-01.txt", "longname-02.txt", "longname-03.txt", "longname-04.txt",
        "longname-05.txt", "longname-06.txt", "longname-07.txt", "longname-08.txt",
        "longname-09.txt", "longname-10.txt"},
       {"LONGNA~1.TXT", "LONGNA~2.TXT", "LONGNA~3.TXT", "LONGNA~4.TXT", "LONGNA~5.TXT",
        "LONGNA~6.TXT", "LONGNA~7.TXT", "LONGNA~8.TXT", "LONGNA~9.TXT", "LONGN~10.TXT"}},
      {{"...", "  .txt"}, {"_~1", "_~1.TXT"}},
  };
  // The failure message reads the first host name, so each row needs at least one.
  for (const auto& c : cases) EXPECT_EQ(shownOf(c.host), c.shown) << c.host.front();
}

TEST(PosixDiskNames, AliasesDependOnlyOnTheNamesAndAreUnique) {
  // The names are picked to collide: "Program Files", "program.files" and "ProGram Data" all
  // shorten to PROGRA, where PROGRA~1 is already a real name, and "zz" and "Zz" are case twins.
  std::vector<std::string> host = {
      "Program Files", "program.files", "PROGRA~1", "progra~2.x", "a.b.c.d", "ProGram Data", "zz",
      ".git",          ".gitignore",    "Zz"};
  const auto first = shownOf(host);
  std::set<std::string> seen;
  for (std::size_t i = 0; i < host.size(); ++i) {
    EXPECT_TRUE(isValidShortName(first[i])) << first[i];
    EXPECT_TRUE(seen.insert(first[i]).second) << "duplicate " << first[i];
  }
  std::vector<std::size_t> order(host.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::reverse(order.begin(), order.end());
  std::vector<std::string> reversed;
  for (std::size_t i : order) reversed.push_back(host[i]);
  const auto second = shownOf(reversed);
  // Entry k of the reversed list is host[order[k]], so its alias is compared with the one that
  // name got first: for k = 0 that is index 9, "Zz". Numbers handed out in list order would fail
  // here.
  for (std::size_t k = 0; k < order.size(); ++k)
    EXPECT_EQ(second[k], first[order[k]]) << host[order[k]];
}

TEST(PosixDiskNames, FindPrefersExactThenShownThenCaseless) {
  const DirectoryNames names({"README", "readme", "Long Name.txt", "notes.TXT"});
  struct Case {
    const char* dos;
    int index;
  };
  // "readme" finds its own host name although the plain shown name README belongs to the twin at
  // 0. "ReadMe" matches no host name exactly and so falls to 0, and "LONG NAME.TXT" is reached
  // only by ignoring case in the host name.
  const Case cases[] = {
      {"readme", 1},       {"README", 0},        {"ReadMe", 0},    {"README~1", 1},
      {"longna~1.txt", 2}, {"LONG NAME.TXT", 2}, {"NOTES.txt", 3}, {"missing", -1},
  };
  for (const auto& c : cases) EXPECT_EQ(names.find(c.dos), c.index) << c.dos;
}

TEST(PosixDiskNames, DosWildcards) {
  struct Case {
    const char* pattern;
    const char* name;
    bool match;
  };
  // Base and extension are matched separately, so "*" takes only names without an extension while
  // "*.*" takes those as well. A question mark may stand for no character at the end of a part,
  // and a star fills the rest of its part, so the E in "R*E.TXT" has no effect.
  const Case cases[] = {
      {"*.*", "README.TXT", true},
      {"*.*", "MAKEFILE", true},
      {"*", "MAKEFILE", true},
      {"*", "README.TXT", false},
      {"*.TXT", "readme.txt", true},
      {"*.TXT", "README.TX", false},
      {"?.TXT", "A.TXT", true},
      {"?.TXT", "AB.TXT", false},
      {"A?.TXT", "A.TXT", true},
      {"R*E.TXT", "RXXX.TXT", true},
      {"dsz.com", "DSZ.COM", true},
      {"DSZ.COM", "DSZ.CO", false},
      {"*.C?", "X.C", true},
      {"*.C?", "X.CPP", false},
      {"LONGNA~1.*", "LONGNA~1.ZIP", true},
      {"", "A", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(matchesDosPattern(c.pattern, c.name), c.match) << c.pattern << " " << c.name;
}

TEST(PosixDiskNames, ClusterFiguresKeepSixteenBitCountsAndCapNoSize) {
  struct Case {
    std::uint64_t blockSize, freeBlocks, totalBlocks;
    std::uint32_t sectorsPerCluster;
    std::uint16_t freeClusters, bytesPerSector, totalClusters;
  };
  // Sectors per cluster grow until the free count fits 16 bits: 65536 free blocks need 2, giving
  // 32768 clusters, and the total of 200000 / 2 = 100000 is then capped at 65535. A block size of
  // zero yields no clusters.
  const Case cases[] = {
      {4096, 0, 0, 1, 0, 4096, 0},
      {512, 65535, 65535, 1, 65535, 512, 65535},
      {512, 65536, 200000, 2, 32768, 512, 65535},  // the smallest cluster that holds it
      {4096, 100000, 100000, 2, 50000, 4096, 50000},
      {4096, 3ull << 28, 4ull << 28, 12289, 65530, 4096, 65535},           // 3 TiB
      {4096, 20ull << 28, 20ull << 28, 81921, 65535, 4096, 65535},         // 20 TiB
      {4096, (1ull << 53) / 4096, 1ull << 42, 33554433, 65535, 4096, 65535},  // 2^53 bytes
      {1 << 20, 10, 10, 1, 20480, 512, 20480},  // a block too large for 16 bits: 512-byte sectors
      {0, 5, 5, 1, 0, 512, 0},
  };
  for (const auto& c : cases) {
    const FreeSpace f = clusterFigures(c.blockSize, c.freeBlocks, c.totalBlocks);
    EXPECT_EQ(f.sectorsPerCluster, c.sectorsPerCluster) << c.freeBlocks;
    EXPECT_EQ(f.freeClusters, c.freeClusters) << c.freeBlocks;
    EXPECT_EQ(f.bytesPerSector, c.bytesPerSector) << c.freeBlocks;
    EXPECT_EQ(f.totalClusters, c.totalClusters) << c.freeBlocks;
    EXPECT_FALSE(f.invalidDrive);
  }
}

TEST(PosixDiskNames, ClusterFiguresRoundDownByLessThanOneCluster) {
  for (std::uint64_t bytes : {1ull << 30, 3ull << 40, (3ull << 40) + 12345 * 4096, 20ull << 40,
                              (1ull << 53) - 4096}) {
    const FreeSpace f = clusterFigures(4096, bytes / 4096, bytes / 4096);
    // Widened before multiplying: the largest size here has 33554432 sectors of 4096 bytes per
    // cluster, which is 2^37 and would wrap to 0 in 32 bits.
    const std::uint64_t cluster = std::uint64_t{f.bytesPerSector} * f.sectorsPerCluster;
    const std::uint64_t shown = cluster * f.freeClusters;
    EXPECT_LE(shown, bytes);
    // For 3 TiB, 65530 clusters of 12289 sectors leave 8198 of the 805306368 blocks unshown, less
    // than one cluster.
    EXPECT_LT(bytes - shown, cluster) << bytes;
    // One sector less per cluster would need a 17-bit count.
    if (f.sectorsPerCluster > 1) {
      // For 3 TiB, 12288 sectors would give exactly 65536 clusters, one too many. The guard above
      // also keeps the divisor from being zero.
      EXPECT_GT(bytes / 4096 / (f.sectorsPerCluster - 1), 65535u) << bytes;
    }
  }
}

TEST(PosixDiskNames, ErrnoTable) {
  struct Case {
    int err;
    ErrnoUse use;
    bool lastNameMissing;
    HostStatus expected;
  };
  const HostStatus notReady{0, devfail::kNotReady, 21};
  // A status holds either a DOS error in its first field or, with 0 there, a device failure in the
  // other two. The use decides between read, write and general failure for EIO, and the missing
  // last name separates file from path not found for ENOENT.
  const Case cases[] = {
      {0, ErrnoUse::Other, true, {}},
      {ENOENT, ErrnoUse::Other, true, {dosx::kFileNotFound}},
      {ENOENT, ErrnoUse::Other, false, {dosx::kPathNotFound}},
      {ENOTDIR, ErrnoUse::Other, true, {dosx::kPathNotFound}},
      {ENAMETOOLONG, ErrnoUse::Other, true, {dosx::kPathNotFound}},
      {ELOOP, ErrnoUse::Other, true, {dosx::kPathNotFound}},
      {EMFILE, ErrnoUse::Other, true, {dosx::kTooManyOpenFiles}},
      {ENFILE, ErrnoUse::Other, true, {dosx::kTooManyOpenFiles}},
      {EACCES, ErrnoUse::Other, true, {dosx::kAccessDenied}},
      {EPERM, ErrnoUse::Other, true, {dosx::kAccessDenied}},
      {EBADF, ErrnoUse::Other, true, {dosx::kInvalidHandle}},
      {EXDEV, ErrnoUse::Other, true, {dosx::kNotSameDevice}},
      {ETXTBSY, ErrnoUse::Other, true, {dosx::kSharingViolation}},
      {EROFS, ErrnoUse::Write, true, {0, devfail::kWriteProtected, 19}},
      {ENOMEDIUM, ErrnoUse::Other, true, notReady},
      {ENXIO, ErrnoUse::Read, true, notReady},
      {EIO, ErrnoUse::Read, true, {0, devfail::kReadFault, 30}},
      {EIO, ErrnoUse::Write, true, {0, devfail::kWriteFault, 29}},
      {EIO, ErrnoUse::Other, true, {0, devfail::kGeneralFailure, 31}},
      {ENOSPC, ErrnoUse::Other, true, {dosx::kAccessDenied}},  // creating in a full directory
      {EHOSTDOWN, ErrnoUse::Other, true, {dosx::kAccessDenied}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(statusFromErrno(c.err, c.use, c.lastNameMissing), c.expected) << c.err;
  EXPECT_EQ(PosixDisk::fromErrno(ENOENT, false), HostStatus{dosx::kPathNotFound});
  // A full disk has its own check because the status cannot show it: the table gives ENOSPC the
  // same access denied as EACCES.
  for (int err : {ENOSPC, EDQUOT, EFBIG}) EXPECT_TRUE(isDiskFullErrno(err));
  EXPECT_FALSE(isDiskFullErrno(EIO));
}

}  // namespace
}  // namespace rm
