// SPDX-License-Identifier: MIT
// The POSIX disk on temporary directories mapped as drives: drive map, paths, aliases, the
// directory search, files, read-only refusal, injected faults and free space.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "host/disk/disk.h"
#include "host/disk/disk_names.h"

namespace rm {
namespace {

namespace fs = std::filesystem;

// A temporary host directory, removed with everything in it (read-only files included).
class TempTree {
 public:
  // mkdtemp writes the name it picked over the X's of its argument, so it needs the string's own
  // writable buffer, and templ holds the real directory afterwards. A failure throws, so no test
  // runs on a directory that was not made.
  TempTree() {
    std::string templ = (fs::temp_directory_path() / "relaymate-disk-XXXXXX").string();
    if (!::mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
    root_ = templ;
  }
  // The error_code overloads keep exceptions out of the destructor. The walk comes to a folder
  // before its contents, so the owner's permissions are back on it before increment() goes inside.
  ~TempTree() {
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root_, ec); !ec && it != fs::end(it);
         it.increment(ec)) {
      // fs::permissions follows a link by default, so a link made by a test would have its
      // target's mode changed, and that target may be missing.
      if (!it->is_symlink())
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    fs::remove_all(root_, ec);
  }
  const std::string& root() const { return root_; }
  std::string path(const std::string& rel) const { return root_ + "/" + rel; }
  void dir(const std::string& rel) const { fs::create_directories(path(rel)); }
  // Makes the parent folders too, so a test can name a nested file without calling dir() first.
  void file(const std::string& rel, const std::string& bytes = "x", mode_t mode = 0644) const {
    fs::create_directories(fs::path(path(rel)).parent_path());
    // The temporary stream closes at the end of this statement, so the bytes are on the host
    // before chmod. The mode has to come last: a file that was already 0444 could not be opened
    // for writing by an ordinary user. Calling chmod also makes the mode independent of the umask.
    std::ofstream(path(rel), std::ios::binary) << bytes;
    ::chmod(path(rel).c_str(), mode);
  }
  std::string read(const std::string& rel) const {
    std::ifstream in(path(rel), std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  // The mask drops the file type and leaves the permission bits. A file that cannot be examined
  // leaves st zeroed and gives 0.
  mode_t mode(const std::string& rel) const {
    struct stat st {};
    ::stat(path(rel).c_str(), &st);
    return st.st_mode & 07777;
  }

 private:
  std::string root_;
};

// Drive numbers here count from A as 0, so C is 2 and D is 3. freeSpace() counts differently: 0 is
// the current drive and A is 1, which is why a later test passes kE + 1.
constexpr int kD = 3, kE = 4;

class PosixDiskTest : public ::testing::Test {
 protected:
  // D: is the whole temporary tree and also the start directory, so a test that does not configure
  // the disk again can use paths without a drive letter. The tree is declared before the disk, so
  // it is ready here and outlives the disk at teardown.
  PosixDiskTest() { disk.configure("D=" + t.root(), t.root()); }
  TempTree t;
  PosixDisk disk;
};

TEST_F(PosixDiskTest, DriveMapAndStartDirectory) {
  t.dir("d/sub/Long Name");
  t.dir("e");
  // The letter's case and the slashes after a root do not matter. The entries after E= are each
  // unusable in their own way: no equals sign, a relative directory, a digit for a letter, nothing
  // at all, and an empty directory. They are skipped without spoiling the two good ones before
  // them.
  disk.configure("d=" + t.path("d") + "//;E=" + t.path("e") + ";bogus;Q=relative;7=/x;=;F=",
                 t.path("d/sub/Long Name"));
  EXPECT_EQ(disk.currentDrive(), kD);
  EXPECT_EQ(disk.driveRoot(kD), t.path("d"));
  // The start directory lies inside D's root, so D: becomes current with the rest of the path as
  // its directory. A name that does not fit DOS's eight and three is shown by an alias: letters
  // from its start, a tilde and three more characters. The tests spell these out, so a change to
  // how aliases are made must change them too.
  EXPECT_EQ(disk.currentDirectory(kD), "D:\\SUB\\LONG~023");
  EXPECT_EQ(disk.currentHostDirectory(), t.path("d/sub/Long Name"));
  EXPECT_EQ(disk.currentDirectory(kE), "E:\\");
  EXPECT_EQ(disk.driveRoot(2), "/");  // C: stays the host's root
  EXPECT_EQ(disk.currentDirectory(2), "C:\\");
  // F: and Q: come from the skipped entries, 26 is one past Z: and -1 is below A:. A drive that
  // does not exist has an empty current directory rather than a root.
  for (int drive : {5, 16, 26, -1}) {
    EXPECT_FALSE(disk.driveExists(drive)) << drive;
    EXPECT_EQ(disk.currentDirectory(drive), "") << drive;
  }
  // Selecting a drive that does not exist reports nothing and leaves the current drive as it was.
  disk.selectDrive(16);
  EXPECT_EQ(disk.currentDrive(), kD);
  disk.selectDrive(kE);
  EXPECT_EQ(disk.currentDrive(), kE);
  // The file f.txt was not created, so translating a host path does not need its last part to
  // exist. A short name is just shown in upper case.
  EXPECT_EQ(disk.dosPathOf(t.path("d/sub/Long Name/f.txt")), "D:\\SUB\\LONG~023\\F.TXT");
  EXPECT_EQ(disk.dosPathOf(t.path("e")), "E:\\");
  EXPECT_EQ(disk.dosPathOf("/etc/passwd"), "C:\\ETC\\PASSWD");
  // Many at once come out as one at a time: runs of one folder, a name with an alias, a
  // drive's root, a file in a drive's root.
  t.file("d/sub/Long Name/Another long name.txt", "x");
  t.file("e/top.txt", "x");
  // The first path comes again at the end, after other folders and drives, so whatever is carried
  // from one path to the next in a run must not leak into a later one.
  const std::vector<std::string> many = {t.path("d/sub/Long Name/f.txt"),
                                         t.path("d/sub/Long Name/Another long name.txt"),
                                         t.path("e"),
                                         t.path("e/top.txt"),
                                         "/etc/passwd",
                                         "/etc/hostname",
                                         t.path("d/sub/Long Name/f.txt")};
  std::vector<std::string> oneByOne;
  for (const std::string& p : many) oneByOne.push_back(disk.dosPathOf(p));
  EXPECT_EQ(disk.dosPathsOf(many), oneByOne);
  EXPECT_EQ(oneByOne[3], "E:\\TOP.TXT");

  // The closest holder wins, at a component boundary only.
  t.dir("ab");
  t.dir("abc/x");
  // "ab" is a prefix of "abc/x" as text but not as a folder, so the start directory belongs to C:
  // and not to D:. With C: mapped to the temporary root, no drive holds /etc any more.
  disk.configure("C=" + t.root() + ";D=" + t.path("ab"), t.path("abc/x"));
  EXPECT_EQ(disk.currentDrive(), 2);
  EXPECT_EQ(disk.currentDirectory(2), "C:\\ABC\\X");
  EXPECT_EQ(disk.dosPathOf("/etc"), "");
  // A path outside every drive gives an empty string in its own place, so the answers keep the
  // positions of the paths asked about.
  EXPECT_EQ(disk.dosPathsOf({"/etc/passwd", t.path("ab/f"), "/etc"}),
            (std::vector<std::string>{"", "D:\\F", ""}));
  // The start directory is now inside both roots. D: is the closer one and becomes current, while
  // C: stays at its own root instead of moving to \AB.
  disk.configure("C=" + t.root() + ";D=" + t.path("ab"), t.path("ab"));
  EXPECT_EQ(disk.currentDrive(), kD);
  EXPECT_EQ(disk.currentDirectory(2), "C:\\");
}

TEST_F(PosixDiskTest, ResolvesDosPaths) {
  t.file("sub/inner.dat");
  t.file("Report.TXT");
  t.file("Long File Name.zip");
  t.file("caf\xc3\xa9.txt");
  // The cases without a leading backslash, and the bare "D:", are resolved from this directory.
  ASSERT_TRUE(disk.changeDirectory("\\SUB").ok());
  struct Case {
    const char* dos;
    const char* host;  // relative to the drive's root
    HostStatus status;
    bool exists;
  };
  // A default HostStatus compares equal to success.
  const HostStatus ok{};
  // When only the last part is missing, the status is still ok with exists false, and the host
  // path is the lower-case name a create would use: NEW.TXT gives sub/new.txt. A missing folder
  // earlier in the path, or a file standing where a folder should be, fails with kPathNotFound.
  const Case cases[] = {
      {"inner.dat", "sub/inner.dat", ok, true},
      {"INNER.DAT", "sub/inner.dat", ok, true},
      {".\\Inner.Dat", "sub/inner.dat", ok, true},
      {"..\\report.txt", "Report.TXT", ok, true},
      {"d:/SUB/../Report.txt", "Report.TXT", ok, true},
      {"\\..\\..\\REPORT.TXT", "Report.TXT", ok, true},  // ".." at the root stays there
      {"\\LONG~091.ZIP", "Long File Name.zip", ok, true},
      {"\\long~091.zip", "Long File Name.zip", ok, true},
      {"\\LONGFI~1.ZIP", "longfi~1.zip", ok, false},  // an alias of the old form names nothing
      {"\\long file name.ZIP", "Long File Name.zip", ok, true},
      {"\\SUB\\", "sub", ok, true},
      {"D:", "sub", ok, true},
      {"..", "", ok, true},
      {"NEW.TXT", "sub/new.txt", ok, false},
      {"\\CAF\x82.TXT", "caf\xc3\xa9.txt", ok, true},  // code page 437 to the host's UTF-8
      {"NEW\x82.TXT", "sub/new\xc3\xa9.txt", ok, false},
      {"\\NODIR\\X.TXT", nullptr, {dosx::kPathNotFound}, false},
      {"\\Report.TXT\\X", nullptr, {dosx::kPathNotFound}, false},
      {"Q:\\X", nullptr, {dosx::kInvalidDrive}, false},
  };
  // A path ends at a zero byte, as the program's path buffers do.
  EXPECT_EQ(disk.resolve(std::string_view("NEW.TXT\0/x", 10)).hostPath, t.path("sub/new.txt"));
  std::vector<std::string> all;
  for (const auto& c : cases) all.emplace_back(c.dos);
  const auto together = disk.resolveAll(all);  // as at one moment: the same answers
  ASSERT_EQ(together.size(), all.size());
  for (std::size_t i = 0; i < all.size(); ++i) {
    const Case& c = cases[i];
    // Every case is asked alone and as part of the batch, so both routes are held to the same
    // table.
    for (const auto& r : {disk.resolve(c.dos), together[i]}) {
      EXPECT_EQ(r.status, c.status) << c.dos;
      EXPECT_EQ(r.exists, c.exists) << c.dos;
      if (c.host) {
        // An empty host name stands for the drive's root, which is compared without the slash that
        // path("") would leave at its end. Cases with a null host have no path to check.
        EXPECT_EQ(r.hostPath, *c.host ? t.path(c.host) : t.root()) << c.dos;
      }
    }
  }
}

TEST_F(PosixDiskTest, EachDriveKeepsItsCurrentDirectory) {
  t.dir("d/one");
  t.dir("e/two");
  t.file("e/file.txt");
  disk.configure("D=" + t.path("d") + ";E=" + t.path("e"), t.path("d/one"));
  // Changing the directory of E: does not make E: current.
  EXPECT_TRUE(disk.changeDirectory("e:\\TWO").ok());
  EXPECT_EQ(disk.currentDrive(), kD);
  EXPECT_EQ(disk.currentDirectory(kD), "D:\\ONE");
  EXPECT_EQ(disk.currentDirectory(kE), "E:\\TWO");
  // With no backslash after the colon the path starts from E's own directory, \TWO, so ".." leads
  // to the root of E: even though D: is current.
  EXPECT_EQ(disk.resolve("E:..\\FILE.TXT").hostPath, t.path("e/file.txt"));
  // An empty path, a file, a missing folder and a missing parent all give the same error. The
  // check after the loop shows that a failed change leaves the directory alone.
  for (const char* bad : {"", "E:\\FILE.TXT", "E:\\NONE", "\\NONE\\DEEPER"}) {
    EXPECT_EQ(disk.changeDirectory(bad), HostStatus{dosx::kPathNotFound}) << bad;
  }
  EXPECT_EQ(disk.currentDirectory(kE), "E:\\TWO");
}

TEST_F(PosixDiskTest, SearchOrderAndMasks) {
  t.file("b.txt");
  t.file("A.TXT", "12345");
  t.file(".hidden");
  t.dir("subdir");
  t.file("Long File Name.txt");
  t.file("ro.txt", "r", 0444);
  t.file("noext");
  // A link is listed as what it points to: this one as a file and dirlink as a directory. The
  // broken link and the fifo appear in no result, whatever the mask.
  fs::create_symlink("b.txt", t.path("link"));
  fs::create_symlink("nowhere", t.path("broken"));
  fs::create_symlink("subdir", t.path("dirlink"));
  ASSERT_EQ(::mkfifo(t.path("fifo").c_str(), 0644), 0);

  struct Case {
    const char* spec;
    std::uint8_t mask;
    std::vector<std::string> found;  // shown name and attribute in hex
  };
  // The mask lets in entries with special attributes: 0x27 includes the hidden bit 0x02, 0x21
  // lacks it and so loses HIDD~85J, and 0x37 adds the directory bit 0x10. RO.TXT appears under
  // 0x21 with its read-only bit set. The expected lists are in the order of the shown names,
  // because the search sorts its results. A "*" without an extension matches names that have none,
  // so A.TXT is not among them.
  const Case cases[] = {
      {"*.*",
       0x27,
       {"A.TXT 20", "B.TXT 20", "HIDD~85J 22", "LINK 20", "LONG~YSX.TXT 20", "NOEXT 20",
        "RO.TXT 21"}},
      {"D:*.*",
       0x21,
       {"A.TXT 20", "B.TXT 20", "LINK 20", "LONG~YSX.TXT 20", "NOEXT 20", "RO.TXT 21"}},
      {"\\*.*",
       0x37,
       {"A.TXT 20", "B.TXT 20", "DIRLINK 10", "HIDD~85J 22", "LINK 20", "LONG~YSX.TXT 20",
        "NOEXT 20", "RO.TXT 21", "SUBDIR 10"}},
      {"*.TXT", 0x27, {"A.TXT 20", "B.TXT 20", "LONG~YSX.TXT 20", "RO.TXT 21"}},
      {"?.txt", 0x27, {"A.TXT 20", "B.TXT 20"}},
      {"*", 0x27, {"HIDD~85J 22", "LINK 20", "NOEXT 20"}},
      {"long file name.txt", 0x27, {"LONG~YSX.TXT 20"}},
      {"subdir\\..\\a.txt", 0x27, {"A.TXT 20"}},
      {"subdir", 0x27, {}},
      {"fifo", 0x37, {}},
  };
  for (const auto& c : cases) {
    // The search's state travels in this object, so each findNext() must be given the data that
    // findFirst() filled.
    FindData data;
    std::vector<std::string> found;
    HostStatus st = disk.findFirst(c.spec, c.mask, data);
    while (st.ok()) {
      char attr[8];
      std::snprintf(attr, sizeof attr, " %02X", data.attr);
      found.push_back(data.name() + attr);
      st = disk.findNext(data);
    }
    EXPECT_EQ(found, c.found) << c.spec;
    // st holds the status that ended the loop. A search that matched nothing fails in findFirst()
    // with kFileNotFound, while one that ran out after a match ends in findNext() with
    // kNoMoreFiles.
    EXPECT_EQ(st, HostStatus{found.empty() ? dosx::kFileNotFound : dosx::kNoMoreFiles}) << c.spec;
  }
  FindData data;
  ASSERT_TRUE(disk.findFirst("a.txt", 0x27, data).ok());
  EXPECT_EQ(data.size, 5u);
  EXPECT_EQ(disk.findFirst("\\NODIR\\*.*", 0x27, data), HostStatus{dosx::kPathNotFound});
  EXPECT_EQ(disk.findFirst("Q:*.*", 0x27, data), HostStatus{dosx::kInvalidDrive});
}

TEST_F(PosixDiskTest, FilesCreateReadWriteTimeAndDelete) {
  int h = -1;
  ASSERT_TRUE(disk.create("NEW.TXT", h).ok());
  std::size_t n = 0;
  ASSERT_TRUE(disk.write(h, "hello", 5, n).ok());
  EXPECT_EQ(n, 5u);
  const std::timespec when{1'000'000'000, 0};
  // The time is set after the last write, since a later write would move it to the present. It
  // must still be there when the file is opened again below.
  ASSERT_TRUE(disk.setFileTime(h, when).ok());
  ASSERT_TRUE(disk.close(h).ok());
  EXPECT_EQ(t.read("new.txt"), "hello");  // new files get lower-case names
  // The group and other bits depend on the umask of whoever runs the test, so just the owner's are
  // checked.
  EXPECT_EQ(t.mode("new.txt") & 0600, 0600);

  ASSERT_TRUE(disk.open("new.TXT", 0, h).ok());
  char buf[16];
  ASSERT_TRUE(disk.read(h, buf, sizeof buf, n).ok());
  EXPECT_EQ(std::string(buf, n), "hello");
  std::timespec got{};
  ASSERT_TRUE(disk.getFileTime(h, got).ok());
  EXPECT_EQ(got.tv_sec, when.tv_sec);
  ASSERT_TRUE(disk.close(h).ok());
  // h keeps its number after the close, and nothing has been opened since, so this checks that the
  // disk has forgotten the handle.
  EXPECT_EQ(disk.close(h), HostStatus{dosx::kInvalidHandle});
  EXPECT_EQ(disk.read(h, buf, 1, n), HostStatus{dosx::kInvalidHandle});

  // Creating over a file truncates it and keeps its permissions.
  t.file("Keep.Me", "old contents", 0600);
  // The name is matched without regard to case, so the file already there is reused under its own
  // spelling. The host may tell the two spellings apart, hence the check below that no keep.me
  // appeared beside it.
  ASSERT_TRUE(disk.create("KEEP.ME", h).ok());
  ASSERT_TRUE(disk.close(h).ok());
  EXPECT_EQ(t.read("Keep.Me"), "");
  EXPECT_EQ(t.mode("Keep.Me"), 0600u);
  EXPECT_FALSE(fs::exists(t.path("keep.me")));

  std::uint8_t attr = 0;
  ASSERT_TRUE(disk.getAttributes("new.txt", attr).ok());
  EXPECT_EQ(attr, fattr::kArchive);
  t.dir("sub");
  ASSERT_TRUE(disk.getAttributes("SUB", attr).ok());
  EXPECT_EQ(attr, fattr::kDirectory);

  struct Failure {
    const char* what;
    HostStatus status;
  };
  // The calls run here, in the order written, as the array is filled. Each status is compared with
  // the entry at the same position in expected, so a row added to one array must be added to the
  // other.
  const Failure failures[] = {
      {"open missing", disk.open("missing.txt", 0, h)},
      {"open in missing dir", disk.open("\\NODIR\\X", 0, h)},
      {"open bad mode", disk.open("new.txt", 3, h)},
      {"open directory", disk.open("sub", 0, h)},
      {"create directory", disk.create("sub", h)},
      {"create wildcard", disk.create("*.txt", h)},
      {"create in missing dir", disk.create("\\NODIR\\X", h)},
      {"attributes missing", disk.getAttributes("missing.txt", attr)},
      {"delete directory", disk.remove("sub")},
      {"delete missing", disk.remove("missing.txt")},
  };
  // A missing file and a missing folder are told apart, 3 is not an accepted open mode, and a
  // directory is refused with kAccessDenied for opening, creating and deleting alike. A wildcard
  // in a name to create counts as a bad path.
  const HostStatus expected[] = {{dosx::kFileNotFound},      {dosx::kPathNotFound},
                                 {dosx::kInvalidAccessCode}, {dosx::kAccessDenied},
                                 {dosx::kAccessDenied},      {dosx::kPathNotFound},
                                 {dosx::kPathNotFound},      {dosx::kFileNotFound},
                                 {dosx::kAccessDenied},      {dosx::kFileNotFound}};
  for (std::size_t i = 0; i < std::size(failures); ++i)
    EXPECT_EQ(failures[i].status, expected[i]) << failures[i].what;

  // Deletion comes last because the bad-mode row above needs new.txt to exist, so that the mode is
  // what gets refused.
  ASSERT_TRUE(disk.remove("NEW.TXT").ok());
  EXPECT_FALSE(fs::exists(t.path("new.txt")));
}

TEST_F(PosixDiskTest, HandlesAreDistinctAndCopyKeepsExecuteBits) {
  t.file("dsz.com", "MZ", 0755);
  int from = -1, to = -1;
  ASSERT_TRUE(disk.open("DSZ.COM", 0, from).ok());
  ASSERT_TRUE(disk.create("COPY.COM", to).ok());
  // DOS keeps handles 0 to 4 for the standard devices, so a file's handle starts at 5.
  EXPECT_GE(from, 5);
  EXPECT_NE(from, to);
  // Both handles must still be open: the same call after the closes is refused with
  // kInvalidHandle.
  ASSERT_TRUE(disk.copyPermissions(from, to).ok());
  EXPECT_TRUE(disk.close(to).ok());
  EXPECT_TRUE(disk.close(from).ok());
  EXPECT_EQ(t.mode("copy.com") & 0111, 0111u);
  EXPECT_EQ(disk.copyPermissions(from, to), HostStatus{dosx::kInvalidHandle});
}

TEST_F(PosixDiskTest, ReadOnlyFilesRefusedWhoeverRuns) {
  t.file("ro.txt", "keep", 0444);
  int h = -1;
  struct Case {
    const char* what;
    HostStatus status;
  };
  // The host lets root write a 0444 file, so the refusal cannot be left to the kernel. The disk
  // has to judge by the permission bits to give the same answer to every user.
  const Case refused[] = {
      {"open for writing", disk.open("RO.TXT", 1, h)},
      {"open for reading and writing", disk.open("RO.TXT", 2, h)},
      {"create over", disk.create("RO.TXT", h)},
      {"delete", disk.remove("RO.TXT")},
  };
  for (const auto& c : refused) EXPECT_EQ(c.status, HostStatus{dosx::kAccessDenied}) << c.what;
  EXPECT_EQ(t.read("ro.txt"), "keep");
  std::uint8_t attr = 0;
  ASSERT_TRUE(disk.getAttributes("ro.txt", attr).ok());
  // A file with no write permission is shown as read-only in addition to the archive bit that
  // ordinary files carry.
  EXPECT_EQ(attr, fattr::kArchive | fattr::kReadOnly);
  ASSERT_TRUE(disk.open("RO.TXT", 0, h).ok());
  EXPECT_TRUE(disk.close(h).ok());
}

TEST_F(PosixDiskTest, InjectedFaults) {
  t.file("in.txt", "data");
  std::vector<std::pair<DiskOp, std::string>> asked;
  std::optional<Fault> next;
  DiskOp when = DiskOp::Write;
  // The hook holds when and next by reference, so the test arms it again by assigning to them. It
  // matches out.txt for any operation, but in.txt only for Open and Create, which leaves the final
  // close of in.txt unharmed.
  disk.setFaultHook([&](DiskOp op, const std::string& path) -> std::optional<Fault> {
    asked.emplace_back(op, path);
    if (op == when && path == t.path("out.txt")) return next;
    if (op == when && (op == DiskOp::Open || op == DiskOp::Create) && path == t.path("in.txt"))
      return next;
    return std::nullopt;
  });
  int in = -1, out = -1;
  // when is Write at this point, so this open and the create below pass through the hook without a
  // fault.
  ASSERT_TRUE(disk.open("IN.TXT", 0, in).ok());
  ASSERT_TRUE(disk.create("OUT.TXT", out).ok());

  struct Case {
    DiskOp op;
    Fault fault;
    HostStatus status;
  };
  // A fault carries either a host error, which the disk must translate, or a device failure code,
  // which it passes on. Errors such as ENOENT become a plain DOS error in the first field. Device
  // failures leave that field 0 and fill the other two: EIO gives a write fault for a write but a
  // read fault for a read. A second number given with the fault, as in the general failure row, is
  // kept as it is.
  const Case cases[] = {
      {DiskOp::Write, {EIO}, {0, devfail::kWriteFault, 29}},
      {DiskOp::Write, {EBADF}, {dosx::kInvalidHandle}},
      {DiskOp::Write, {0, devfail::kNotReady}, {0, devfail::kNotReady, 21}},
      {DiskOp::Read, {EIO}, {0, devfail::kReadFault, 30}},
      {DiskOp::SetFileTime, {EPERM}, {dosx::kAccessDenied}},
      {DiskOp::Open, {EROFS}, {0, devfail::kWriteProtected, 19}},
      {DiskOp::Open, {ENOENT}, {dosx::kFileNotFound}},
      {DiskOp::Create, {0, devfail::kGeneralFailure, 32}, {0, devfail::kGeneralFailure, 32}},
      {DiskOp::Create, {ETXTBSY}, {dosx::kSharingViolation}},
  };
  char buf[8];
  for (const auto& c : cases) {
    when = c.op;
    next = c.fault;
    std::size_t n = 99;
    int h = -1;
    HostStatus st;
    switch (c.op) {
      case DiskOp::Write:
        st = disk.write(out, "abc", 3, n);
        break;
      case DiskOp::Read:
        // The read goes to out, although it was opened by create, because the hook injects read
        // faults for out.txt alone.
        st = disk.read(out, buf, 3, n);
        break;
      case DiskOp::SetFileTime:
        st = disk.setFileTime(out, std::timespec{});
        break;
      case DiskOp::Open:
        st = disk.open("IN.TXT", 0, h);
        break;
      default:
        st = disk.create("IN.TXT", h);
        break;
    }
    EXPECT_EQ(st, c.status) << static_cast<int>(c.op) << " " << c.fault.err;
  }
  EXPECT_EQ(t.read("in.txt"), "data");  // the faulted create never truncated it

  // A full disk is a short write, not an error; other files are untouched by the fault.
  when = DiskOp::Write;
  // These three errors all mean that no more could be stored, which DOS reports as success with a
  // smaller count. n starts at 99 so that a count left unset fails the check.
  for (int err : {ENOSPC, EDQUOT, EFBIG}) {
    next = Fault{err};
    std::size_t n = 99;
    EXPECT_TRUE(disk.write(out, "abc", 3, n).ok());
    EXPECT_LT(n, 3u);
  }
  // None of the faulted writes, in the table or in the loop above, may have put bytes in the file.
  EXPECT_EQ(t.read("out.txt"), "");

  // A faulted close still gives the handle back.
  when = DiskOp::Close;
  next = Fault{EIO};
  // An error on close can mean that written data was lost, so EIO is reported here as a write
  // fault, as it is for a write.
  EXPECT_EQ(disk.close(out), (HostStatus{0, devfail::kWriteFault, 29}));
  EXPECT_EQ(disk.close(out), HostStatus{dosx::kInvalidHandle});
  EXPECT_TRUE(disk.close(in).ok());
  // The hook is told the full host path, not the DOS name the caller used.
  EXPECT_NE(std::find(asked.begin(), asked.end(), std::make_pair(DiskOp::Read, t.path("out.txt"))),
            asked.end());
}

TEST_F(PosixDiskTest, FreeSpaceFigures) {
  // This variable hides the namespace alias fs for the rest of the test.
  FreeSpace fs{};
  ASSERT_TRUE(disk.freeSpace(0, fs).ok());
  struct statvfs vfs {};
  ASSERT_EQ(::statvfs(t.root().c_str(), &vfs), 0);
  // The figures are multiplied as doubles, because the byte count of a large file system could
  // overflow narrower integers. f_bavail counts the blocks an ordinary user may still take,
  // leaving out those reserved for root.
  const double real = static_cast<double>(vfs.f_bavail) * static_cast<double>(vfs.f_frsize);
  const double cluster = static_cast<double>(fs.bytesPerSector) * fs.sectorsPerCluster;
  // The host's block size serves as the sector size while it is no more than 32768, so 4096 stays
  // 4096. A larger one falls back to 512.
  EXPECT_EQ(fs.bytesPerSector, vfs.f_frsize <= 32768 ? vfs.f_frsize : 512);
  EXPECT_GE(fs.totalClusters, fs.freeClusters);
  // Within a cluster of the real figure, give or take what other writers did meanwhile.
  EXPECT_NEAR(cluster * fs.freeClusters, real, cluster + real / 100);

  FreeSpace none{};
  // Drive 17 counts from 1 and so means Q:, which is not mapped. The call itself succeeds, and the
  // flag in the result reports the bad drive.
  EXPECT_TRUE(disk.freeSpace(17, none).ok());
  EXPECT_TRUE(none.invalidDrive);

  // A mapped drive whose directory is missing exists but is not ready.
  disk.configure("D=" + t.root() + ";E=" + t.path("gone"), t.root());
  const HostStatus notReady{0, devfail::kNotReady, 21};
  EXPECT_TRUE(disk.driveExists(kE));
  EXPECT_EQ(disk.freeSpace(kE + 1, fs), notReady);
  EXPECT_EQ(disk.resolve("E:\\X.TXT").status, notReady);
  int h = -1;
  EXPECT_EQ(disk.open("E:X.TXT", 0, h), notReady);
  // A drive that is not ready can still be selected. Afterwards drive 0 means E:, so the last call
  // fails in the same way as the one that named it.
  disk.selectDrive(kE);
  EXPECT_EQ(disk.currentDrive(), kE);
  EXPECT_EQ(disk.freeSpace(0, fs), notReady);
}

}  // namespace
}  // namespace rm

namespace rm {
namespace {

// Names the search of a directory finds, in order.
std::vector<std::string> searchNames(PosixDisk& disk, const std::string& spec, bool namesOnly) {
  // The mask 0x27 has no directory bit, so folders are left out. Any status other than ok ends the
  // loop, which means a failed search looks the same as an empty one to the caller.
  std::vector<std::string> names;
  FindData data;
  for (HostStatus st = disk.findFirst(spec, 0x27, data, namesOnly); st.ok();
       st = disk.findNext(data)) {
    names.push_back(data.name());
  }
  return names;
}

// Every entry's size and time stay with its name through the search's sort, whatever order
// the folder holds them in; names that share their first eight characters sort by the rest.
TEST_F(PosixDiskTest, SearchKeepsEachEntrysFiguresWithItsName) {
  // The map keeps its keys in byte order, so walking it at the end gives the order the search must
  // produce.
  std::map<std::string, std::size_t> expected;  // shown name, size
  for (int i = 0; i < 97; ++i) {
    // 97 is prime, so multiplying by 37 reaches each number from 0 to 96 once: i = 1, 2, 3 give
    // 37, 74, 14. Each file is n bytes long, which ties its size to its name.
    const int n = (i * 37) % 97;  // written out of order
    t.file("MIX/f" + std::to_string(n) + ".dat", std::string(static_cast<std::size_t>(n), 'x'));
    expected["F" + std::to_string(n) + ".DAT"] = static_cast<std::size_t>(n);
  }
  // These have sizes 100 to 104, apart from the numbered files, so a swapped size shows up. Their
  // mixed case checks that the order follows the shown names. The underscore sorts after H, which
  // puts ABCDEFG_ behind all the ABCDEFGH names.
  const char* const twins[] = {"abcdefgh.c", "ABCDEFGH.B", "abcdefgh", "abcdefgh.a", "abcdefg_"};
  for (std::size_t k = 0; k < std::size(twins); ++k) {
    t.file(std::string("MIX/") + twins[k], std::string(100 + k, 'x'));
    expected[upperAscii(twins[k])] = 100 + k;
  }
  std::vector<std::string> names;
  FindData data;
  // The last argument is false because this test needs the sizes as well as the names.
  for (HostStatus st = disk.findFirst("D:\\MIX\\*.*", 0x27, data, false); st.ok();
       st = disk.findNext(data)) {
    names.push_back(data.name());
    EXPECT_EQ(data.size, expected[data.name()]) << data.name();
  }
  std::vector<std::string> order;
  for (const auto& [name, size] : expected) order.push_back(name);
  EXPECT_EQ(names, order);
}

// The alias a file was chosen by, after the folder changed: the same file, or nothing.
TEST_F(PosixDiskTest, ChosenAliasNamesTheSameFileOrNothing) {
  struct Case {
    const char* what;
    std::vector<std::string> added;
    bool chosenDeleted;
  };
  const Case cases[] = {
      {"the file deleted", {}, true},
      {"a file added before it", {"longname_a.txt"}, false},
      {"a file added after it", {"longname_c.txt"}, false},
      {"files of the same first six letters added",
       {"longna_q.txt", "longnamf.txt", "LONGNAME.TXT", "longname_b.txt.old"},
       false},
      {"the file deleted and another added", {"longname_a.txt"}, true},
  };
  int folder = 0;
  // Every case gets a folder of its own, so files added for one cannot affect the next.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string dir = "F" + std::to_string(++folder);
    t.file(dir + "/longname_b.txt", "chosen");
    t.file(dir + "/longname_d.txt", "other");
    // The user marks the entry that stands for longname_b.txt.
    std::string chosen;
    // The alias is found by resolving each shown name back to the host, so the test does not
    // depend on how the alias is spelled.
    for (const auto& shown : searchNames(disk, "D:\\" + dir + "\\*.*", true)) {
      const std::string dosPath = "D:\\" + dir + "\\" + shown;
      if (disk.resolve(dosPath).hostPath == t.path(dir + "/longname_b.txt")) chosen = dosPath;
    }
    ASSERT_FALSE(chosen.empty());
    for (const auto& name : c.added) t.file(dir + "/" + name, name);
    if (c.chosenDeleted) fs::remove(t.path(dir + "/longname_b.txt"));
    // The alias was taken before the folder changed. It may now lead to longname_b.txt or to
    // nothing, but not to a neighbour that shares its first letters.
    const auto r = disk.resolve(chosen);
    EXPECT_EQ(r.exists, !c.chosenDeleted);
    if (!c.chosenDeleted) {
      EXPECT_EQ(r.hostPath, t.path(dir + "/longname_b.txt"));
    }
    int h = -1;
    // Opening has to agree with resolving: a stale alias must not open another file.
    EXPECT_EQ(disk.open(chosen, 0, h).ok(), !c.chosenDeleted);
    if (h >= 0) disk.close(h);
  }
}

// Searches of one settled directory by other patterns and attribute masks each find their own
// entries, however often they alternate.
TEST_F(PosixDiskTest, SettledDirectorySearchesByOtherPatternsStayApart) {
  t.file("SET/a.txt");
  t.file("SET/b.zip");
  t.file("SET/.hidden.txt");
  // The pause leaves the folder unchanged for over two seconds, so that it counts as settled and
  // the searches below work on a listing that may be kept.
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  const auto names = [&](const std::string& spec, std::uint8_t mask) {
    std::vector<std::string> found;
    FindData data;
    for (HostStatus st = disk.findFirst(spec, mask, data, true); st.ok();
         st = disk.findNext(data)) {
      found.push_back(data.name());
    }
    return found;
  };
  using V = std::vector<std::string>;
  // The second pass repeats the searches after the others have run, so an answer kept for one
  // pattern or mask and given to another would show. Mask 0 finds ordinary files, and 0x02 adds
  // the hidden one, making three.
  for (int pass = 0; pass < 2; ++pass) {
    EXPECT_EQ(names("D:\\SET\\*.TXT", 0), (V{"A.TXT"}));
    EXPECT_EQ(names("D:\\SET\\*.*", 0), (V{"A.TXT", "B.ZIP"}));
    EXPECT_EQ(names("D:\\SET\\*.*", 0x02).size(), 3u);
  }
  t.file("SET/c.txt");
  EXPECT_EQ(names("D:\\SET\\*.TXT", 0), (V{"A.TXT", "C.TXT"}));
}

// A settled directory's listing and name index are kept between searches and lookups; every
// change to it is still seen.
TEST_F(PosixDiskTest, SettledDirectoryListingFollowsEveryChange) {
  t.file("UP/a.txt");
  t.file("UP/b.txt");
  t.file("UP/Long Name.txt", "long");
  t.file("UP/Mixed.Txt", "mixed");
  t.file("UP/Sub Dir/inner.txt");
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  using V = std::vector<std::string>;
  EXPECT_EQ(searchNames(disk, "D:\\UP\\*.*", true),
            (V{"A.TXT", "B.TXT", "LONG~87X.TXT", "MIXED.TXT"}));
  // The second pass asks for the same names again, when an index kept from the first could answer.
  // Folders have aliases too, and these work in the middle of a path.
  for (int pass = 0; pass < 2; ++pass) {
    EXPECT_EQ(disk.resolve("D:\\UP\\LONG~87X.TXT").hostPath, t.path("UP/Long Name.txt"));
    EXPECT_EQ(disk.resolve("D:\\UP\\MIXED.TXT").hostPath, t.path("UP/Mixed.Txt"));
    EXPECT_EQ(disk.resolve("D:\\UP\\SUBD~RWH\\INNER.TXT").hostPath, t.path("UP/Sub Dir/inner.txt"));
  }
  ASSERT_TRUE(disk.changeDirectory("D:\\UP\\SUBD~RWH").ok());
  EXPECT_EQ(disk.currentDirectory(kD), "D:\\UP\\SUBD~RWH");
  // The files are removed on the host, behind the disk's back, so it has to notice the change by
  // itself. An alias and a name differing in case are both checked, as either could linger in a
  // kept index.
  fs::remove(t.path("UP/Long Name.txt"));
  fs::remove(t.path("UP/Mixed.Txt"));
  EXPECT_FALSE(disk.resolve("D:\\UP\\LONG~87X.TXT").exists);
  EXPECT_FALSE(disk.resolve("D:\\UP\\MIXED.TXT").exists);
  EXPECT_EQ(searchNames(disk, "D:\\UP\\*.*", true), (V{"A.TXT", "B.TXT"}));
  t.file("UP/c.txt");
  EXPECT_EQ(searchNames(disk, "D:\\UP\\*.*", true), (V{"A.TXT", "B.TXT", "C.TXT"}));
  // A rename leaves the number of entries the same, so a count alone would not reveal this change.
  fs::rename(t.path("UP/a.txt"), t.path("UP/z.txt"));
  EXPECT_EQ(searchNames(disk, "D:\\UP\\*.*", false), (V{"B.TXT", "C.TXT", "Z.TXT"}));
  fs::remove(t.path("UP/b.txt"));
  EXPECT_EQ(searchNames(disk, "D:\\UP\\*.*", true), (V{"C.TXT", "Z.TXT"}));
  // Another directory of the same names is its own listing.
  t.file("DN/q.txt");
  EXPECT_EQ(searchNames(disk, "D:\\DN\\*.*", true), (V{"Q.TXT"}));
}

// A file put in place replaces the one there in one step: a reader that has the old one open
// keeps reading it whole, and what is in the way is refused as DOS refuses it.
TEST_F(PosixDiskTest, RenameIntoPlaceReplacesInOneStep) {
  t.file("W/DSZ.COM", "old program");
  t.file("W/dsz.$$$", "new program");
  int reader = -1;
  // The reader is opened before the replacement, so its handle belongs to the old file. The host
  // keeps that file's contents until the last handle closes, even after its name has gone to the
  // new one.
  ASSERT_TRUE(disk.open("D:\\W\\DSZ.COM", 0, reader).ok());
  EXPECT_TRUE(disk.renameIntoPlace("D:\\W\\DSZ.$$$", "D:\\W\\dsz.com").ok());
  EXPECT_EQ(t.read("W/DSZ.COM"), "new program") << "replaced under the spelling it had";
  EXPECT_FALSE(fs::exists(t.path("W/dsz.$$$")));
  EXPECT_FALSE(fs::exists(t.path("W/dsz.com")));
  char buf[16] = {};
  std::size_t got = 0;
  ASSERT_TRUE(disk.read(reader, buf, sizeof buf, got).ok());
  EXPECT_EQ(std::string(buf, got), "old program");
  EXPECT_TRUE(disk.close(reader).ok());

  t.file("W/a.$$$", "a");
  EXPECT_TRUE(disk.renameIntoPlace("D:\\W\\A.$$$", "D:\\W\\NEW.TXT").ok());
  EXPECT_EQ(t.read("W/new.txt"), "a") << "a new name is made in lower case";

  t.dir("W/SUB");
  t.file("W/ro.txt", "kept", 0444);
  t.file("W/b.$$$", "b");
  struct Case {
    const char* from;
    const char* to;
    HostStatus status;
  };
  // The last part of the target may be missing, but its folder may not. A directory or a read-only
  // file in the way is refused, and the checks below show that source and target both keep their
  // contents.
  const Case cases[] = {
      {"D:\\W\\NONE.$$$", "D:\\W\\X.TXT", {dosx::kFileNotFound}},
      {"D:\\W\\B.$$$", "D:\\W\\SUB", {dosx::kAccessDenied}},
      {"D:\\W\\B.$$$", "D:\\W\\RO.TXT", {dosx::kAccessDenied}},
      {"D:\\W\\B.$$$", "D:\\NODIR\\B.TXT", {dosx::kPathNotFound}},
  };
  for (const auto& c : cases) EXPECT_EQ(disk.renameIntoPlace(c.from, c.to), c.status) << c.to;
  EXPECT_EQ(t.read("W/ro.txt"), "kept");
  EXPECT_EQ(t.read("W/b.$$$"), "b");

  std::vector<std::string> asked;
  disk.setFaultHook([&](DiskOp op, const std::string& path) -> std::optional<Fault> {
    if (op != DiskOp::Rename) return std::nullopt;
    asked.push_back(path);
    return Fault{EIO};
  });
  EXPECT_FALSE(disk.renameIntoPlace("D:\\W\\B.$$$", "D:\\W\\C.TXT").ok());
  // The hook is asked once, with the target's host path and not the source's. The target does not
  // exist yet, so its name is already the lower-case one.
  EXPECT_EQ(asked, std::vector<std::string>{t.path("W/c.txt")});
  EXPECT_EQ(t.read("W/b.$$$"), "b");
}

// The inode number of a host file, 0 when it is missing.
ino_t inodeOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// True when /proc/locks shows a lock request waiting on the file of this inode.
bool lockWaitedFor(ino_t ino) {
  std::ifstream locks("/proc/locks");
  // A line of /proc/locks names the file as major:minor:inode followed by a space, and a waiting
  // request is marked with "->". The colon and the space keep inode 12 from matching 112 or 123.
  const std::string mark = ":" + std::to_string(ino) + " ";
  for (std::string line; std::getline(locks, line);) {
    if (line.find("->") != std::string::npos && line.find(mark) != std::string::npos) return true;
  }
  return false;
}

// Two runs on one folder, each a disk of its own: each sees the other's uses, the guard is
// one run's at a time, and the lock file, which no search shows, goes with the last.
TEST_F(PosixDiskTest, FolderLocksTellEachRunOfTheOthers) {
  t.file("W/a.txt");
  const std::string lockFile = t.path("W/.relaymate.lock");
  // Both disks live in one process, so the waiting tested here needs locks that belong to the open
  // file. Classic fcntl record locks belong to the process and would not make the second disk
  // wait.
  PosixDisk other;
  other.configure("D=" + t.root(), t.root());

  int first = -1, second = -1;
  unsigned othersUse = 99;
  // A successful open returns with the guard already held. The number passed in is the use this
  // run announces, and othersUse returns what the other runs have announced.
  ASSERT_TRUE(disk.openFolderLock("D:\\W", 1, first, othersUse).ok());
  EXPECT_EQ(othersUse, 0u);
  EXPECT_TRUE(fs::exists(lockFile));
  EXPECT_EQ(searchNames(disk, "D:\\W\\*.*", true), std::vector<std::string>{"A.TXT"});
  FindData data;
  EXPECT_EQ(disk.findFirst("D:\\W\\*.*", 0x37, data).ok() ? data.name() : "", "A.TXT")
      << "hidden files are asked for: the lock is still not one of them";

  // The second waits while the first holds the guard.
  unsigned secondSaw = 99;
  HostStatus secondStatus{dosx::kInvalidFunction};
  // Atomic because this thread reads it while the waiter may still be running. The waiter's other
  // results are plain variables and are read only after join().
  std::atomic<bool> secondIn{false};
  std::thread waiter([&] {
    secondStatus = other.openFolderLock("D:\\W", 3, second, secondSaw);
    secondIn = true;
  });
  while (!lockWaitedFor(inodeOf(lockFile))) std::this_thread::yield();
  EXPECT_FALSE(secondIn) << "not before the guard is let go of";
  ASSERT_TRUE(disk.releaseFolderGuard(first).ok());
  waiter.join();
  ASSERT_TRUE(secondStatus.ok());
  EXPECT_EQ(secondSaw, 1u);
  ASSERT_TRUE(other.releaseFolderGuard(second).ok());

  // The uses are read afresh each time the guard is taken: the first run saw 0 when it opened the
  // lock and now sees the 3 announced since.
  ASSERT_TRUE(disk.takeFolderGuard(first, othersUse).ok());
  EXPECT_EQ(othersUse, 3u);
  ASSERT_TRUE(disk.closeFolderLock(first).ok());
  EXPECT_TRUE(fs::exists(lockFile)) << "kept while another run holds it";
  // The first run closed its lock without releasing the guard, so this call would block if closing
  // did not let go of both the guard and the announced use.
  ASSERT_TRUE(other.takeFolderGuard(second, othersUse).ok());
  EXPECT_EQ(othersUse, 0u);
  ASSERT_TRUE(other.closeFolderLock(second).ok());
  EXPECT_FALSE(fs::exists(lockFile)) << "removed by the last";
  EXPECT_EQ(disk.closeFolderLock(first), HostStatus{dosx::kInvalidHandle});

  // A run that ends without letting go (killed) holds nothing any more.
  {
    // This disk is destroyed at the end of the block with the guard still held. The next open must
    // neither wait for it nor see its use.
    PosixDisk killed;
    killed.configure("D=" + t.root(), t.root());
    int lock = -1;
    ASSERT_TRUE(killed.openFolderLock("D:\\W", 1, lock, othersUse).ok());
  }
  ASSERT_TRUE(disk.openFolderLock("D:\\W", 1, first, othersUse).ok());
  EXPECT_EQ(othersUse, 0u);
  ASSERT_TRUE(disk.closeFolderLock(first).ok());
  EXPECT_FALSE(fs::exists(lockFile));
}

// A run that waited for the guard of a lock file that the last run then removed takes the
// new one, so that it is never one of two runs that do not see each other.
TEST_F(PosixDiskTest, FolderLockWaitedForThroughItsRemovalIsTakenAnew) {
  t.dir("W");
  const std::string lockFile = t.path("W/.relaymate.lock");
  PosixDisk other, third;
  other.configure("D=" + t.root(), t.root());
  third.configure("D=" + t.root(), t.root());
  int first = -1, second = -1, lock = -1;
  unsigned othersUse = 0;
  ASSERT_TRUE(disk.openFolderLock("D:\\W", 1, first, othersUse).ok());
  // The inode is noted before the file is removed, so the wait below is for a request on this very
  // file and not on a later one of the same name.
  const ino_t oldFile = inodeOf(lockFile);
  HostStatus secondStatus{dosx::kInvalidFunction};
  std::thread waiter([&] { secondStatus = other.openFolderLock("D:\\W", 1, second, othersUse); });
  while (!lockWaitedFor(oldFile)) std::this_thread::yield();
  // Closing removes the lock file and wakes the waiter, whose lock is now on a file that no longer
  // has a name. It has to notice this and start again with a new file at the path.
  ASSERT_TRUE(disk.closeFolderLock(first).ok());
  waiter.join();
  ASSERT_TRUE(secondStatus.ok());
  // The guard must be free before the third disk opens the lock, or this thread would wait for it
  // without end.
  ASSERT_TRUE(other.releaseFolderGuard(second).ok());
  EXPECT_TRUE(fs::exists(lockFile));
  // The third disk opens whatever file is at the path now, so seeing a use of 1 shows that the
  // waiter's lock is on that same file. Had it stayed with the removed one, the answer would be 0.
  ASSERT_TRUE(third.openFolderLock("D:\\W", 1, lock, othersUse).ok());
  EXPECT_EQ(othersUse, 1u) << "the waiting run holds the lock file that is there now";
}

// What a folder lock cannot be had for, and the fault hook.
TEST_F(PosixDiskTest, FolderLockRefusals) {
  t.dir("W");
  t.file("outside", "untouched");
  // A link sits where the lock file would go. Opening through it would lock, and might write to, a
  // file outside the folder.
  fs::create_symlink(t.path("outside"), t.path("W/.relaymate.lock"));
  int lock = -1;
  unsigned othersUse = 0;
  EXPECT_FALSE(disk.openFolderLock("D:\\W", 1, lock, othersUse).ok()) << "a link is not followed";
  EXPECT_EQ(t.read("outside"), "untouched");
  EXPECT_EQ(disk.openFolderLock("D:\\NODIR", 1, lock, othersUse), HostStatus{dosx::kPathNotFound});
  // OUTSIDE exists but is a file, and gets the same error as a missing folder.
  EXPECT_EQ(disk.openFolderLock("D:\\OUTSIDE", 1, lock, othersUse),
            HostStatus{dosx::kPathNotFound});

  // A fresh folder is needed, because the link in W would make the open fail before the fault
  // could be the reason.
  t.dir("V");
  std::vector<std::string> asked;
  disk.setFaultHook([&](DiskOp op, const std::string& path) -> std::optional<Fault> {
    if (op != DiskOp::Lock) return std::nullopt;
    asked.push_back(path);
    return Fault{ENOLCK};
  });
  EXPECT_FALSE(disk.openFolderLock("D:\\V", 1, lock, othersUse).ok());
  EXPECT_EQ(asked, std::vector<std::string>{t.path("V/.relaymate.lock")});
  // A refused lock must not leave its file behind in the folder.
  EXPECT_FALSE(fs::exists(t.path("V/.relaymate.lock")));
}

}  // namespace
}  // namespace rm
