// SPDX-License-Identifier: MIT
// The Debian package built from this build tree: what it holds, what it depends on, and that
// the relaymate it installs runs, with its own dsz, from wherever the package was unpacked.

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "e2e/vterm_session.h"

namespace rm::tools {
namespace {

namespace fs = std::filesystem;

struct Ran {
  int status = -1;     // wait status
  std::string output;  // standard output and error together
  int exitCode() const { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }
};

// Runs a program (no shell) in `cwd` with standard input from /dev/null; what it wrote.
Ran run(const std::vector<std::string>& argv, const std::string& cwd = "") {
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(pipeFds[1], 1);
    ::dup2(pipeFds[1], 2);
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
    const int null = ::open("/dev/null", O_RDONLY);
    if (null >= 0) ::dup2(null, 0);
    if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) ::_exit(126);
    std::vector<char*> cargv;
    for (const auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
    cargv.push_back(nullptr);
    ::execvp(cargv[0], cargv.data());
    ::_exit(127);
  }
  ::close(pipeFds[1]);
  Ran ran;
  char buffer[4096];
  for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) != 0;) {
    if (n > 0)
      ran.output.append(buffer, static_cast<std::size_t>(n));
    else if (errno != EINTR)
      break;
  }
  ::close(pipeFds[0]);
  ::waitpid(pid, &ran.status, 0);
  return ran;
}

class DebianPackage : public testing::Test {
 protected:
  // Builds the package once into a fresh folder and unpacks it into root/ there.
  static void SetUpTestSuite() {
    std::string tmpl = (fs::temp_directory_path() / "relaymate-deb-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    const Ran built = run({"cpack", "-G", "DEB", "-B", dir_.string()}, RELAYMATE_BUILD_DIR);
    ASSERT_EQ(built.exitCode(), 0) << built.output;
    for (const auto& entry : fs::directory_iterator(dir_)) {
      if (entry.path().extension() == ".deb") deb_ = entry.path();
    }
    ASSERT_FALSE(deb_.empty()) << built.output;
    const Ran unpacked = run({"dpkg", "-x", deb_.string(), (dir_ / "root").string()});
    ASSERT_EQ(unpacked.exitCode(), 0) << unpacked.output;
  }
  static void TearDownTestSuite() {
    std::error_code ec;
    if (!dir_.empty()) fs::remove_all(dir_, ec);
  }
  void SetUp() override {
    if (deb_.empty()) GTEST_SKIP() << "the package was not built";
  }
  static fs::path root() { return dir_ / "root"; }
  static std::string field(const std::string& name) {
    return run({"dpkg-deb", "-f", deb_.string(), name}).output;
  }

  static inline fs::path dir_;
  static inline fs::path deb_;
};

TEST_F(DebianPackage, HoldsTheProgramItsDriverTheManualAndTheReadme) {
  for (const char* path :
       {"usr/bin/relaymate", "usr/lib/relaymate/drivers/dsz", "usr/share/man/man1/relaymate.1.gz",
        "usr/share/man/man1/dsz.1.gz", "usr/share/doc/relaymate/README.md"}) {
    EXPECT_TRUE(fs::is_regular_file(root() / path)) << path;
  }
  EXPECT_EQ(field("Package"), "relaymate\n");
  const std::string depends = field("Depends");
  EXPECT_NE(depends.find("lrzsz"), std::string::npos) << depends;
  // A dynamically linked program names the terminfo library it needs; a static one needs none.
  const Ran dynamic = run({"readelf", "-d", (root() / "usr/bin/relaymate").string()});
  if (dynamic.output.find("libtinfo") != std::string::npos) {
    EXPECT_NE(depends.find("libtinfo"), std::string::npos) << depends;
  }
  // The manual pages are readable from the package as installed.
  const Ran page = run({"man", "-l", (root() / "usr/share/man/man1/dsz.1.gz").string()});
  EXPECT_EQ(page.exitCode(), 0);
  EXPECT_NE(page.output.find("DSZLOG"), std::string::npos) << page.output;
}

TEST_F(DebianPackage, ItsProgramsRunFromTheUnpackedTree) {
  const Ran version = run({(root() / "usr/bin/relaymate").string(), "--version"});
  EXPECT_EQ(version.exitCode(), 0);
  EXPECT_EQ(version.output, "relaymate " RELAYMATE_PROJECT_VERSION "\n");
  const Ran usage = run({(root() / "usr/lib/relaymate/drivers/dsz").string()});
  EXPECT_EQ(usage.exitCode(), 2);
  EXPECT_NE(usage.output.find("usage: dsz port N"), std::string::npos) << usage.output;
}

// From usr/bin the program finds usr/lib/relaymate/drivers without any setting: the Zmodem
// recovery key runs the package's dsz, not "Bad command or file name". The port has no
// device, so dsz ends with its status 1, which Relaymate passes on.
TEST_F(DebianPackage, ItsRelaymateFindsItsOwnDsz) {
  ::unsetenv("RELAYMATE_PATH");
  const fs::path home = dir_ / "home";
  fs::create_directories(home);
  std::ofstream(home / "param.dat", std::ios::binary)
      << "2\r\nR:\\\r\nR:\\DL\r\nYES\r\nR:\\UP\r\nR:\\DZ\r\nYES\r\nR:\\WORK\r\n";
  e2e::VtermSession::Options options;
  options.binary = (root() / "usr/bin/relaymate").string();
  options.cwd = home.string();
  options.env = {{"RELAYMATE_DRIVES", "R=" + home.string()},
                 {"RELAYMATE_COM2", (home / "no-such-line").string()}};
  e2e::VtermSession s(options);
  ASSERT_TRUE(s.waitForText(24, "Press the indicated key for the desired transfer type."))
      << s.screenText();
  s.send("F");
  ASSERT_TRUE(s.waitForText(16, "(Z)modem Download")) << s.screenText();
  s.send("Z");
  EXPECT_TRUE(e2e::hitAnyKey(s, 20000)) << s.screenText();
  const auto status = s.waitExit(20000);
  ASSERT_TRUE(status.has_value()) << s.screenText();
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1) << *status;
  EXPECT_EQ(s.rawOutput().find("Bad command or file name"), std::string::npos) << s.rawOutput();
  EXPECT_NE(s.rawOutput().find("dsz"), std::string::npos) << s.rawOutput();
}

}  // namespace
}  // namespace rm::tools
