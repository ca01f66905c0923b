// SPDX-License-Identifier: MIT
#pragma once
// A serial line taken for a transfer: its UUCP lock file (LCK..NAME holding this process's
// id as ten ASCII digits and a line end, made atomically, a stale one replaced) and an flock
// on the device, both given up at every end of the holder.

#include <sys/types.h>

#include <optional>
#include <string>

#include "host/line_holders.h"

namespace rm {

class LineLock {
 public:
  // Takes the line for this process, unless another live program holds it (found as
  // findLineHolder finds it, with the same rules). A lock file or flock that a program left
  // out by the rules already holds (the terminal program that handed the line on, a stopped
  // one) is theirs: it is neither replaced nor removed, and the line is still taken. A lock
  // folder that cannot be written leaves the flock alone to guard the line (see note()). A
  // path that is not a terminal device takes nothing and counts as taken.
  static LineLock take(const std::string& device, const HolderRules& rules = {});

  LineLock() = default;
  ~LineLock();
  LineLock(LineLock&& other) noexcept;
  LineLock& operator=(LineLock&& other) noexcept;
  LineLock(const LineLock&) = delete;
  LineLock& operator=(const LineLock&) = delete;

  // True when the line is this process's to use.
  bool taken() const { return taken_; }
  // Who holds the line when it was not taken.
  const std::optional<LineHolder>& heldBy() const { return heldBy_; }
  // The lock file this process made, "" when it made none.
  const std::string& lockFile() const { return lockFile_; }
  // Why no lock file or flock was taken although the line is ours ("" when both were, or a
  // program that handed the line on holds them).
  const std::string& note() const { return note_; }

  // Removes the lock file (when it still holds this process's id) and drops the flock. Done
  // once; the destructor does it when nobody did.
  void release();

 private:
  // Makes the lock file; false when another live program holds it (heldBy_ set).
  bool makeLockFile(const std::string& device, const HolderRules& rules);
  // Takes the flock on a descriptor of its own; false when another live program holds it.
  bool takeFlock(const std::string& device, const HolderRules& rules);

  bool taken_ = false;
  std::optional<LineHolder> heldBy_;
  std::string lockFile_;
  std::string note_;
  pid_t owner_ = 0;
  int flockFd_ = -1;
};

}  // namespace rm
