// SPDX-License-Identifier: MIT
#pragma once
// Who else holds a serial line: a UUCP lock file whose process lives, an flock on the
// device, or another process with the device open. A program that cannot be reading the
// line is left out: one that is stopped (minicom after Ctrl-A J), an ancestor of this process
// that waits for its child (cu after "~!", a terminal program running its protocol program),
// and the process that holds the master side of the pseudo-terminal that is the line (the
// far end of a pty pair, as socat makes one).

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace rm {

// A live program found holding a line.
struct LineHolder {
  enum class How {
    lockFile,    // a UUCP lock file names it
    flock,       // it holds an flock (or a POSIX lock) on the device
    openDevice,  // it has the device open
  };
  pid_t pid = 0;
  std::string program;  // its name (comm), "" when /proc does not say
  How how = How::openDevice;
  std::string lockFile;  // the lock file's path, for How::lockFile
};

// What is left out besides the programs that cannot be reading the line.
struct HolderRules {
  // The line came to this process on its standard input and output: every ancestor is the
  // program that handed it on (GNU screen's "exec" keeps running while its filter has the
  // line), or waits for one that did.
  bool lineHandedOn = false;
  // Other processes to leave out (a caller's own children, for one).
  std::vector<pid_t> ours;
};

// The folders UUCP lock files are looked for in: RELAYMATE_LOCK_DIR alone when it is set,
// otherwise /run/lock and /var/lock (once when one is a link to the other).
std::vector<std::string> uucpLockFolders();

// The folder a lock is made in: RELAYMATE_LOCK_DIR when set, otherwise the first of
// /run/lock and /var/lock that is a directory; "" when none is.
std::string uucpLockFolder();

// The device's name in a lock file name ("LCK.." + it): the path below /dev with each "/"
// made "_" (/dev/ttyS0 gives ttyS0, /dev/pts/3 gives pts_3), the last part of a path outside
// /dev.
std::string uucpLockName(const std::string& devicePath);

// The lock file a lock of the device is made as: the folder's LCK.. and the name of the path
// the device resolves to; "" when there is no lock folder.
std::string uucpLockPath(const std::string& device);

// The lock file names a device may be locked under: its name as given and as the path it
// resolves to (a link such as /dev/serial/by-id/... names the real device), each once.
std::vector<std::string> uucpLockNames(const std::string& device);

// The process id a lock file holds: ASCII digits (blanks before and a line end after them,
// the usual convention), or a 4-byte binary number (the older form, told apart by the zero
// byte every such id holds); 0 when it holds neither.
pid_t parseLockPid(std::string_view bytes);

// The process id in the lock file at `path`, 0 when there is none or it holds no id.
pid_t readLockFile(const std::string& path);

// True when a holder found by these rules is left out: this process, a stopped process, an
// ancestor waiting for its child (any ancestor when the line was handed on), or one of
// `rules.ours`.
bool leftOutHolder(pid_t pid, const HolderRules& rules);

// A holder record for the process: its name read from /proc.
LineHolder lineHolderOf(pid_t pid, LineHolder::How how, std::string lockFile = "");

// True when the path names a terminal device (a serial port, a pseudo-terminal): the only
// devices a line can be held on. /dev/null and the like are open in every process.
bool isTerminalDevice(const std::string& device);

// The first live program other than this one that holds the device: a lock file first, then
// an flock, then an open descriptor. None when the device is free, or is not a terminal
// device. Whether any lock is held is first tested on a descriptor of its own, which for an
// instant holds an flock of the device when none is held (never waiting for one).
std::optional<LineHolder> findLineHolder(const std::string& device, const HolderRules& rules = {});

// "/dev/ttyS1 is in use by minicom (pid 3089, lock file /run/lock/LCK..ttyS1)".
std::string describeLineHolder(const std::string& device, const LineHolder& holder);

}  // namespace rm
