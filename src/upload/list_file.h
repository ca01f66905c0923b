// SPDX-License-Identifier: MIT
#pragma once
// The writer of the upload list file: created (or emptied) in the current directory, written
// line by line with CR LF line ends, and closed before a driver reads it. Failures end the
// run as unhandled failures (FatalError naming the failure, the file and its host folder).

#include <string>

namespace rm {

class PosixDisk;

class ListFile {
 public:
  // Creates the file; one that cannot be created ends the run.
  ListFile(PosixDisk& disk, const std::string& name);
  // Closes a file still open (on the way out of a failure), without reporting.
  ~ListFile();
  ListFile(const ListFile&) = delete;
  ListFile& operator=(const ListFile&) = delete;

  // Writes the text and a CR LF; a write that fails or stores less ends the run.
  void writeLine(const std::string& text);
  // Closes the file; a second call does nothing. A failed close ends the run.
  void close();
  bool isOpen() const { return handle_ >= 0; }

 private:
  PosixDisk& disk_;
  std::string name_;
  int handle_ = -1;
};

}  // namespace rm
