// SPDX-License-Identifier: MIT
#pragma once
// The last exchange of a transfer, watched on the line: when every file is complete and only
// the peer's closing bytes are still awaited, and those do not come, lrzsz is given them so
// that it ends at once, as it would have on receiving them, instead of waiting out its
// timeouts.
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
#include <string>
#include <string_view>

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

  // Bytes lrzsz wrote to the line at time `now` (seconds, any steady clock).
  void fromProgram(std::string_view bytes, double now);
  // Bytes the peer sent, at time `now`.
  void fromLine(std::string_view bytes, double now);
  // The bytes to give lrzsz now in place of the peer's lost ones; "" when none are due.
  std::string due(double now);
  // The time at which `due` next has bytes; negative while nothing is awaited.
  double deadline() const { return armed_ ? armedAt_ + grace_ : -1; }

 private:
  void zmodemProgramByte(unsigned char c, double now);
  void ymodemProgramByte(unsigned char c, double now);
  void ymodemFrameDone(double now);

  EndWatch watch_;
  double grace_;
  bool armed_ = false;  // the closing bytes are awaited since `armedAt_`
  double armedAt_ = 0;

  // Zmodem: the last bytes of the receiver's output, enough for one hex header.
  std::string tail_;

  // Ymodem: the sender's output cut into its frames (blocks, EOT).
  bool lost_ = false;         // the output no longer makes sense as frames: never supply
  bool crc_ = false;          // the receiver asked for CRC blocks ('C' or 'G')
  std::string frame_;         // the block being read, from its SOH or STX
  std::size_t frameLen_ = 0;  // its full length
  bool afterEot_ = false;     // the last complete frame was an EOT
};

}  // namespace dsz
