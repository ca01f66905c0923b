// SPDX-License-Identifier: MIT
#include "host/disk/disk_errno.h"

#include <cerrno>

namespace rm {

namespace {

// How one errno is answered.
enum class Answer {
  Error,        // the DOS extended error `value`
  Device,       // the device failure `value`
  MissingName,  // file not found or path not found, by which name is missing
  Fault,        // read fault, write fault or general failure, by the use
};

struct ErrnoRow {
  int err;
  Answer answer;
  int value;
};

// The host errno values DOS has a condition for; anything else is access denied.
constexpr ErrnoRow kErrnoTable[] = {
    {ENOENT, Answer::MissingName, 0},               // no such file, or no such directory on the way
    {ENOTDIR, Answer::Error, dosx::kPathNotFound},  // a name on the way is not a directory
    {ENAMETOOLONG, Answer::Error, dosx::kPathNotFound},  // the host refuses the path's length
    {ELOOP, Answer::Error, dosx::kPathNotFound},         // links that never end in a name
    {EMFILE, Answer::Error, dosx::kTooManyOpenFiles},    // this process has no descriptor left
    {ENFILE, Answer::Error, dosx::kTooManyOpenFiles},    // the system has no open-file slot left
    {EACCES, Answer::Error, dosx::kAccessDenied},        // permission refused
    {EPERM, Answer::Error, dosx::kAccessDenied},         // operation not permitted
    {EISDIR, Answer::Error, dosx::kAccessDenied},        // a directory where a file was wanted
    {EEXIST, Answer::Error, dosx::kAccessDenied},        // the name is taken
    {ENOTEMPTY, Answer::Error, dosx::kAccessDenied},     // a directory still holds entries
    {EBUSY, Answer::Error, dosx::kAccessDenied},         // in use by the system (a mount point)
    {ENOSPC, Answer::Error, dosx::kAccessDenied},  // no room for a new entry (writes: short write)
    {EDQUOT, Answer::Error, dosx::kAccessDenied},  // quota spent (writes: short write)
    {EFBIG, Answer::Error, dosx::kAccessDenied},   // file too large (writes: short write)
    {EBADF, Answer::Error, dosx::kInvalidHandle},  // no such open file
    {EXDEV, Answer::Error, dosx::kNotSameDevice},  // across file systems
    {ETXTBSY, Answer::Error, dosx::kSharingViolation},    // a running program's file
    {EINVAL, Answer::Error, dosx::kInvalidFunction},      // the host cannot do this here
    {ENOSYS, Answer::Error, dosx::kInvalidFunction},      // the host lacks the call
    {EOPNOTSUPP, Answer::Error, dosx::kInvalidFunction},  // the file system lacks the call
    {EROFS, Answer::Device, devfail::kWriteProtected},    // read-only medium
    {ENOMEDIUM, Answer::Device, devfail::kNotReady},      // no medium in the drive
    {ENXIO, Answer::Device, devfail::kNotReady},          // the device is not there
    {EIO, Answer::Fault, 0},                              // the medium failed
};

}  // namespace

HostStatus deviceFailureStatus(int device, int extended) {
  HostStatus st;
  st.device = device;
  st.deviceExtended = extended != 0 ? extended : 19 + device;
  return st;
}

bool isDiskFullErrno(int err) { return err == ENOSPC || err == EDQUOT || err == EFBIG; }

HostStatus statusFromErrno(int err, ErrnoUse use, bool lastNameMissing) {
  if (err == 0) return {};
  for (const ErrnoRow& row : kErrnoTable) {
    if (row.err != err) continue;
    switch (row.answer) {
      case Answer::Error:
        return HostStatus{row.value};
      case Answer::Device:
        return deviceFailureStatus(row.value);
      case Answer::MissingName:
        return HostStatus{lastNameMissing ? dosx::kFileNotFound : dosx::kPathNotFound};
      case Answer::Fault:
        return deviceFailureStatus(use == ErrnoUse::Read    ? devfail::kReadFault
                                   : use == ErrnoUse::Write ? devfail::kWriteFault
                                                            : devfail::kGeneralFailure);
    }
  }
  return HostStatus{dosx::kAccessDenied};
}

}  // namespace rm
