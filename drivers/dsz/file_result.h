// SPDX-License-Identifier: MIT
#pragma once
// What became of one file of a transfer: the record the transfer window, the result lines
// and the DSZLOG line are made from.

#include <cstdint>
#include <deque>
#include <string>

namespace dsz {

enum class FileOutcome {
  complete,     // every byte arrived (or went out) and was stored
  incomplete,   // broken off: part of it is stored under its own name (a resume continues it)
  refused,      // the receiver skipped it, or the sender could not open it
  storedAside,  // complete; the existing file was kept and this one stored as `storedAs`
  lineLost,     // the line went away (closed, carrier lost, peer silent) during the file
  failed,       // any other failure; `error` says which ("Disk full", ...)
};

struct FileResult {
  std::string dosName;      // the name as the user knows it (its DOS name)
  std::string hostPath;     // where it is stored, or was read from
  std::string storedAs;     // the name it was stored under when not its own, else ""
  std::string storedWhy;    // why, when known ("existing file kept", "name began with a dot")
  std::uint64_t size = 0;   // the size announced or read, 0 when not known
  std::uint64_t bytes = 0;  // bytes transferred
  double seconds = 0;       // time the file took
  int errors = 0;           // errors and retries counted during the file
  int blockSize = 0;        // the protocol's block size
  FileOutcome outcome = FileOutcome::complete;
  std::string error;          // what went wrong, for `failed` and `lineLost`
  std::string dosPath;        // the full DOS path name of `hostPath`
  std::string announcedName;  // the name lrzsz gave for it (on receive, the far peer's)

  // The position its transfer began at (a resume's), else 0.
  std::uint64_t resumedFrom = 0;
};

// The files of a transfer, in order. A deque: a batch of many files grows without ever being
// copied, or held twice over, as it would be in a vector.
using FileResults = std::deque<FileResult>;

}  // namespace dsz
