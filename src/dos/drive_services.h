// SPDX-License-Identifier: MIT
#pragma once
// The drive services: current drive, whether a drive exists, free space, system version.

#include <cstdint>
#include <string>

namespace rm {

struct System;

// The system version this host reports: 6.22.
constexpr int dosMajorVersion() { return 6; }
constexpr int dosMinorVersion() { return 22; }

// Character code of the current drive's letter (65 = A).
int getCurrentDrive(System& sys);
// -1 when the drive named by the string's first character exists, else 0 (also for "").
int isDriveValid(System& sys, const std::string& drive);
// Free space of the drive named by the string's first character ("" = current drive); all
// four outputs 0 and code 77 for a drive that does not exist, or a device code. The cluster
// counts have 16 bits; sectors per cluster has 32, so that no free space is capped.
void getDiskInfo(System& sys, const std::string& drive, std::uint16_t& bytesPerSector,
                 std::uint32_t& sectorsPerCluster, std::uint16_t& freeClusters,
                 std::uint16_t& totalClusters);
// Major x 100 + minor.
int getDosVersion(System& sys);

}  // namespace rm
