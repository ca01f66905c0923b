// SPDX-License-Identifier: MIT
// The Debian package built from this build tree: what it holds, what it depends on, and that
// the relaymate it installs runs, with its own dsz, from wherever the package was unpacked.

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "e2e/vterm_session.h"
#include "tools/debian_package.h"

namespace rm::tools {
namespace {

TEST_F(DebianPackage, HoldsTheProgramItsDriverTheManualsAndItsDocuments) {
  for (const char* path :
       {"usr/bin/relaymate", "usr/lib/relaymate/drivers/dsz", "usr/share/man/man1/relaymate.1.gz",
        "usr/share/man/man1/dsz.1.gz", "usr/share/doc/relaymate/README.md",
        "usr/share/doc/relaymate/copyright", "usr/share/doc/relaymate/changelog.Debian.gz",
        "usr/share/lintian/overrides/relaymate"}) {
    EXPECT_TRUE(fs::is_regular_file(root() / path)) << path;
  }
  EXPECT_EQ(field("Package"), "relaymate\n");
  // The manual pages are readable from the package as installed.
  const Ran page = run({"man", "-l", (root() / "usr/share/man/man1/dsz.1.gz").string()});
  EXPECT_EQ(page.exitCode(), 0);
  EXPECT_NE(page.output.find("DSZLOG"), std::string::npos) << page.output;
}

// Depends names lrzsz, and for every shared library the two programs load, the package that
// holds it with the least version the programs need (as dpkg-shlibdeps gives it). A static
// build loads none.
TEST_F(DebianPackage, DependsOnLrzszAndOnWhatItsProgramsLink) {
  const std::string depends = field("Depends");
  EXPECT_NE(depends.find("lrzsz"), std::string::npos) << depends;
  for (const char* program : {"usr/bin/relaymate", "usr/lib/relaymate/drivers/dsz"}) {
    std::istringstream libraries(run({"ldd", (root() / program).string()}).output);
    for (std::string line; std::getline(libraries, line);) {
      const auto arrow = line.find(" => /");
      const auto slash = arrow == std::string::npos ? line.find_first_not_of(" \t") : arrow + 4;
      if (slash == std::string::npos || line[slash] != '/') continue;  // the vDSO, or no library
      std::string path = line.substr(slash, line.find(' ', slash) - slash);
      // dpkg knows a library by one of its two paths on a merged /usr.
      Ran owner = run({"dpkg", "-S", path});
      if (owner.exitCode() != 0) {
        path = path.starts_with("/usr/") ? path.substr(4) : "/usr" + path;
        owner = run({"dpkg", "-S", path});
      }
      ASSERT_EQ(owner.exitCode(), 0) << program << ": " << line << "\n" << owner.output;
      const std::string package = owner.output.substr(0, owner.output.find_first_of(":,"));
      EXPECT_NE(depends.find(package + " (>= "), std::string::npos)
          << program << " loads " << path << " of " << package << "; Depends: " << depends;
    }
  }
}

// The copyright file is in Debian's machine-readable form with the licence text of LICENSE;
// the changelog's entry is this package's version, signed by its maintainer.
TEST_F(DebianPackage, HasADebianCopyrightAndChangelog) {
  std::ifstream copyrightFile(root() / "usr/share/doc/relaymate/copyright");
  const std::string copyright{std::istreambuf_iterator<char>(copyrightFile), {}};
  EXPECT_TRUE(copyright.starts_with(
      "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"))
      << copyright;
  EXPECT_NE(copyright.find("\nFiles: *\nCopyright: "), std::string::npos) << copyright;
  EXPECT_NE(copyright.find("\nLicense: Expat\n"), std::string::npos) << copyright;
  std::ifstream license(RELAYMATE_SOURCE_DIR "/LICENSE");
  bool pastNotice = false;
  for (std::string line; std::getline(license, line);) {
    if (pastNotice && !line.empty()) {
      EXPECT_NE(copyright.find("\n " + line + "\n"), std::string::npos) << line;
    }
    pastNotice = pastNotice || line.starts_with("Copyright (c) ");
  }
  EXPECT_TRUE(pastNotice);

  const Ran changelog =
      run({"gzip", "-dc", (root() / "usr/share/doc/relaymate/changelog.Debian.gz").string()});
  ASSERT_EQ(changelog.exitCode(), 0) << changelog.output;
  std::string version = field("Version"), maintainer = field("Maintainer");
  version.pop_back();
  maintainer.pop_back();
  EXPECT_TRUE(
      changelog.output.starts_with("relaymate (" + version + ") unstable; urgency=medium\n"))
      << changelog.output;
  EXPECT_NE(changelog.output.find("\n -- " + maintainer + "  "), std::string::npos)
      << changelog.output;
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
