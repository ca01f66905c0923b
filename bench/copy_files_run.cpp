// SPDX-License-Identifier: MIT
// Copies every file matching a specification into a directory with copyFiles, with a host
// directory mapped as drive C:, and prints the time it took in milliseconds.
//
//   copy_files_run HOSTDIR SPEC DESTINATION     e.g. copy_files_run /tmp/b C:\SRC\BIG.DAT C:\DST

#include <chrono>
#include <cstdio>
#include <string>

#include "dos/dos_error_state.h"
#include "dos/wildcard_copy.h"
#include "host/sim/sim_host.h"
#include "state/system.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s HOSTDIR SPEC DESTINATION\n", argv[0]);
    return 2;
  }
  rm::SimHost host;
  host.disk.configure(std::string("C=") + argv[1], argv[1]);
  rm::System sys{host};
  std::string destination = argv[3];
  std::int16_t copied = 0, side = 0;
  const auto start = std::chrono::steady_clock::now();
  rm::copyFiles(sys, argv[2], destination, copied, side);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  if (rm::hasDosError(sys)) {
    std::fprintf(stderr, "copy failed: code %d, side %d\n", rm::getDosErrorCode(sys), side);
    return 1;
  }
  std::printf("%.1f\n", std::chrono::duration<double, std::milli>(elapsed).count());
  return 0;
}
