// SPDX-License-Identifier: MIT
#pragma once
// What a transfer leaves behind: one result line per file for the screen, and one DSZLOG
// line per file in the layout BBS software reads.

#include <string>
#include <vector>

#include "dsz/command_line.h"
#include "dsz/file_result.h"
#include "host/disk/disk.h"

namespace dsz {

// A span of time as "mm:ss", or "h:mm:ss" from an hour on.
std::string clockText(double seconds);

// Characters per second of a file's transfer: the bytes it carried over the time it took,
// never more than a line of `lineSpeed` bit/s can carry (ten bits a character) when that
// speed is known (not 0).
std::uint64_t charsPerSecond(const FileResult& file, long lineSpeed = 0);

// A count in at most `width` characters: as it is where it fits, else in thousands ("k"),
// millions ("M"), ... rounded, so that a column never overflows.
std::string fittedCount(std::uint64_t value, std::size_t width);

// The result line of a file (CP437): name, bytes, time, cps (on a line of `lineSpeed` bit/s,
// 0 when not known) and what became of it. The figures keep their columns whatever their size.
std::string resultLine(const FileResult& file, Direction direction, Protocol protocol,
                       long lineSpeed = 0);

// The DSZLOG line of a file, CR LF at its end: status letter, bytes, line speed "bps", cps
// "cps", errors "errors", flow-control stops, block size, full DOS path, serial number.
std::string dszLogLine(const FileResult& file, Direction direction, Protocol protocol,
                       long lineSpeed);

// The log file DSZLOG names, opened for appending.
class DszLog {
 public:
  // Opens the file `setting` names: a host path when it begins with "/", otherwise a DOS path
  // mapped through the drive table. Without a setting nothing is opened and nothing is wrong;
  // a file that cannot be opened leaves `error()` saying why.
  DszLog(const std::string& setting, const rm::PosixDisk& disk);
  ~DszLog();
  DszLog(const DszLog&) = delete;
  DszLog& operator=(const DszLog&) = delete;

  bool open() const { return fd_ >= 0; }
  const std::string& error() const { return error_; }
  // Appends the lines, each in one write, after whatever the file holds; false when a write
  // failed (`error()` says why).
  bool append(const std::vector<std::string>& lines);
  bool appendLine(const std::string& line);

 private:
  int fd_ = -1;
  std::string setting_;
  std::string error_;
};

}  // namespace dsz
