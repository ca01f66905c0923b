// SPDX-License-Identifier: MIT
#include "dsz/receive_dir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace dsz {

namespace {

// The DOS path cut after each of its directory names: "C:\A\B" gives "C:\A", "C:\A\B".
std::vector<std::string> pathPrefixes(const std::string& dosPath) {
  std::vector<std::string> prefixes;
  std::size_t start = dosPath.size() >= 2 && dosPath[1] == ':' ? 2 : 0;
  while (start < dosPath.size() && (dosPath[start] == '\\' || dosPath[start] == '/')) ++start;
  for (std::size_t i = start; i <= dosPath.size(); ++i) {
    const bool end = i == dosPath.size() || dosPath[i] == '\\' || dosPath[i] == '/';
    if (end && i > start) prefixes.push_back(dosPath.substr(0, i));
    if (end) start = i + 1;
  }
  return prefixes;
}

// True when the host path is a directory.
bool isDirectory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

std::string receiveDirectory(const rm::PosixDisk& disk, const std::optional<std::string>& dosDir,
                             std::string& why) {
  if (!dosDir) return disk.currentHostDirectory();
  // Each directory on the way is made in turn, so that the resolver matches the names that
  // exist (in any letter case) and gives the lower-case spelling to the ones it makes.
  std::vector<std::string> steps = pathPrefixes(*dosDir);
  if (steps.empty()) steps.push_back(*dosDir);  // "C:\" or "\": the drive's root
  std::string host;
  for (const std::string& step : steps) {
    const rm::PosixDisk::Resolved r = disk.resolve(step);
    if (!r.status.ok()) {
      why = "receive directory " + *dosDir + ": path not found";
      return "";
    }
    if (!r.exists && ::mkdir(r.hostPath.c_str(), 0777) != 0 && errno != EEXIST) {
      why = "receive directory " + *dosDir + ": " + std::strerror(errno);
      return "";
    }
    if (!isDirectory(r.hostPath)) {
      why = "receive directory " + *dosDir + ": not a directory";
      return "";
    }
    host = r.hostPath;
  }
  // The folder itself must not be a link: what arrives would land wherever it leads.
  struct stat st {};
  if (::lstat(host.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    why = "receive directory " + *dosDir + " is a link; nothing is received through it";
    return "";
  }
  return host;
}

}  // namespace dsz
