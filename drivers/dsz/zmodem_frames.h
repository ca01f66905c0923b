// SPDX-License-Identifier: MIT
#pragma once
// Zmodem's frames read from one direction of a line as the bytes pass: the headers (hex, and
// binary with 16- or 32-bit checks), each told only when its check is right; the file header
// a ZFILE frame's data carries; a cancel; and the bytes outside any frame (a Ymodem "C", the
// "OO" that ends a session). The data of other frames is skipped up to its frame ends without
// a look at each byte, so that reading a file's data as it goes costs little.
//
// A header inside a frame's data (a sender that broke off a subpacket) is found too: a header
// whose check is right counts wherever it stands.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "dsz/file_header.h"

namespace dsz {

// The frame types dsz looks at.
namespace zmodem {
constexpr int kZrqinit = 0;    // a sender asks the receiver to begin
constexpr int kZrinit = 1;     // the receiver is ready
constexpr int kZsinit = 2;     // the sender's own settings (with data)
constexpr int kZfile = 4;      // a file is offered (its header follows as data)
constexpr int kZskip = 5;      // the receiver skips the file
constexpr int kZfin = 8;       // the session ends
constexpr int kZrpos = 9;      // the receiver asks for the data from a position
constexpr int kZdata = 10;     // file data from a position follows
constexpr int kZeof = 11;      // the file ends at a position
constexpr int kZcommand = 18;  // a command (with data)
}  // namespace zmodem

struct ZmodemEvent {
  enum class Kind {
    header,      // a header whose check is right: `type`, `position`
    fileHeader,  // the data of a ZFILE frame, its check right: `file`
    cancel,      // five CAN in a row: the session is cancelled
    stray,       // a byte outside any frame: `byte` (flow control never counts)
  };
  Kind kind = Kind::header;
  int type = 0;
  std::uint32_t position = 0;  // the header's four bytes as a file position
  FileHeader file;
  unsigned char byte = 0;
};

class ZmodemReader {
 public:
  using Sink = std::function<void(const ZmodemEvent&)>;
  explicit ZmodemReader(Sink sink) : sink_(std::move(sink)) {}

  // Reads the next bytes of the direction, in pieces of any size.
  void feed(std::string_view bytes);
  // True when every byte of the last piece fed was file data streamed in a ZDATA frame
  // whose subpackets, as far as they went, ended in ZCRCG (more data, no answer wanted),
  // and the frame goes on: nothing in the piece asks the reader's program to answer.
  bool streaming() const { return streaming_; }

 private:
  enum class State {
    idle,       // between frames
    pad,        // after a ZPAD: a header may begin
    format,     // after ZPAD ZDLE: the header's form ('A', 'B' or 'C') comes next
    hex,        // a hex header's digits
    binary,     // a binary header's bytes
    data,       // a frame's data subpacket
    dataCheck,  // the check after a subpacket's end
  };

  void step(unsigned char c);
  // Tells the sink of `e`.
  void tell(const ZmodemEvent& e);
  // True while the reader is in a ZDATA frame's data (or a subpacket's check) whose
  // subpackets so far ended in ZCRCG.
  bool inStream() const;
  // Passes over data up to a ZDLE that needs a closer look; the bytes passed.
  std::size_t skipData(const char* p, std::size_t n);
  void idleByte(unsigned char c);
  void startHeader(unsigned char form);
  void hexDigit(unsigned char c);
  void binaryByte(unsigned char c);
  // A header's last byte was read: told when `checked`.
  void headerRead(bool checked);
  // Leaves a header that turned out to be none: back to the data it stood in, or to idle.
  void notAHeader();
  void dataByte(unsigned char c);
  void keepByte(unsigned char c);
  void dataFrameEnded();
  void checkByte(unsigned char c);
  // True when the kept subpacket's check is right.
  bool keptIsChecked() const;
  void subpacketEnded();
  // What unescape() and escapedByte() answer besides a byte's value.
  static constexpr int kFrameEnd = -1;     // a subpacket's end (`frameEnd_` set)
  static constexpr int kMeaningless = -2;  // an escape that means nothing
  static constexpr int kNothingYet = -3;   // a ZDLE (the next byte tells), or flow control
  // A byte that follows ZDLE, decoded: its value, kFrameEnd or kMeaningless.
  int unescape(unsigned char c);
  // A byte of escaped bytes (a binary header, data, a check), decoded: its value, or one of
  // the answers above.
  int escapedByte(unsigned char c);

  Sink sink_;
  State state_ = State::idle;
  int cans_ = 0;                  // CAN bytes in a row
  bool escaped_ = false;          // the last byte was a ZDLE inside a header, data or check
  bool padBeforeEscape_ = false;  // a ZPAD came before that ZDLE
  unsigned char last_ = 0;        // the byte before, raw
  unsigned char form_ = 0;        // 'A', 'B' or 'C'
  unsigned char head_[9]{};       // a header's bytes: type, four bytes, its check
  int headLen_ = 0;               // bytes (or, in a hex header, digits) read so far
  int trailer_ = 0;               // bytes of a hex header's line end still to pass
  bool inData_ = false;           // the header being read stood inside a frame's data
  bool check32_ = false;          // the data's checks are 32 bits
  int dataType_ = 0;              // the frame type the data belongs to
  bool keep_ = false;             // the subpacket is kept (a ZFILE's header)
  std::string kept_;
  unsigned char frameEnd_ = 0;  // the end of the last subpacket read
  bool streaming_ = false;      // see streaming()
  bool interrupted_ = false;    // the piece being fed held something besides streamed data
  unsigned char check_[4]{};
  int checkLen_ = 0;
};

}  // namespace dsz
