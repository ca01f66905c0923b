// SPDX-License-Identifier: MIT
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

// A valid name has one to eight characters, then at most one dot with one to three after it, in
// either case. "12345678.123" sits on both limits. "123456789" and "a.1234" are one over, and
// "abc." fails because a dot needs an extension behind it. Blanks, "+" and bytes above ASCII are
// refused.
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

// Names are packed into blocks, so the risks are a name lost or damaged where one block ends and
// the next begins, or where adding goes on after a trim. Every name is therefore read back by
// index only at the very end, after all the adding and trimming.
TEST(PosixDiskNames, HostNamesKeepEveryNameAcrossBlocks) {
  HostNames names;
  std::vector<std::string> added;
  auto add = [&](int count) {
    for (int k = 0; k < count; ++k) {
      // The length before the number runs from 1 to 255 in a scattered order, so block ends fall
      // at varied places within names. The first name is "a0"; the second is 15 times "b" plus
      // "1", as 7919 % 255 is 14. The appended running number keeps all names distinct.
      std::string name(1 + (added.size() * 7919) % 255, static_cast<char>('a' + added.size() % 26));
      name += std::to_string(added.size());
      names.add(name);
      added.push_back(name);
    }
  };
  add(3000);  // several blocks of 64 KiB
  names.shrinkToFit();
  add(3000);                           // a block cut to size takes no more
  names.add(std::string(70000, 'x'));  // longer than any file system allows: left out
  names.shrinkToFit();
  // The 70000-character name was not put in `added`, so equal sizes show that it took no index
  // either. This must stop the test on failure, because the loop below indexes both lists by the
  // same number.
  ASSERT_EQ(names.size(), added.size());
  for (std::size_t i = 0; i < added.size(); ++i) {
    ASSERT_EQ(names[i], added[i]) << i;
    // Reads the byte just past the view on purpose: the storage keeps a NUL behind each name, so
    // data() also works as a C string.
    ASSERT_EQ(names[i].data()[added[i].size()], '\0') << i;
  }
}

// Shown names of one directory's host names, in the order given.
std::vector<std::string> shownOf(const std::vector<std::string>& hostNames) {
  // All names go in together because a shown name can depend on its neighbours: "readme" alone is
  // README, but beside "README" both get a hashed alias.
  DirectoryNames names(hostNames);
  std::vector<std::string> out;
  for (std::size_t i = 0; i < names.size(); ++i) out.push_back(names.shown(i));
  return out;
}

// The literals pin both the clean-up and the hash. In the cases here blanks and extra dots vanish
// ("x.tar.gz" gives XTAR), "+" turns into "_", the extension is what follows the last dot, and a
// name with nothing left becomes "_". The twins differ only in case yet get three different
// hashes, so the hash is taken from the exact spelling.
TEST(PosixDiskNames, ShownNamesAndAliases) {
  struct Case {
    std::vector<std::string> host;
    std::vector<std::string> shown;
  };
  const Case cases[] = {
      // Four characters of the name, three of its hash, three of the extension; the same on
      // every machine and in every run.
      {{"readme.txt", "Makefile", "Long File Name.txt", "longfile.zip.bak", ".bashrc", "a+b.c",
        "caf\xc3\xa9.txt", "x.tar.gz", "a~b~c.d~e", "PROGRA~1", "...", "  .txt"},
       {"README.TXT", "MAKEFILE", "LONG~YSX.TXT", "LONG~JR4.BAK", "BASH~G88", "A_B~P2X.C",
        "CAF_~7Y7.TXT", "XTAR~VYR.GZ", "A~B~C.D~E", "PROGRA~1", "_~BA0", "_~EMU.TXT"}},
      // Twins: none of them is shown by the plain name.
      {{"readme", "README", "ReadMe"}, {"READ~221", "READ~Q7X", "READ~SF6"}},
      // A "~" in the name part never stands before the hash.
      {{"a~very~long~name"}, {"A_VE~SXS"}},
  };
  for (const auto& c : cases) EXPECT_EQ(shownOf(c.host), c.shown) << c.host.front();
}

