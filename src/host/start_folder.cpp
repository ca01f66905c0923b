// SPDX-License-Identifier: MIT
#include "host/start_folder.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace rm {

// Changes the process's working directory to the one the environment names, returning text only
// when chdir itself fails.
std::string enterHomeFolder() {
  const char* home = std::getenv("RELAYMATE_HOME");
  if (home == nullptr || *home == '\0') return "";
  if (::chdir(home) == 0) return "";
  return std::string("RELAYMATE_HOME=") + home + ": " + std::strerror(errno);
}

}  // namespace rm
