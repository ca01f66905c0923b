// SPDX-License-Identifier: MIT
#pragma once
// The relay's observer of the line: it reads the frames of both directions as they pass (see
// zmodem_frames.h and ymodem_blocks.h), tells a LineLog what they show when it is given one,
// and watches the last exchange of a transfer: when every file is complete and only the
// peer's closing bytes are still awaited, and those do not come, lrzsz is given them so that
// it ends at once, as it would have on receiving them, instead of waiting out its timeouts.
//
// A peer whose line is a pseudo-terminal loses its last bytes when it ends: lrzsz, for one,
// empties its line's queues on the way out, which throws away what the pseudo-terminal's
// other side has not read yet. Two waits follow from it:
//   - lrzsz's rz, after the sender's ZFIN and its own answering ZFIN, waits three times ten
//     seconds for the sender's "OO" (over and out). Every file was closed before the ZFIN.
//   - lrzsz's sb, after the end-of-batch block (block 0 with an empty name), waits up to ten
//     times a minute for its acknowledgement. Every file was acknowledged (its EOT answered)
//     before that block is sent.
// Nothing is given while the peer may still answer: only after `graceSeconds` of silence
// from it, and never in the middle of a file.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "dsz/line_log.h"
#include "dsz/ymodem_blocks.h"
#include "dsz/zmodem_frames.h"

namespace dsz {

// Which closing exchange to watch: the lrzsz program's part in it.
enum class EndWatch {
  none,
  zmodemReceiver,  // rz: supplies the sender's "OO" after the ZFIN exchange
  ymodemSender,    // sb: supplies the receiver's ACK of the end-of-batch block
};

class TransferEnd {
 public:
  explicit TransferEnd(EndWatch watch, double graceSeconds = 0.5);
  // As above, and tells `log` (which must outlive it) what the frames show; null for none.
  TransferEnd(EndWatch watch, LineLog* log, double graceSeconds = 0.5);
  TransferEnd(const TransferEnd&) = delete;
  TransferEnd& operator=(const TransferEnd&) = delete;

  // Bytes lrzsz wrote to the line at time `now` (seconds, any steady clock).
  void fromProgram(std::string_view bytes, double now);
  // Bytes the peer sent, at time `now`.
  void fromLine(std::string_view bytes, double now);
  // The bytes to give lrzsz now in place of the peer's lost ones; "" when none are due.
  std::string due(double now);
  // The time at which `due` next has bytes; negative while nothing is awaited.
  double deadline() const { return armed_ ? armedAt_ + grace_ : -1; }
  // True when the peer's last bytes were all file data of a Zmodem stream that wants no
  // answer, and the stream goes on (see ZmodemReader::streaming()); on a Zmodem receive.
  bool lineStreams() const { return lineFrames_ && !programSends_ && lineFrames_->streaming(); }

 private:
  // The events of the frames read, at `now_`.
  void programZmodem(const ZmodemEvent& e);
  void lineZmodem(const ZmodemEvent& e);
  void senderYmodem(const YmodemEvent& e);
  // A byte of a Ymodem receiver ("C", "G", NAK, ACK, CAN).
  void receiverByte(unsigned char c);
  // The receiver asked for Ymodem: the sender's blocks are read from now on.
  void readSenderBlocks(bool crc);
  void ymodemBlock(const YmodemEvent& e);

  EndWatch watch_;
  double grace_;
  LineLog* log_;
  bool zmodem_;        // the frames read are Zmodem's (else Ymodem's)
  bool programSends_;  // lrzsz's program is the sender
  double now_ = 0;     // the time of the bytes being read
  std::optional<ZmodemReader> programFrames_, lineFrames_;
  std::optional<YmodemReader> senderBlocks_;  // the program's on a send, else the line's

  bool armed_ = false;  // the closing bytes are awaited since `armedAt_`
  double armedAt_ = 0;
  bool lost_ = false;       // Ymodem: the sender's output no longer makes sense as frames
  bool afterEot_ = false;   // Ymodem: the last complete frame was an EOT
  bool headerNext_ = true;  // Ymodem: a block 0 now is a file's header
  int lastBlock_ = -1;      // Ymodem: the number of the last block sent (-2 after an EOT)
  double zfileAt_ = 0;      // Zmodem: when the last ZFILE header went by
};

}  // namespace dsz
