// SPDX-License-Identifier: MIT
#include "dos/drive_services.h"

#include <gtest/gtest.h>

#include "dos/dos_error_state.h"
#include "host/sim/sim_host.h"
#include "state/system.h"

namespace rm {
namespace {

// GoogleTest builds this fixture anew for each test, so faults and error codes do not carry over.
// host must stay declared before sys, which is built from it.
class DriveServices : public testing::Test {
 protected:
  SimHost host;
  System sys{host};
};

TEST_F(DriveServices, CurrentDriveAndValidityByFirstCharacter) {
  EXPECT_EQ(getCurrentDrive(sys), 'C');
  // The answers are -1 for valid and 0 for not. Only the drive letter counts, in either case: the
  // path behind it need not exist, and a text that starts with no letter is invalid.
  EXPECT_EQ(isDriveValid(sys, "c"), -1);
  EXPECT_EQ(isDriveValid(sys, "C:\\WHATEVER"), -1);
  EXPECT_EQ(isDriveValid(sys, "Q:\\FILES"), 0);
  EXPECT_EQ(isDriveValid(sys, ""), 0);
  EXPECT_EQ(isDriveValid(sys, "\\UP"), 0);
  EXPECT_EQ(getCurrentDrive(sys), 'C');  // the remembered drive is selected again
}

TEST_F(DriveServices, DiskInfoOfARealDrive) {
  std::uint16_t bps = 0, freeC = 0, total = 0;
  std::uint32_t spc = 0;
  getDiskInfo(sys, "c", bps, spc, freeC, total);
  EXPECT_EQ(hasDosError(sys), 0);
  // The figures depend on the disk the test runs on, so they are only required to be above zero.
  EXPECT_GT(bps, 0);
  EXPECT_GT(spc, 0);
  EXPECT_GT(total, 0);
}

TEST_F(DriveServices, MissingDriveGivesZerosAndCode77) {
  // The 9s show that the call itself writes the zeros.
  std::uint16_t bps = 9, freeC = 9, total = 9;
  std::uint32_t spc = 9;
  getDiskInfo(sys, "Q", bps, spc, freeC, total);
  EXPECT_EQ(getDosErrorCode(sys), 77);
  EXPECT_EQ(bps + spc + freeC + total, 0u);
  // The next service clears the code, even one outside the frame.
  getCurrentDrive(sys);
  EXPECT_EQ(hasDosError(sys), 0);
}

TEST_F(DriveServices, DriveWithoutMediumGivesZerosAndCode71WithoutAsking) {
  // D: is mapped, but to a folder that does not exist. That gives 71, where the unmapped Q: gives
  // 77.
  host.disk.configure("C=" + host.root() + ";D=" + host.root() + "/gone", host.root());
  std::uint16_t bps = 9, freeC = 9, total = 9;
  std::uint32_t spc = 9;
  getDiskInfo(sys, "D", bps, spc, freeC, total);
  EXPECT_EQ(getDosErrorCode(sys), 71);
  EXPECT_EQ(bps + spc + freeC + total, 0u);
}

TEST_F(DriveServices, DeviceFailuresMapThroughTheTables) {
  // The last two rows differ only in the third field of the fault, which there decides between 86
  // and 85.
  const struct {
    Fault fault;
    int code;
  } cases[] = {
      {{0, devfail::kWriteProtected, 0}, 70},
      {{0, devfail::kNotReady, 0}, 71},
      {{0, devfail::kWriteFault, 0}, 25},
      {{0, 7, 0}, 72},
      {{0, 200, 0}, 127},
      {{0, devfail::kGeneralFailure, 32}, 86},
      {{0, devfail::kGeneralFailure, 33}, 85},
  };
  for (const auto& c : cases) {
    // The hook refers to the row c, so it is installed again for each row.
    host.disk.setFaultHook([&](DiskOp op, const std::string&) -> std::optional<Fault> {
      if (op == DiskOp::FreeSpace) return c.fault;
      return std::nullopt;
    });
    std::uint16_t bps = 9, freeC = 9, total = 9;
    std::uint32_t spc = 9;
    getDiskInfo(sys, "C", bps, spc, freeC, total);
    EXPECT_EQ(getDosErrorCode(sys), c.code);
    EXPECT_EQ(bps + spc + freeC + total, 0u);
    EXPECT_EQ(sys.dosError.criticalErrorSeen, 0);
  }
}

TEST_F(DriveServices, VersionAndAccessors) {
  setDosErrorCode(sys, 61);
  // Asking for the code does not clear it: 61 is still there on the next line, and goes with the
  // version call.
  EXPECT_EQ(hasDosError(sys), -1);
  EXPECT_EQ(getDosErrorCode(sys), 61);
  EXPECT_EQ(getDosVersion(sys), 622);
  EXPECT_EQ(hasDosError(sys), 0);
}

}  // namespace
}  // namespace rm
