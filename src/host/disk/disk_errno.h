// SPDX-License-Identifier: MIT
#pragma once
// Host errno values as DOS reports them: an extended error number or a device failure.

#include "host/base/host_types.h"

namespace rm {

// What the failed host call was doing, where that changes the answer (EIO is a read fault on
// a read and a write fault on a write).
enum class ErrnoUse { Other, Read, Write };

// Maps a host errno onto a DOS status. `lastNameMissing` tells ENOENT apart: file not found
// when the last name is missing, path not found when a directory on the way is.
HostStatus statusFromErrno(int err, ErrnoUse use, bool lastNameMissing);

// True for the errno values that mean a write found no room (the disk-full short write).
bool isDiskFullErrno(int err);

// A device failure as DOS reports it; `extended` 0 means the extended error DOS gives for
// that failure (19 + its number).
HostStatus deviceFailureStatus(int device, int extended = 0);

}  // namespace rm
