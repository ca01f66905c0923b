// SPDX-License-Identifier: MIT
#include "dos/directory_steps.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <optional>

#include "host/base/errors.h"
#include "host/sim/sim_host.h"
#include "state/system.h"

namespace rm {
namespace {

// One step that has to end in FatalError, with the exact text expected. The parameterised test
// runs each case on a fresh host whose current directory is UP on drive C:, which holds dsz.com.
struct StepCase {
  const char* name;
  DiskOp faulted;  // the call made to fail with `error`, when `error` is not 0
  int error;
  std::function<void(System&)> step;
  const char* message;  // "$" stands for the host folder of drive C:
};

class DirectorySteps : public testing::TestWithParam<StepCase> {};

// A step that ends the run names the path and the host folder it stands for.
TEST_P(DirectorySteps, FatalLineNamesThePath) {
  const StepCase& c = GetParam();
  SimHost host;
  System sys{host};
  host.makeDir("UP");
  host.writeFile("UP/dsz.com", "driver");
  host.startIn("C:\\UP");
  // With error 0 the hook lets each call through, so the step has to fail by itself on a folder or
  // file that is not there. The refused cases name things that do exist, and fail only through the
  // hook.
  host.disk.setFaultHook([&](DiskOp op, const std::string&) -> std::optional<Fault> {
    if (c.error != 0 && op == c.faulted) return Fault{c.error};
    return std::nullopt;
  });
  std::string expected = c.message;
  // The host folder is known only at run time, so the table cannot spell it out.
  while (expected.find('$') != std::string::npos)
    expected.replace(expected.find('$'), 1, host.root());
  try {
    c.step(sys);
    // Without this line a step that returned normally would pass unnoticed.
    ADD_FAILURE() << "the step did not fail";
  } catch (const FatalError& e) {
    EXPECT_EQ(std::string(e.what()), expected);
  }
}

// The folder in the message is the first one missing: C:\NO\DL stops at $/no. Missing parts appear
// in lower case, while a folder that exists keeps its host spelling, as UP does.
INSTANTIATE_TEST_SUITE_P(
    Failures, DirectorySteps,
    testing::Values(StepCase{"MissingFolder", DiskOp::ChangeDirectory, 0,
                             [](System& s) { makeDirectoryCurrent(s, "C:\\DL"); },
                             "Path not found: C:\\DL (looked for $/dl)"},
                    StepCase{"MissingFolderOnTheWay", DiskOp::ChangeDirectory, 0,
                             [](System& s) { makeDirectoryCurrent(s, "C:\\NO\\DL"); },
                             "Path not found: C:\\NO\\DL (looked for $/no)"},
                    StepCase{"FolderRefused", DiskOp::ChangeDirectory, EACCES,
                             [](System& s) { makeDirectoryCurrent(s, "C:\\UP"); },
                             "Path/File access error: C:\\UP cannot be made current ($/UP)"},
                    StepCase{"MissingFile", DiskOp::Delete, 0,
                             [](System& s) { deleteFileOrFail(s, "RELMAT.LST"); },
                             "File not found: RELMAT.LST (looked in $/UP)"},
                    StepCase{"DeleteRefused", DiskOp::Delete, EACCES,
                             [](System& s) { deleteFileOrFail(s, "DSZ.COM"); },
                             "Path/File access error: DSZ.COM cannot be deleted (in $/UP)"}),
    [](const testing::TestParamInfo<StepCase>& stepCase) {
      // The name becomes part of the test's name, so it must be unique and hold only letters,
      // digits and underscores.
      return std::string(stepCase.param.name);
    });

}  // namespace
}  // namespace rm
