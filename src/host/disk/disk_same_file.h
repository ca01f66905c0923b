// SPDX-License-Identifier: MIT
#pragma once
// Whether two DOS paths lead to one host file, whatever way each is written.

#include <string_view>

#include "host/disk/disk.h"

namespace rm {

// True when both paths name existing files that are the same host file (same device and
// inode): another spelling, letter case, alias, relative form, a linked directory or a hard
// link all count. False when either does not exist or cannot be resolved.
bool sameHostFile(const PosixDisk& disk, std::string_view a, std::string_view b);

}  // namespace rm