TEST(PosixDiskNames, AnAliasDependsOnItsOwnNameAlone) {
  const std::string chosen = "longname_b.txt";
  // The first-round alias, worked out without any directory; it is what every neighbourhood below
  // must reproduce.
  const std::string alias = shownNameAlone(chosen);
  EXPECT_EQ(alias, "LONG~T2F.TXT");
  std::vector<std::string> sameStem;
  // These 300 names share the stem LONG and the extension TXT with the chosen one, so only the
  // hash keeps them apart. The case holds because none of them hashes to T2F.
  for (int k = 0; k < 300; ++k) sameStem.push_back("longname_" + std::to_string(k) + ".txt");
  const std::vector<std::string> neighbours[] = {
      {},
      {"longname_a.txt"},                                                 // added before it
      {"longname_c.txt"},                                                 // added after it
      {"longna_zz.txt", "longnamf.doc", "LONGNAME.TXT", "longname.txt"},  // same six letters
      sameStem,
  };
  for (const auto& others : neighbours) {
    std::vector<std::string> host = others;
    // Pushed last, so its index is host.size() - 1, and `host` is never empty when host.front() is
    // used in the messages.
    host.push_back(chosen);
    const DirectoryNames names(host);
    EXPECT_EQ(names.shown(host.size() - 1), alias) << host.front();
    EXPECT_EQ(names.find(alias), static_cast<int>(host.size() - 1)) << host.front();
    // Once the file is gone, its alias names nothing.
    EXPECT_EQ(DirectoryNames(others).find(alias), -1) << host.front();
  }
}

// A name whose alias in the first round is `alias`, searched among numbered long names.
std::string nameWithAlias(const std::string& alias, const std::string& besides) {
  // Three hash characters give 46,656 aliases for a stem, so a match is to be expected after
  // roughly that many tries. The limit only makes the search end if there is none.
  for (int k = 0; k < 5'000'000; ++k) {
    std::string name = "longname_" + std::to_string(k) + ".txt";
    if (name != besides && shownNameAlone(name) == alias) return name;
  }
  // Empty means no match; the caller has to check for it before using the name.
  return "";
}

TEST(PosixDiskNames, AnAliasTwoNamesWouldShareGoesToNeither) {
  const std::string chosen = "longname_b.txt";
  const std::string alias = shownNameAlone(chosen);
  const std::string rival = nameWithAlias(alias, chosen);
  ASSERT_FALSE(rival.empty());
  const DirectoryNames both({chosen, rival, "notes.txt"});
  // The shared alias finds neither file, rather than quietly picking one of the two.
  EXPECT_EQ(both.find(alias), -1);
  const std::string chosenNow = both.shown(0), rivalNow = both.shown(1);
  for (const std::string& shown : {chosenNow, rivalNow}) {
    EXPECT_TRUE(isValidShortName(shown)) << shown;
    // The second round keeps only two characters of the name, which leaves up to five places after
    // the "~" for a longer hash, so names that met in the first round can part.
    EXPECT_EQ(shown.substr(0, 3), "LO~") << shown;
    EXPECT_NE(shown, alias);
  }
  EXPECT_NE(chosenNow, rivalNow);
  EXPECT_EQ(both.find(chosenNow), 0);
  EXPECT_EQ(both.find(rivalNow), 1);
  // Either file gone, the other takes its own first alias, and the second-round alias of
  // the one gone names nothing.
  EXPECT_EQ(DirectoryNames({chosen, "notes.txt"}).shown(0), alias);
  EXPECT_EQ(DirectoryNames({chosen, "notes.txt"}).find(rivalNow), -1);
  EXPECT_EQ(DirectoryNames({rival, "notes.txt"}).find(chosenNow), -1);
  // A real 8.3 file of that name, in any case, keeps it; the long name moves on.
  for (const std::string& real : {alias, lowerAscii(alias)}) {
    // The real file is shown in upper case whichever way it is spelled on the host, so both
    // spellings block the alias for the long name.
    const DirectoryNames withReal({chosen, real});
    EXPECT_EQ(withReal.shown(1), alias);
    EXPECT_EQ(withReal.find(alias), 1);
    EXPECT_EQ(withReal.shown(0), chosenNow) << "the second round is the name's own";
  }
}

