// SPDX-License-Identifier: MIT
#pragma once
// The host files behind the names of a send command: bare names and DOS paths, and the
// DOS paths an "@" list file holds one per line.

#include <string>
#include <vector>

#include "host/disk/disk.h"

namespace dsz {

struct SendFiles {
  std::vector<std::string> hostPaths;  // in the order named
  std::string error;                   // the first name that could not be used, with why
  bool ok() const { return error.empty(); }
};

// One list file line without its line end, surrounding blanks and tabs, or a DOS end-of-file
// mark; "" for a line that names nothing.
std::string listLineName(std::string line);

// Maps every name (and every line of every "@" list file) to an existing regular file.
SendFiles resolveSendFiles(const rm::PosixDisk& disk, const std::vector<std::string>& names);

}  // namespace dsz
