// SPDX-License-Identifier: MIT
#include "host/disk/disk_paths.h"

#include <dirent.h>
#include <unistd.h>

#include <cerrno>

namespace rm {

// Brings host path text into one normal form, joins it and takes it apart, and reads a directory's
// names through an open descriptor. The path functions work on text alone and never ask the file
// system, so ".." after a linked directory just drops the link's name. parseDriveMappings
// normalizes each root it accepts, and componentsUnder compares byte by byte, so it needs both
// arguments in that form.
std::string normalizeHostPath(std::string_view path) {
  if (path.empty() || path.front() != '/') return "";
  std::vector<std::string> parts;
  std::size_t pos = 0;
  while (pos < path.size()) {
    const auto slash = path.find('/', pos);
    const auto part =
        path.substr(pos, slash == std::string_view::npos ? std::string_view::npos : slash - pos);
    if (part == "..") {
      // At the root there is nothing to drop, so "/../a/./b//" gives "/a/b".
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.emplace_back(part);
    }
    if (slash == std::string_view::npos) break;
    pos = slash + 1;
  }
  return joinHostPath("/", parts);
}

std::string joinHostPath(const std::string& root, const std::vector<std::string>& components) {
  std::string out = root;
  for (const auto& c : components) {
    if (out.empty() || out.back() != '/') out += '/';
    out += c;
  }
  return out;
}

std::optional<std::vector<std::string>> componentsUnder(const std::string& root,
                                                        const std::string& path) {
  if (root.empty() || path.compare(0, root.size(), root) != 0) return std::nullopt;
  std::string_view rest = std::string_view(path).substr(root.size());
  if (root != "/") {
    // Without this test the root "/mnt/usb" would claim "/mnt/usb2". The root "/" is exempt, as
    // its slash is already cut off with it.
    if (!rest.empty() && rest.front() != '/') return std::nullopt;
  }
  std::vector<std::string> parts;
  std::size_t pos = 0;
  while (pos < rest.size()) {
    const auto slash = rest.find('/', pos);
    const auto part =
        rest.substr(pos, slash == std::string_view::npos ? std::string_view::npos : slash - pos);
    if (!part.empty()) parts.emplace_back(part);
    if (slash == std::string_view::npos) break;
    pos = slash + 1;
  }
  return parts;
}

std::vector<DriveMapping> parseDriveMappings(std::string_view text) {
  std::vector<DriveMapping> out;
  std::size_t pos = 0;
  while (pos <= text.size()) {
    const auto semi = text.find(';', pos);
    const auto entry =
        text.substr(pos, semi == std::string_view::npos ? std::string_view::npos : semi - pos);
    if (entry.size() >= 3 && entry[1] == '=') {
      const char letter = entry[0];
      const std::string root = normalizeHostPath(entry.substr(2));
      if (!root.empty() && ((letter >= 'A' && letter <= 'Z') || (letter >= 'a' && letter <= 'z'))) {
        // Clearing bit 0x20 makes a small letter a capital: 'e' (0x65) becomes 'E' (0x45), drive
        // 4.
        out.push_back({(letter & ~0x20) - 'A', root});
      }
    }
    if (semi == std::string_view::npos) break;
    pos = semi + 1;
  }
  return out;
}

std::optional<HostNames> listHostDirectory(int dirFd, int& err) {
  err = 0;
  // closedir closes the stream's descriptor, so the stream gets a duplicate. Both share one read
  // position.
  const int readFd = ::dup(dirFd);
  DIR* d = readFd < 0 ? nullptr : ::fdopendir(readFd);
  if (!d) {
    err = errno;
    if (readFd >= 0) ::close(readFd);
    return std::nullopt;
  }
  HostNames names;
  // readdir returns null at the end and on failure alike; only errno tells them apart.
  errno = 0;
  while (const dirent* e = ::readdir(d)) {
    const std::string_view name = e->d_name;
    if (name != "." && name != "..") names.add(name);
  }
  err = errno;
  ::closedir(d);
  if (err != 0) return std::nullopt;
  names.shrinkToFit();
  return names;
}

}  // namespace rm
