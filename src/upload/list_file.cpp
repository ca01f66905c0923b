// SPDX-License-Identifier: MIT
#include "upload/list_file.h"

#include "dos/failure_text.h"
#include "host/base/cp437.h"
#include "host/base/errors.h"
#include "host/disk/disk.h"

namespace rm {

namespace {

// The run's last words for a list file that fails: what failed, the file, the step and the
// host folder it is in.
FatalError listFileFailure(const PosixDisk& disk, const std::string& failure,
                           const std::string& name, const char* step) {
  return FatalError(failure + ": " + name + " cannot be " + step + " (in " +
                    cp437::fromUtf8Text(disk.currentHostDirectory()) + ")");
}

}  // namespace

ListFile::ListFile(PosixDisk& disk, const std::string& name) : disk_(disk), name_(name) {
  int handle = -1;
  const HostStatus st = disk_.create(name, handle);
  if (!st.ok()) throw listFileFailure(disk_, failureText(st), name_, "created");
  handle_ = handle;
}

ListFile::~ListFile() {
  if (handle_ >= 0) disk_.close(handle_);
}

void ListFile::writeLine(const std::string& text) {
  const std::string line = text + "\r\n";
  std::size_t put = 0;
  const HostStatus st = disk_.write(handle_, line.data(), line.size(), put);
  if (!st.ok()) throw listFileFailure(disk_, failureText(st), name_, "written");
  if (put != line.size()) throw listFileFailure(disk_, "Disk full", name_, "written");
}

void ListFile::close() {
  if (handle_ < 0) return;
  const int handle = handle_;
  handle_ = -1;
  const HostStatus st = disk_.close(handle);
  if (!st.ok()) throw listFileFailure(disk_, failureText(st), name_, "closed");
}

}  // namespace rm
