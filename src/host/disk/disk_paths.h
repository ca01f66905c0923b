// SPDX-License-Identifier: MIT
#pragma once
// Host paths of the POSIX disk: normal forms, joining, which drive root holds a path, the
// drive map's text form, and the names a host directory holds.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/disk/disk_names.h"

namespace rm {

// The absolute host path without repeated slashes, "." or ".." (taken lexically) and without
// a trailing slash ("/" stays "/"); "" for a path that is not absolute.
std::string normalizeHostPath(std::string_view path);

// The root followed by each component, "/" between them.
std::string joinHostPath(const std::string& root, const std::vector<std::string>& components);

// When the normal-form `path` is `root` or lies under it (at a component boundary), the
// components that follow the root; otherwise nothing.
std::optional<std::vector<std::string>> componentsUnder(const std::string& root,
                                                        const std::string& path);

// One entry of the drive map's text form "D=/mnt/usb;E=/srv/files".
struct DriveMapping {
  int drive = 0;  // 0 = A
  std::string root;
};
// The well-formed entries of a drive map (letter in either case, "=", an absolute path;
// trailing slashes dropped); malformed entries are left out.
std::vector<DriveMapping> parseDriveMappings(std::string_view text);

// The names in the host directory open as `dirFd` ("." and ".." left out), or nothing with
// `err` set. The descriptor stays open; a fresh one is read from its first entry.
std::optional<HostNames> listHostDirectory(int dirFd, int& err);

}  // namespace rm
