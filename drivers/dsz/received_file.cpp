// SPDX-License-Identifier: MIT
#include "dsz/received_file.h"

#include <cstring>

#include "dsz/staging.h"

namespace dsz {

namespace {

// The permissions lrzsz gives a file it creates: owner-only until it completes the file and
// gives it the sender's permissions.
constexpr mode_t kUnfinishedMode = 0600;

// True when lrzsz ended on its own with status 0 and every write took.
bool receiveCompleted(const ReceivedFileFacts& file) {
  return file.end.exitCode == 0 && !file.end.killed && file.writeError == 0;
}

// Marks a file that broke off with what broke it off.
void setBrokenOff(const ReceivedFileFacts& file, FileResult& r) {
  if (file.writeError != 0) {
    r.outcome = FileOutcome::failed;
    r.error = writeErrorText(file.writeError);
  } else if (file.end.lineHungUp) {
    r.outcome = FileOutcome::lineLost;
    r.error = "Line lost";
  } else if (file.peerSilent) {
    r.outcome = FileOutcome::lineLost;
    r.error = "Peer silent";
  } else {
    r.outcome = FileOutcome::incomplete;
  }
}

// Why a file is stored under another name than the one it was offered under.
std::string whyStoredAs(const ReceivedFileFacts& file) {
  const std::string wanted = storageName(file.name);
  std::string why;
  const auto add = [&why](const char* reason) {
    why += (why.empty() ? "" : ", ") + std::string(reason);
  };
  if (wanted != file.name) add("name began with a dot");
  if (file.storedUnder != wanted) {
    if (!file.preLinked) add("existing file kept");
    if (!file.storedUnder.starts_with(wanted)) add("name shortened");
  }
  return why;
}

}  // namespace

std::string storageName(const std::string& name) {
  std::string stored = name;
  for (char& c : stored) {
    if (c != '.') break;
    c = '_';
  }
  return stored;
}

bool brokeOff(const ReceivedFileFacts& file) {
  if (receiveCompleted(file)) return false;
  const bool ownerOnly = file.modeKnown && file.mode == kUnfinishedMode;
  if (file.found == FoundBy::watchedBefore) return false;
  // The size the sender announced settles it, however lrzsz ended (it fails a file of 4 GiB
  // whose every byte arrived, its offsets being 32 bits).
  if (file.announced > 0) return file.bytes < file.announced;
  switch (file.found) {
    case FoundBy::watchedBefore:
      return false;
    case FoundBy::watchedLast:
      // Without a size to go by: a file lrzsz completed has the sender's permissions where
      // lrzsz could still give them (the watch moves each new file out of its folder, and
      // lrzsz then cannot); a file stopped in the middle, and a resumed one, tell nothing.
      return file.end.killed || file.writeError != 0 || file.preLinked || ownerOnly;
    case FoundBy::missed:
      return !file.modeKnown || ownerOnly;
    case FoundBy::leftBehind:
      return ownerOnly;
  }
  return true;
}

bool worthStoring(const ReceivedFileFacts& file) {
  return file.regular && !(brokeOff(file) && file.bytes == 0 && !file.preLinked);
}

bool resumable(const ReceivedFileFacts& file) {
  return file.regular && file.bytes > 0 && file.bytes < kZmodemLimit &&
         file.announced < kZmodemLimit && brokeOff(file);
}

bool takesSendersTime(const ReceivedFileFacts& file) {
  return file.regular && file.modified != 0 && !brokeOff(file);
}

FileResult receivedFileResult(const ReceivedFileFacts& file) {
  FileResult r;
  r.dosName = file.name;
  if (!file.regular) {
    setBrokenOff(file, r);
    return r;
  }
  r.bytes = file.bytes;
  if (brokeOff(file)) {
    setBrokenOff(file, r);
  } else {
    r.outcome = FileOutcome::complete;
  }
  if (file.storeFailed) {
    r.outcome = FileOutcome::failed;
    r.error = std::strerror(file.storeError);
  } else if (!file.storedUnder.empty() && file.storedUnder != file.name) {
    r.storedAs = file.storedUnder;
    r.storedWhy = whyStoredAs(file);
    if (r.outcome == FileOutcome::complete) r.outcome = FileOutcome::storedAside;
  }
  return r;
}

}  // namespace dsz
