// SPDX-License-Identifier: MIT
#pragma once
// The line that names an unhandled failure of a disk call, as the run's last words.

#include <string>

#include "host/disk/disk.h"

namespace rm {

std::string failureText(const HostStatus& status);

}  // namespace rm
