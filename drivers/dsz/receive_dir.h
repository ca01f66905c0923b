// SPDX-License-Identifier: MIT
#pragma once
// The directory a receive lands in.

#include <optional>
#include <string>

#include "host/disk/disk.h"

namespace dsz {

// The host directory of a DOS receive directory, made (with the directories on the way)
// when missing; the current directory when none is given. "" with `why` set on failure.
std::string receiveDirectory(const rm::PosixDisk& disk, const std::optional<std::string>& dosDir,
                             std::string& why);

}  // namespace dsz