TEST(PosixDiskNames, NamesLeftAfterTheRoundsAreNumberedInByteOrder) {
  const std::vector<std::string> host = {
      "readme", "README", "ReadMe", "RE~00001", "x.tar.gz", "Long File Name.txt", "LO~00000.TXT"};
  // With 0 here no name gets a hashed alias; those without a free 8.3 name go straight to numbers.
  // For the stem RE, byte order is README, ReadMe, readme. README takes 00000, ReadMe skips 00001
  // because a real file holds it and takes 00002, and readme takes 00003. Each stem and extension
  // counts from 0 for itself.
  const DirectoryNames names(host, 0);
  std::vector<std::string> shown;
  for (std::size_t i = 0; i < names.size(); ++i) shown.push_back(names.shown(i));
  EXPECT_EQ(shown, (std::vector<std::string>{"RE~00003", "RE~00000", "RE~00002", "RE~00001",
                                             "XT~00000.GZ", "LO~00001.TXT", "LO~00000.TXT"}));
  for (std::size_t i = 0; i < names.size(); ++i)
    EXPECT_EQ(names.find(shown[i]), static_cast<int>(i));
}

TEST(PosixDiskNames, AliasesOfManyNamesOfOneStemAreUniqueAndIndependentOfOrder) {
  std::vector<std::string> host = {
      "Program Files", "program.files", "PROGRA~1", "progra~2.x", "a.b.c.d", "ProGram Data", "zz",
      ".git",          ".gitignore",    "Zz"};
  // Far more names of one stem than the first round's 46,656 aliases of it hold.
  char buf[32];
  // 60,000 names cannot fit 46,656 first-round aliases, so collisions are certain and the later
  // steps are exercised too. The fixed five digits keep all the names equally long.
  for (int k = 0; k < 60000; ++k) {
    std::snprintf(buf, sizeof buf, "longname_%05d.txt", k);
    host.emplace_back(buf);
  }
  const DirectoryNames names(host);
  std::set<std::string> seen;
  for (std::size_t i = 0; i < host.size(); ++i) {
    const std::string shown = names.shown(i);
    ASSERT_TRUE(isValidShortName(shown)) << shown;
    // Compared in upper case, since two shown names differing only in case would be the same name
    // to DOS.
    ASSERT_TRUE(seen.insert(upperAscii(shown)).second) << "duplicate " << shown;
    ASSERT_EQ(names.find(shown), static_cast<int>(i)) << shown;
    ASSERT_EQ(names.find(lowerAscii(shown)), static_cast<int>(i)) << shown;
    // The host name must lead back to its own index even for "zz" and "Zz", which differ only in
    // case.
    ASSERT_EQ(names.findHost(host[i]), static_cast<int>(i)) << host[i];
  }
  // A directory may be listed in any order, and a file must keep its alias regardless. Entry k
  // here is entry size - 1 - k of the first list.
  std::vector<std::string> reversed(host.rbegin(), host.rend());
  const DirectoryNames again(reversed);
  for (std::size_t k = 0; k < reversed.size(); ++k) {
    ASSERT_EQ(again.shown(k), names.shown(host.size() - 1 - k)) << reversed[k];
  }
}

