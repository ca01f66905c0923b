// SPDX-License-Identifier: MIT
#include "dos/same_directory.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "host/sim/sim_host.h"
#include "state/system.h"

namespace rm {
namespace {

TEST(SameDirectory, ResolvedPathsNotTexts) {
  SimHost host;
  System sys{host};
  host.makeDir("RM");
  host.makeDir("UP");
  std::filesystem::create_directory_symlink(host.root() + "/RM", host.root() + "/LINK");
  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  const Case cases[] = {
      {"C:\\RM", "C:\\RM", true},
      {"C:\\RM", "c:\\rm", true},       // letter case
      {"C:\\RM", "C:\\RM\\", true},     // trailing backslash
      {"C:\\RM", "RM", true},           // relative to C:\, the current directory
      {"C:\\RM", "\\RM", true},         // from the current drive's root
      {"C:\\RM", "C:/UP/../RM", true},  // another route to it
      {"C:\\RM", "C:\\LINK", true},     // a linked directory
      {"C:\\", "\\", true},
      {"C:\\RM", "C:\\UP", false},
      {"C:\\RM", "C:\\NOPE", false},   // does not resolve
      {"C:\\NOPE", "C:\\NOPE", true},  // ... except to its own text
      {"C:\\NOPE", "c:\\nope", false},
      {"C:\\RM", "Q:\\RM", false},  // a drive that does not exist
      {"C:\\RM", "", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sameDirectory(sys, c.a, c.b), c.same) << c.a << " / " << c.b;
    EXPECT_EQ(sameDirectory(sys, c.b, c.a), c.same) << c.b << " / " << c.a;
  }
}

}  // namespace
}  // namespace rm
