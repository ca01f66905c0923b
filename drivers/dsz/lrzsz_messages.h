// SPDX-License-Identifier: MIT
#pragma once
// lrzsz's messages (its standard error at -vv and -vvv) read as what they tell: a file
// begins, so many bytes are done, the file is done, skipped or cannot be read, a retry, the
// end of the transfer. A small table of the lines lrzsz writes decides; anything else is a
// note to show or noise (its debug lines) to drop.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace dsz {

enum class MessageKind {
  fileStart,       // "Sending: NAME", "Receiving: NAME"
  batchEnd,        // "Sending: " without a name: the Ymodem sender's end of the batch
  progress,        // bytes done so far, and the size when the line gives it
  blocks,          // "Blocks received: N": Ymodem blocks, of a size the line does not say
  fileDone,        // the line lrzsz writes when a file is over: its bytes (and size)
  fileSkipped,     // the receiver skipped the file
  fileUnreadable,  // the sender cannot open the file
  retry,           // an error that lrzsz retries: counted
  transferEnd,     // "Transfer complete" or "Transfer incomplete"
  note,            // any other line, shown as lrzsz's last message
  noise,           // blank lines and lrzsz's debug lines
};

struct LrzszMessage {
  MessageKind kind = MessageKind::note;
  std::string name;         // fileStart, fileSkipped, fileUnreadable: the file's name
  std::uint64_t bytes = 0;  // progress, fileDone: bytes; blocks: the count
  std::uint64_t total = 0;  // progress, fileDone: the size when the line gives it, else 0
  bool complete = false;    // transferEnd: "Transfer complete"
  std::string reason;       // fileSkipped by the receiver itself: why it could not take the file
  std::string text;         // the line as lrzsz wrote it (debug output after it cut off)
};

// What one whole line of lrzsz's says.
LrzszMessage parseLrzszLine(std::string_view line);

// Cuts lrzsz's output into lines and hands each one, parsed, to the sink. Lines end at CR or
// LF, except a "Sending: " or "Receiving: " line, which ends at LF only, because lrzsz writes
// the name as the far peer gave it and a CR may be part of it. A retry that lrzsz writes onto
// the end of a progress line is a line of its own. A line longer than any lrzsz writes is
// cut, so that output without line ends cannot grow without bound.
class LrzszMessageReader {
 public:
  using Sink = std::function<void(const LrzszMessage&)>;
  explicit LrzszMessageReader(Sink sink) : sink_(std::move(sink)) {}

  // Takes the next bytes lrzsz wrote, in pieces of any size.
  void feed(std::string_view bytes);
  // Hands on a last line that lrzsz left without a line end.
  void finish();

  static constexpr std::size_t kMaxLine = 4096;

 private:
  void endLine();

  Sink sink_;
  std::string line_;
};

}  // namespace dsz
