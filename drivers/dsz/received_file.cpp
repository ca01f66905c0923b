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

}  // namespace

bool brokeOff(const ReceivedFileFacts& file) {
  if (receiveCompleted(file)) return false;
  const bool ownerOnly = file.modeKnown && file.mode == kUnfinishedMode;
  switch (file.found) {
    case FoundBy::watchedBefore:
      return false;
    case FoundBy::watchedLast:
      // A file lrzsz created and completed has the sender's permissions (lrzsz deletes the
      // current file on any error of its own, a completed one too when the error falls
      // between files); a file stopped in the middle, and a resumed one, tell nothing.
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
    if (r.outcome == FileOutcome::complete) r.outcome = FileOutcome::storedAside;
  }
  return r;
}

}  // namespace dsz
