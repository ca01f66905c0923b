// SPDX-License-Identifier: MIT
#pragma once
// What became of a received file, decided from a few plain facts once lrzsz has ended: the
// receive's staging folder (staging.h) gathers the facts, stores the file as they say and
// reports it as they say.

#include <sys/types.h>

#include <cstdint>
#include <string>

#include "dsz/file_result.h"

namespace dsz {

// How the receiving lrzsz ended, as the staging folder's files are judged by it.
struct ReceiveEnd {
  int exitCode = 0;         // lrzsz's exit status
  bool killed = false;      // dsz stopped it (cancel or write failure) in the middle of a file
  bool lineHungUp = false;  // the line was gone when it ended
  bool cancelled = false;   // the user cancelled
};

// Where in the staging folder a received file was found.
enum class FoundBy {
  watchedBefore,  // the watch saw lrzsz begin it, and lrzsz began another file after it
  watchedLast,    // the watch saw lrzsz begin it, and it is the last file lrzsz began
  missed,         // where lrzsz wrote, but the watch did not see it begin
  leftBehind,     // a second link the watch knew nothing of: what a killed dsz had kept
};

// The facts a received file is judged by.
struct ReceivedFileFacts {
  // The receive as a whole.
  ReceiveEnd end;
  int writeError = 0;       // the errno of the failed write check, else 0
  bool peerSilent = false;  // the peer had sent nothing for the silence limit
  // The file.
  std::string name{};  // the name it is to be stored under (the peer's, last part)
  FoundBy found = FoundBy::watchedLast;
  bool preLinked = false;       // a resume's existing file, linked in before lrzsz started
  bool modeKnown = true;        // its permissions could be read
  mode_t mode = 0644;           // its permission bits
  bool regular = true;          // a regular file holds it (opened without following a link)
  std::uint64_t bytes = 0;      // its size
  std::uint64_t announced = 0;  // the size the sender announced for it, 0 when not known
  std::uint32_t modified = 0;   // the time the sender gave it (file_header.h), 0 when not known
  // Storing it (see worthStoring()).
  std::string storedUnder{};  // the name it is stored under in the receive folder, "" if none
  bool storeFailed = false;   // it could not be stored, for the reason `storeError` says
  int storeError = 0;
};

// The name a received file is stored under in the receive folder, before any name in the way
// is dealt with: its own, except that leading dots become "_", so that no received file is
// ever hidden or taken for a shell's start-up file (".profile" is stored as "_profile").
std::string storageName(const std::string& name);

// True when the file broke off before its end. Every file but the last was completed before
// lrzsz began the next; the last one, and any the watch did not see begin, are judged by how
// lrzsz ended and by their permissions (see received_file.cpp).
bool brokeOff(const ReceivedFileFacts& file);

// True when the file is to be stored in the receive folder: a regular file, unless it is a
// new one that broke off before anything of it arrived (there is nothing to keep or resume).
bool worthStoring(const ReceivedFileFacts& file);

// True when a broken-off file stored as `file` says is one that a Zmodem recovery may resume:
// something of it arrived and its size fits Zmodem's 32-bit offsets.
bool resumable(const ReceivedFileFacts& file);

// Zmodem's offsets are 32 bits: a file of this size or more cannot be carried whole.
constexpr std::uint64_t kZmodemLimit = std::uint64_t{1} << 32;

// True when the file is to be given the time its sender gave it, as a receive that completes
// a file gives it: a regular file that arrived whole, whose time is known. A broken-off file
// keeps the time it was last written.
bool takesSendersTime(const ReceivedFileFacts& file);

// What became of the file: its name, bytes, outcome, error and the name it is stored under
// when not its own, with why. The host path is left to the caller.
FileResult receivedFileResult(const ReceivedFileFacts& file);

}  // namespace dsz
