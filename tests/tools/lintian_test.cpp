// SPDX-License-Identifier: MIT
// Debian's own checker on the package built from this build tree: no error and no warning at
// its pedantic level, and none of the notes on the parts a package is expected to get right.

#include <sstream>

#include "tools/debian_package.h"

namespace rm::tools {
namespace {

// Whether a line of lintian's output reports one of the tags.
bool hasTag(const std::string& line, std::initializer_list<const char*> tags) {
  for (const char* tag : tags) {
    if (line.find(std::string(": ") + tag + " ") != std::string::npos ||
        line.ends_with(std::string(": ") + tag)) {
      return true;
    }
  }
  return false;
}

TEST_F(DebianPackage, PassesLintian) {
  if (run({"lintian", "--version"}).exitCode() != 0) GTEST_SKIP() << "lintian is not installed";
  // A build made with RELAYMATE_STATIC is static on purpose; those are the two tags it earns.
  const bool isStatic =
      run({"readelf", "-lW", (root() / "usr/bin/relaymate").string()}).output.find("interpreter") ==
      std::string::npos;
  const Ran lint = run({"lintian", "--pedantic", "--display-info", deb_.string()});
  std::istringstream lines(lint.output);
  for (std::string line; std::getline(lines, line);) {
    if (isStatic && hasTag(line, {"statically-linked-binary", "embedded-library"})) continue;
    EXPECT_FALSE(line.starts_with("E: ") || line.starts_with("W: ")) << line;
    EXPECT_FALSE(hasTag(
        line, {"binary-has-unneeded-section", "extended-description-is-probably-too-short",
               "spare-manual-page", "no-manual-page", "unused-override", "mismatched-override"}))
        << line;
  }
  if (!isStatic) {
    EXPECT_EQ(lint.exitCode(), 0) << lint.output;
  }
}

}  // namespace
}  // namespace rm::tools
