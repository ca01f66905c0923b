// SPDX-License-Identifier: MIT
#pragma once
// What the line showed of a transfer while lrzsz ran, as the relay's observer reads it from
// the frames going by (transfer_end.h), for dsz's run to read as it goes: when the far end
// first sent a frame (or, to a sender, first answered) and last sent anything, the receiving
// program's greetings and its asking for Ymodem, a far sender's repeated openings, and the
// files offered with their names, sizes, their senders' times for them and the times their
// headers and ends went by. These times are those of the bytes themselves, not of lrzsz's
// messages about them, which dsz reads in batches.
//
// Written on the relay's thread and read on dsz's: every call is safe from either.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "dsz/command_line.h"
#include "dsz/file_header.h"

namespace dsz {

// Which side of the transfer lrzsz's program is, and the protocol the command asked for.
struct LineRole {
  Protocol protocol = Protocol::zmodem;
  bool programSends = false;
};

// A file as the line showed it.
struct LineFile {
  std::string name;        // as the sender's header gave it
  std::uint64_t size = 0;  // when `sizeKnown`
  bool sizeKnown = false;
  std::uint32_t modified = 0;            // the sender's time for it (file_header.h), 0 if none
  Protocol protocol = Protocol::zmodem;  // the protocol that carried it
  double offeredAt = 0;                  // its header went by
  std::uint64_t startedFrom = 0;         // the position its data began at (a resume's)
  double endedAt = -1;                   // its end (or the receiver's skip) went by; -1 till then
};

// A file with its place in the transfer (0 for the first).
struct LineFileAt {
  std::size_t index = 0;
  LineFile file;
};

// The transfer as the line showed it so far. Times are those the bytes came with; -1 is never.
struct LineSummary {
  double farFirstFrameAt = -1;  // the far end's first frame (a receive) or first answer (a send)
  double farLastAt = -1;        // the far end's last byte
  int greetings = 0;            // the receiving program's ZRINITs since it started
  double lastGreetingAt = -1;
  double greetingGap = 0;       // the time between its last two
  double askedYmodemAt = -1;  // the Zmodem receiver asked for Ymodem since it started
  double openingsSince = -1;  // the far sender's first ZRQINIT since it last offered a file
  int openings = 0;           // its ZRQINITs since then
  double senderMovedAt = -1;  // the sending program's last new block (a Ymodem send)
  bool ymodemUsed = false;    // Ymodem carried a file of a Zmodem command
  std::size_t files = 0;      // files offered so far
};

class LineLog {
 public:
  explicit LineLog(LineRole role) : role_(role) {}
  LineLog(const LineLog&) = delete;
  LineLog& operator=(const LineLog&) = delete;

  const LineRole& role() const { return role_; }

  // What the observer saw, at time `now`.
  void farSent(double now);   // bytes from the far end
  void farFrame(double now);  // a frame from the far end, or its answer to a sender
  void greeting(double now);  // the receiving program's ZRINIT
  void askedYmodem(double now);
  void opening(double now);  // the far sender's ZRQINIT
  // A file's header; the same header again (its sender's repeat) changes nothing.
  void offered(const FileHeader& header, Protocol protocol, double now);
  void dataFrom(std::uint64_t position);  // the first data of the file offered last
  void fileEnded(double now);
  void senderMoved(double now);  // the sending program sent a block it had not sent before

  // A run of lrzsz's program begins: what was counted of the last one starts afresh.
  void programStarted();
  LineSummary summary() const;
  // The files the line has shown since the last call, in order; the last one may still be
  // under way, and then comes again, as it then stands, in the next call. What is handed on
  // is let go, so that a batch of many files holds none of them here.
  std::vector<LineFileAt> takeFiles();

 private:
  LineRole role_;
  mutable std::mutex mutex_;
  LineSummary summary_;
  std::vector<LineFile> files_;  // the files not handed on, and the last one
  std::size_t firstIndex_ = 0;   // the index of files_[0]
  bool dataSeen_ = false;        // the last file offered has had data
};

}  // namespace dsz
