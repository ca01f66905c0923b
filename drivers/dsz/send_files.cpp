// SPDX-License-Identifier: MIT
#include "dsz/send_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

namespace dsz {

namespace {

// The host path of a resolved DOS name when it names a readable regular file; "" with `why`
// set otherwise.
std::string regularFileOf(const rm::PosixDisk::Resolved& r, const std::string& dosName,
                          std::string& why) {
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

// One name to send, and the list file that named it ("" for a name on the command line).
struct WantedName {
  std::string dosName;
  std::string listName;
};

// Adds the names a list file holds to `wanted`; false with `error` set when the list cannot
// be used.
bool addListFile(const rm::PosixDisk& disk, const std::string& listName,
                 std::vector<WantedName>& wanted, std::string& error) {
  std::string why;
  const std::string listPath = regularFileOf(disk.resolve(listName), listName, why);
  if (listPath.empty()) {
    error = "list file " + why;
    return false;
  }
  std::ifstream list(listPath, std::ios::binary);
  if (!list) {
    error = "list file " + listName + ": cannot be read";
    return false;
  }
  for (std::string line; std::getline(list, line);) {
    std::string name = listLineName(line);
    if (!name.empty()) wanted.push_back({std::move(name), listName});
  }
  return true;
}

}  // namespace

std::string listLineName(std::string line) {
  const auto isBlank = [](char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\x1a';
  };
  while (!line.empty() && isBlank(line.back())) line.pop_back();
  std::size_t start = 0;
  while (start < line.size() && isBlank(line[start])) ++start;
  return line.substr(start);
}

SendFiles resolveSendFiles(const rm::PosixDisk& disk, const std::vector<std::string>& names) {
  // Every name first, from the command line and the list files, in order; then all of them
  // resolved as at one moment, so that a big directory is read once for all its names.
  std::vector<WantedName> wanted;
  std::string listError;
  for (const std::string& name : names) {
    if (name.size() > 1 && name[0] == '@') {
      if (!addListFile(disk, name.substr(1), wanted, listError)) break;
    } else {
      wanted.push_back({name, ""});
    }
  }
  std::vector<std::string> dosNames;
  dosNames.reserve(wanted.size());
  for (const WantedName& w : wanted) dosNames.push_back(w.dosName);
  const std::vector<rm::PosixDisk::Resolved> resolved = disk.resolveAll(dosNames);

  SendFiles out;
  for (std::size_t i = 0; i < wanted.size(); ++i) {
    std::string why;
    const std::string host = regularFileOf(resolved[i], wanted[i].dosName, why);
    if (host.empty()) {
      out.error = wanted[i].listName.empty() ? why : why + " (named in " + wanted[i].listName + ")";
      out.hostPaths.clear();
      return out;
    }
    out.hostPaths.push_back(host);
  }
  out.error = listError;
  if (!out.ok()) out.hostPaths.clear();
  return out;
}

}  // namespace dsz
