// SPDX-License-Identifier: MIT
#include "dos/wildcard_copy.h"

#include <algorithm>
#include <limits>
#include <vector>

#include "dos/dos_error_state.h"
#include "dos/file_services.h"
#include "state/system.h"

namespace rm {

namespace {

// The directory part of a specification: up to and including its last "\" or ":", or ""
// when it has neither.
std::string directoryPart(const std::string& spec) {
  const auto cut = spec.find_last_of("\\:");
  return cut == std::string::npos ? std::string() : spec.substr(0, cut + 1);
}

// The private name a file is copied under before it is renamed into place: its name without
// the slot's blanks, with the extension "$$$" (DSZ.COM is copied as DSZ.$$$).
std::string privateNameOf(const std::string& name) {
  const std::string bare = name.substr(0, name.find(' '));
  return bare.substr(0, bare.find('.')) + ".$$$";
}

}  // namespace

std::int16_t copyBufferSize(std::int32_t freeStorage) {
  if (freeStorage > kCopyBufferLimit) return static_cast<std::int16_t>(kCopyBufferLimit);
  // Taken to 16 bits without wrapping, so that no shortage of storage can turn into a
  // large positive size.
  const std::int32_t rest = std::max<std::int32_t>(freeStorage - kStorageReserve,
                                                   std::numeric_limits<std::int16_t>::min());
  const auto size = static_cast<std::int16_t>(rest);
  return static_cast<std::int16_t>((size / 512) * 512);
}

void copyFiles(System& sys, const std::string& sourceSpec, std::string& destinationDir,
               std::int16_t& copiedCount, std::int16_t& failingSide, bool renamedIntoPlace) {
  const std::string sourceDir = directoryPart(sourceSpec);
  if (!destinationDir.empty() && destinationDir.back() != '\\' && destinationDir.back() != ':') {
    destinationDir += '\\';
  }
  failingSide = 1;

  const std::int16_t n = countFiles(sys, sourceSpec);
  if (hasDosError(sys)) return;
  if (n <= 0) {
    setDosErrorCode(sys, 53);
    return;
  }

  std::vector<std::string> nameList(static_cast<std::size_t>(n) + 1,
                                    std::string(kNameSlotWidth, ' '));
  nameList[0] = sourceSpec;
  readFileNames(sys, nameList);

  // A size of 0 or less gives an empty buffer, which the copy refuses as too short.
  const std::int16_t size = copyBufferSize(sys.host.freeStringStorage());
  std::string copyBuffer(static_cast<std::size_t>(std::max<std::int16_t>(size, 0)), ' ');

  copiedCount = 0;
  for (int i = 1; i <= n; ++i) {
    const std::string& name = nameList[static_cast<std::size_t>(i)];
    if (!renamedIntoPlace) {
      copyOneFile(sys, sourceDir + name, destinationDir + name, copyBuffer, failingSide);
    } else {
      const std::string staged = destinationDir + privateNameOf(name);
      copyOneFile(sys, sourceDir + name, staged, copyBuffer, failingSide);
      if (!hasDosError(sys)) renameIntoPlace(sys, staged, destinationDir + name, failingSide);
      // The outcome stays that of the copy or the rename.
      if (hasDosError(sys)) sys.host.disk.remove(staged);
    }
    if (hasDosError(sys)) break;
    ++copiedCount;
  }
  copyBuffer.clear();
  nameList.clear();
}

}  // namespace rm