TEST(PosixDiskNames, FindPrefersExactThenLowerCaseThenShownThenCaseless) {
  const DirectoryNames names(
      {"README", "readme", "Long Name.txt", "notes.TXT", "ReadMe.doc", "ReadmE.x", "ReaDme.x"});
  // "README" and "readme" are twins, so this is a hashed alias and not README.TXT-like plain text.
  const std::string aliasOfReadme = names.shown(1);
  struct Case {
    std::string dos;
    int index;
  };
  // "ReadMe" has no exact match and falls to the lower-case "readme". "longna~1.txt" finds
  // nothing, as aliases are not numbered that way. "README.X" fits both ReadmE.x and ReaDme.x
  // without regard to case; the answer is 6, the one that comes first in byte order, not the one
  // listed first.
  const Case cases[] = {
      {"readme", 1},
      {"README", 0},
      {"ReadMe", 1},
      {aliasOfReadme, 1},
      {lowerAscii(aliasOfReadme), 1},
      {"longna~1.txt", -1},
      {"LONG NAME.TXT", 2},
      {"NOTES.txt", 3},
      {"README.DOC", 4},
      {"README.X", 6},
      {"missing", -1},
  };
  for (const auto& c : cases) EXPECT_EQ(names.find(c.dos), c.index) << c.dos;
}

TEST(PosixDiskNames, DosWildcards) {
  struct Case {
    const char* pattern;
    const char* name;
    bool match;
  };
  // Name and extension are matched separately, as if padded with blanks to eight and three. So "?"
  // also matches a missing character ("A?.TXT" takes A.TXT), whatever follows "*" within a part is
  // ignored ("R*E" takes RXXX), and a pattern without a dot asks for an empty extension.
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
  // The cluster size follows from the free blocks, not the total: the smallest that brings the
  // free count under 65536 is free / 65536 + 1 sectors. For 3 TiB that is 805306368 / 65536 + 1 =
  // 12289, giving 65530 clusters. The total is then divided by the same size and capped, as 200000
  // / 2 is to 65535.
  const Case cases[] = {
      {4096, 0, 0, 1, 0, 4096, 0},
      {512, 65535, 65535, 1, 65535, 512, 65535},
      {512, 65536, 200000, 2, 32768, 512, 65535},  // the smallest cluster that holds it
      {4096, 100000, 100000, 2, 50000, 4096, 50000},
      {4096, 3ull << 28, 4ull << 28, 12289, 65530, 4096, 65535},              // 3 TiB
      {4096, 20ull << 28, 20ull << 28, 81921, 65535, 4096, 65535},            // 20 TiB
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
    // Even a block size of 0 is reported as a drive with no space, not as an invalid drive.
    EXPECT_FALSE(f.invalidDrive);
  }
}

TEST(PosixDiskNames, ClusterFiguresRoundDownByLessThanOneCluster) {
  for (std::uint64_t bytes :
       {1ull << 30, 3ull << 40, (3ull << 40) + 12345 * 4096, 20ull << 40, (1ull << 53) - 4096}) {
    const FreeSpace f = clusterFigures(4096, bytes / 4096, bytes / 4096);
    // Widened before multiplying: close to 2^53 bytes a cluster is 4096 * 33554432 bytes, far
    // beyond 32 bits.
    const std::uint64_t cluster = std::uint64_t{f.bytesPerSector} * f.sectorsPerCluster;
    const std::uint64_t shown = cluster * f.freeClusters;
    EXPECT_LE(shown, bytes);
    // For 1 GiB, 262144 blocks at 5 per cluster give 52428 clusters, which falls 4 blocks short of
    // the true size and so less than one cluster.
    EXPECT_LT(bytes - shown, cluster) << bytes;
    // One sector less per cluster would need a 17-bit count.
    if (f.sectorsPerCluster > 1) {
      // This shows the cluster is no larger than needed: for 1 GiB, 4 sectors would give 65536
      // clusters, one too many. The condition above also keeps the divisor from being 0.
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
  // Two errors depend on more than their number. ENOENT is a missing file when only the last name
  // is absent, otherwise a missing path; EIO becomes a read, write or general failure according to
  // the use. Device failures carry 0 as their first value, the others a DOS error there.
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
  // The table turns ENOSPC into access denied, so a full disk can't be recognised from the status;
  // this separate check on the errno is what tells it apart.
  for (int err : {ENOSPC, EDQUOT, EFBIG}) EXPECT_TRUE(isDiskFullErrno(err));
  EXPECT_FALSE(isDiskFullErrno(EIO));
}

}  // namespace
}  // namespace rm
