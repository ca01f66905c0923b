#include "dsz/send_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

namespace dsz {

namespace {

// The host path of a DOS name when it names a readable regular file; "" with `why` set
// otherwise.
std::string regularFileOf(const rm::PosixDisk& disk, const std::string& dosName, std::string& why) {
  const rm::PosixDisk::Resolved r = disk.resolve(dosName);
  struct stat st {};
  if (!r.status.ok() || !r.exists || ::stat(r.hostPath.c_str(), &st) != 0) {
    why = dosName + ": file not found";
    return "";
  }
  if (!S_ISREG(st.st_mode)) {
    why = dosName + ": not a file";
    return "";
  }
  if (::access(r.hostPath.c_str(), R_OK) != 0) {
    why = dosName + ": access denied";
    return "";
  }
  return r.hostPath;
}

// Adds the files a list file names to `out`; false with `out.error` set on the first failure.
bool addListFile(const rm::PosixDisk& disk, const std::string& listName, SendFiles& out) {
  std::string why;
  const std::string listPath = regularFileOf(disk, listName, why);
  if (listPath.empty()) {
    out.error = "list file " + why;
    return false;
  }
  std::ifstream list(listPath, std::ios::binary);
  if (!list) {
    out.error = "list file " + listName + ": cannot be read";
    return false;
  }
  for (std::string line; std::getline(list, line);) {
    const std::string name = listLineName(line);
    if (name.empty()) continue;
    const std::string host = regularFileOf(disk, name, why);
    if (host.empty()) {
      out.error = why + " (named in " + listName + ")";
      return false;
    }
    out.hostPaths.push_back(host);
  }
  return true;
}

}  // namespace

std::string listLineName(std::string line) {
  const auto isBlank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\x1a'; };
  while (!line.empty() && isBlank(line.back())) line.pop_back();
  std::size_t start = 0;
  while (start < line.size() && isBlank(line[start])) ++start;
  return line.substr(start);
}

SendFiles resolveSendFiles(const rm::PosixDisk& disk, const std::vector<std::string>& names) {
  SendFiles out;
  for (const std::string& name : names) {
    if (name.size() > 1 && name[0] == '@') {
      if (!addListFile(disk, name.substr(1), out)) return out;
      continue;
    }
    std::string why;
    const std::string host = regularFileOf(disk, name, why);
    if (host.empty()) {
      out.error = why;
      return out;
    }
    out.hostPaths.push_back(host);
  }
  return out;
}

}  // namespace dsz
