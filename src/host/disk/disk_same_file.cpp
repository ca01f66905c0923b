// SPDX-License-Identifier: MIT
#include "host/disk/disk_same_file.h"

#include <sys/stat.h>

#include <optional>
#include <string>

namespace rm {

namespace {

// Device and inode of the file a DOS path resolves to, following links; nothing when the
// path does not lead to an existing entry.
std::optional<std::pair<dev_t, ino_t>> fileIdentity(const PosixDisk& disk,
                                                    std::string_view dosPath) {
  const auto r = disk.resolve(dosPath);
  if (!r.status.ok() || !r.exists) return std::nullopt;
  struct stat st {};
  if (::stat(r.hostPath.c_str(), &st) != 0) return std::nullopt;
  return std::make_pair(st.st_dev, st.st_ino);
}

}  // namespace

bool sameHostFile(const PosixDisk& disk, std::string_view a, std::string_view b) {
  const auto first = fileIdentity(disk, a);
  if (!first) return false;
  const auto second = fileIdentity(disk, b);
  return second && *first == *second;
}

}  // namespace rm
