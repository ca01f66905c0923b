// SPDX-License-Identifier: MIT
#pragma once
// socat and lrzsz's four programs, which the end-to-end tests of dsz run on the far end of a
// line, found once; a test that needs them is skipped where they are missing.

#include <string>

#include "e2e/child_process.h"

namespace rm::e2e {

struct Tools {
  std::string socat = findTool({"socat"});
  std::string sz = findTool({"lsz", "sz"});
  std::string rz = findTool({"lrz", "rz"});
  std::string sb = findTool({"lsb", "sb"});
  std::string rb = findTool({"lrb", "rb"});
  bool complete() const {
    return !socat.empty() && !sz.empty() && !rz.empty() && !sb.empty() && !rb.empty();
  }
};

inline const Tools& tools() {
  static const Tools t;
  return t;
}

}  // namespace rm::e2e

#define REQUIRE_TOOLS()             \
  if (!rm::e2e::tools().complete()) \
  GTEST_SKIP() << "socat and lrzsz are needed (apt-get install socat lrzsz)"
