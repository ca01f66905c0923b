// SPDX-License-Identifier: MIT
#include "dos/drive_services.h"

#include "dos/dos_error_state.h"
#include "state/system.h"

namespace rm {

namespace {

// The drive letter's character, lowered by 32 from 'a' upwards.
int driveLetterCode(const std::string& drive) {
  // Callers rule out an empty string first; the cast keeps characters above 127 from going
  // negative.
  int c = static_cast<std::uint8_t>(drive[0]);
  if (c >= 97) c -= 32;
  return c;
}

}  // namespace

int getCurrentDrive(System& sys) {
  codeFromSystemError(sys, 0);
  return 65 + sys.host.disk.currentDrive();
}

int isDriveValid(System& sys, const std::string& drive) {
  codeFromSystemError(sys, 0);
  auto& disk = sys.host.disk;
  const int remembered = disk.currentDrive();
  if (drive.empty()) return 0;
  // The drive number is a byte, as the select-drive request takes it.
  const int asked = static_cast<std::uint8_t>(driveLetterCode(drive) - 65);
  // A drive counts as existing when selecting it sticks: "c" asks for 2 and must read back 2. The
  // drive that was current is selected again before the answer.
  disk.selectDrive(asked);
  const int readBack = disk.currentDrive();
  disk.selectDrive(remembered);
  return readBack == asked ? -1 : 0;
}

void getDiskInfo(System& sys, const std::string& drive, std::uint16_t& bytesPerSector,
                 std::uint32_t& sectorsPerCluster, std::uint16_t& freeClusters,
                 std::uint16_t& totalClusters) {
  DosServiceFrame frame(sys);
  try {
    // Drives count from 1 here, as 0 stands for the current one: "C" gives 67 - 64 = 3, where
    // isDriveValid asks for 2.
    const int number = drive.empty() ? 0 : static_cast<std::uint8_t>(driveLetterCode(drive) - 64);
    FreeSpace space;
    frame.dosRequest(sys.host.disk.freeSpace(number, space));
    if (space.invalidDrive) {
      codeFromSystemError(sys, 15);
    } else {
      bytesPerSector = space.bytesPerSector;
      sectorsPerCluster = space.sectorsPerCluster;
      freeClusters = space.freeClusters;
      totalClusters = space.totalClusters;
      // Success leaves here; an invalid drive and a device failure both fall through to the zeros,
      // with the code already set.
      return;
    }
  } catch (const DeviceFailureExit&) {
  }
  bytesPerSector = 0;
  sectorsPerCluster = 0;
  freeClusters = 0;
  totalClusters = 0;
}

int getDosVersion(System& sys) {
  codeFromSystemError(sys, 0);
  // 6 x 100 + 22 gives 622.
  return dosMajorVersion() * 100 + dosMinorVersion();
}

}  // namespace rm
