// SPDX-License-Identifier: MIT
#include "dos/file_services.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <ctime>
#include <limits>

#include "dos/dos_error_state.h"
#include "host/disk/disk_names.h"
#include "host/disk/disk_same_file.h"
#include "state/system.h"

namespace rm {

namespace {

// Search attributes: read-only, hidden, system and archive, so every file is found but no
// directory and no volume label.
constexpr std::uint8_t kEveryFileMask =
    fattr::kReadOnly | fattr::kHidden | fattr::kSystem | fattr::kArchive;

// A path of 1 to 64 characters and its zero byte, as the system's path operations take it.
using PathBuffer = std::array<char, kMaxDosPath + 1>;

// Copies `path` and a zero byte into `out` when it holds 1 to 64 characters; false (and
// nothing written) otherwise.
bool placePath(char* out, const std::string& path) {
  if (path.empty() || path.size() > kMaxDosPath) return false;
  std::memcpy(out, path.data(), path.size());
  out[path.size()] = '\0';
  return true;
}

// Fills the path buffer from `path` under the 64-character rule.
bool makePathBuffer(PathBuffer& pathBuffer, const std::string& path) {
  return placePath(pathBuffer.data(), path);
}

// The path a zero-terminated buffer holds, as the system reads it: up to the zero byte, and
// without trailing blanks, which DOS ignores after a name (the wildcard copy pads names to
// 12 characters).
std::string systemPath(const char* buffer) {
  std::string path(buffer);
  while (!path.empty() && path.back() == ' ') path.pop_back();
  return path;
}

// Tells a refused creation apart: a missing file means the directory had no room for it
// (22), an existing read-only file 32, anything else stays access denied; errors other than
// access denied are kept.
int refineAccessDenied(System& sys, DosServiceFrame& frame, int n, const std::string& path) {
  if (n != dosx::kAccessDenied) return n;
  std::uint8_t attr = 0;
  const HostStatus st = frame.dosRequest(sys.host.disk.getAttributes(path, attr));
  if (!st.ok()) return reason::kDirectoryFull;
  if (attr & fattr::kReadOnly) return reason::kReadOnlyFile;
  return dosx::kAccessDenied;
}

// Writes a found name into the first 12 characters of a slot, blank-padded; the name stops
// at a zero byte or after 12 characters, and the slot keeps its length and later characters.
void writeNameIntoSlot(std::string& slot, const std::string& name) {
  const std::size_t end = std::min({name.find('\0'), name.size(), kNameSlotWidth});
  for (std::size_t i = 0; i < kNameSlotWidth; ++i) slot[i] = i < end ? name[i] : ' ';
}

// True when a shown name is an alias: not the host name itself in capitals.
bool isAlias(std::string_view shown, std::string_view host) {
  return shown.size() != host.size() || shown != upperAscii(host);
}

// How far a copy got; the number is the failing side copyOneFile answers.
enum class CopyStage : std::int16_t { nothingTried = 0, source = 1, destination = 2, diskFull = 3 };

// What copyOneFile's clean-up needs to know: how far it got and which files are open.
struct CopyProgress {
  CopyStage stage = CopyStage::nothingTried;
  bool sourceOpen = false;
  bool destinationOpen = false;
  int sourceHandle = -1;
  int destinationHandle = -1;
};

// The copy itself: checks, open, create, the copy loop and the date. Returns on
// success or a handled failure; a device failure leaves by DeviceFailureExit.
void copySteps(System& sys, DosServiceFrame& frame, const std::string& source,
               const std::string& destination, std::string& buffer, CopyProgress& p) {
  auto& disk = sys.host.disk;
  if (buffer.size() <= kMaxDosPath) {
    codeFromSystemError(sys, reason::kStringTooShort);
    return;
  }

  p.stage = CopyStage::source;
  if (!placePath(buffer.data(), source)) {
    codeFromSystemError(sys, reason::kBadPath);
    return;
  }
  const std::string sourcePath = systemPath(buffer.data());
  HostStatus st = frame.dosRequest(disk.open(sourcePath, 0, p.sourceHandle));
  if (!st.ok()) {
    codeFromSystemError(sys, st.error);
    return;
  }
  p.sourceOpen = true;
  std::timespec sourceTime{};
  st = frame.dosRequest(disk.getFileTime(p.sourceHandle, sourceTime));
  if (!st.ok()) {
    codeFromSystemError(sys, st.error);
    return;
  }

  p.stage = CopyStage::destination;
  if (!placePath(buffer.data(), destination)) {
    codeFromSystemError(sys, reason::kBadPath);
    return;
  }
  const std::string destinationPath = systemPath(buffer.data());
  // Creating the file the source is open as would truncate it: refused as the system
  // refuses a file it has open, with the sharing violation.
  if (sameHostFile(disk, sourcePath, destinationPath)) {
    codeFromSystemError(sys, dosx::kSharingViolation);
    return;
  }
  st = frame.dosRequest(disk.create(destinationPath, p.destinationHandle));
  if (!st.ok()) {
    codeFromSystemError(sys, refineAccessDenied(sys, frame, st.error, destinationPath));
    return;
  }
  p.destinationOpen = true;

  for (;;) {
    std::size_t got = 0;
    st = frame.dosRequest(disk.read(p.sourceHandle, buffer.data(), buffer.size(), got));
    if (!st.ok()) {
      // A failed read the host reports directly rather than as a device failure.
      codeFromSystemError(sys, st.error);
      return;
    }
    if (got == 0) break;
    std::size_t put = 0;
    st = frame.dosRequest(disk.write(p.destinationHandle, buffer.data(), got, put));
    if (!st.ok()) {
      codeFromSystemError(sys, st.error);
      return;
    }
    if (put < got) {
      p.stage = CopyStage::diskFull;
      codeFromSystemError(sys, reason::kDiskFull);
      return;
    }
  }

  st = frame.dosRequest(disk.setFileTime(p.destinationHandle, sourceTime));
  if (!st.ok()) {
    codeFromSystemError(sys, st.error);
    return;
  }
  // A copied program stays runnable; DOS attributes themselves are not copied.
  (void)disk.copyPermissions(p.sourceHandle, p.destinationHandle);
}

// The copy's clean-up: closes what is open and deletes a copy cut short by a full disk.
// Each file is marked closed, and the stage dropped from disk full, before the request, so that a
// device failure here (which enters the clean-up again) never repeats a close or the delete.
void cleanUp(System& sys, DosServiceFrame& frame, const std::string& destination,
             std::string& buffer, CopyProgress& p) {
  auto& disk = sys.host.disk;
  if (!p.sourceOpen) return;
  if (p.destinationOpen) {
    p.destinationOpen = false;
    frame.dosRequest(disk.close(p.destinationHandle));
  }
  if (p.stage == CopyStage::diskFull) {
    p.stage = CopyStage::destination;
    placePath(buffer.data(), destination);
    frame.dosRequest(disk.remove(systemPath(buffer.data())));
  }
  p.sourceOpen = false;
  frame.dosRequest(disk.close(p.sourceHandle));
}

}  // namespace

std::int16_t countFiles(System& sys, const std::string& spec, SearchOrder order) {
  DosServiceFrame frame(sys);
  std::int16_t count = 0;
  try {
    FindData findBuffer;
    PathBuffer pathBuffer;
    if (!makePathBuffer(pathBuffer, spec)) {
      codeFromSystemError(sys, reason::kBadPath);
      return 0;
    }
    const HostStatus st = frame.dosRequest(sys.host.disk.findFirst(
        systemPath(pathBuffer.data()), kEveryFileMask, findBuffer, true, {order}));
    if (!st.ok()) {
      if (st.error != dosx::kFileNotFound && st.error != dosx::kNoMoreFiles) {
        codeFromSystemError(sys, st.error);
      }
      return 0;
    }
    // The count is a 16-bit integer: it stops at its largest value rather than wrap.
    do {
      ++count;
    } while (count < std::numeric_limits<std::int16_t>::max() &&
             frame.dosRequest(sys.host.disk.findNext(findBuffer)).ok());
  } catch (const DeviceFailureExit&) {
    count = 0;
  }
  return count;
}

void readFileNames(System& sys, std::vector<std::string>& slots, const NameListOptions& options) {
  DosServiceFrame frame(sys);
  try {
    FindData findBuffer;
    PathBuffer pathBuffer;
    if (slots.empty() || !makePathBuffer(pathBuffer, slots[0])) {
      codeFromSystemError(sys, reason::kBadPath);
      return;
    }
    // The names pass ends the count and names passes: it keeps nothing of the folder, so
    // that the names it wrote are all the caller holds of it.
    const HostStatus st = frame.dosRequest(sys.host.disk.findFirst(
        systemPath(pathBuffer.data()), kEveryFileMask, findBuffer, true, {options.order, false}));
    if (!st.ok()) {
      codeFromSystemError(sys, st.error);
      return;
    }
    // Names beyond the caller's last slot are left out without an error.
    for (std::size_t k = 1; k < slots.size(); ++k) {
      if (slots[k].size() < kNameSlotWidth) {
        codeFromSystemError(sys, reason::kStringTooShort);
        return;
      }
      const std::string name = findBuffer.name();
      writeNameIntoSlot(slots[k], name);
      if (options.onAlias && isAlias(name, findBuffer.hostName())) {
        options.onAlias(k, findBuffer.hostName());
      }
      if (!frame.dosRequest(sys.host.disk.findNext(findBuffer)).ok()) return;
    }
  } catch (const DeviceFailureExit&) {
  }
}

void copyOneFile(System& sys, const std::string& source, const std::string& destination,
                 std::string& buffer, std::int16_t& failingSide) {
  DosServiceFrame frame(sys);
  CopyProgress progress;
  try {
    copySteps(sys, frame, source, destination, buffer, progress);
  } catch (const DeviceFailureExit&) {
  }
  for (;;) {
    try {
      cleanUp(sys, frame, destination, buffer, progress);
      break;
    } catch (const DeviceFailureExit&) {
      // The failure exit is the clean-up itself: go round again, skipping what is done.
    }
  }
  failingSide = static_cast<std::int16_t>(progress.stage);
}

void renameIntoPlace(System& sys, const std::string& staged, const std::string& destination,
                     std::int16_t& failingSide) {
  DosServiceFrame frame(sys);
  try {
    PathBuffer from;
    PathBuffer to;
    if (!makePathBuffer(from, staged) || !makePathBuffer(to, destination)) {
      codeFromSystemError(sys, reason::kBadPath);
    } else {
      const HostStatus st = frame.dosRequest(
          sys.host.disk.renameIntoPlace(systemPath(from.data()), systemPath(to.data())));
      if (!st.ok()) codeFromSystemError(sys, st.error);
    }
  } catch (const DeviceFailureExit&) {
  }
  if (hasDosError(sys)) failingSide = 2;
}

}  // namespace rm
