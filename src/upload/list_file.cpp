// SPDX-License-Identifier: MIT
#include "upload/list_file.h"

#include "dos/failure_text.h"
#include "host/base/errors.h"
#include "host/disk/disk.h"

namespace rm {

ListFile::ListFile(PosixDisk& disk, const std::string& name) : disk_(disk) {
  int handle = -1;
  const HostStatus st = disk_.create(name, handle);
  if (!st.ok()) throw FatalError(failureText(st));
  handle_ = handle;
}

ListFile::~ListFile() {
  if (handle_ >= 0) disk_.close(handle_);
}

void ListFile::writeLine(const std::string& text) {
  const std::string line = text + "\r\n";
  std::size_t put = 0;
  const HostStatus st = disk_.write(handle_, line.data(), line.size(), put);
  if (!st.ok()) throw FatalError(failureText(st));
  if (put != line.size()) throw FatalError("Disk full");
}

void ListFile::close() {
  if (handle_ < 0) return;
  const int handle = handle_;
  handle_ = -1;
  const HostStatus st = disk_.close(handle);
  if (!st.ok()) throw FatalError(failureText(st));
}

}  // namespace rm
