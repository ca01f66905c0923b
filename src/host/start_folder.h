// SPDX-License-Identifier: MIT
#pragma once
// The folder the program starts in: RELAYMATE_HOME, for terminal programs that start their
// protocol programs in a folder of their own.

#include <string>

namespace rm {

// Changes into the folder RELAYMATE_HOME names when it is set (and not empty); "" when that
// was done or nothing was asked, otherwise the line that says why not.
std::string enterHomeFolder();

}  // namespace rm
