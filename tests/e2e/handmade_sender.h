// SPDX-License-Identifier: MIT
#pragma once
// A far sender made by hand, for what lrzsz's own cannot do on cue: offer one file and send
// exactly its first N bytes in whole Zmodem data subpackets (CRC-16, after hex headers) or
// Ymodem blocks of 1 KiB, then stop: fall silent with the line kept open, or go away.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <thread>

namespace rm::e2e {

enum class SenderProtocol { zmodem, ymodem };

// A Zmodem hex header of `type` whose four position bytes are `position` (lowest first).
std::string zmodemHexHeader(int type, std::uint32_t position);
// A Zmodem data subpacket of `data` ended by `end` (ZCRCG, ZCRCW, ...), CRC-16, ZDLE-escaped.
std::string zmodemSubpacket(std::string_view data, char end);
// A Ymodem block: block 0 of 128 bytes holds the name and size, the others 1 KiB of data.
std::string ymodemBlock(unsigned number, std::string_view data);

class HandmadeSender {
 public:
  // Opens the far end of the line at `device` and, on a thread, offers `name` with the size
  // of `file`, then sends its first `sent` bytes (a multiple of 1024) and falls silent.
  HandmadeSender(SenderProtocol protocol, const std::string& device, std::string name,
                 std::string file, std::size_t sent);
  // Goes away: closes the line (waits for the thread first).
  ~HandmadeSender();
  HandmadeSender(const HandmadeSender&) = delete;
  HandmadeSender& operator=(const HandmadeSender&) = delete;

  // True once every byte it is to send has been written, false while it waits or when the
  // receiver did not answer within 20 seconds.
  bool sentAll() const { return sentAll_.load(); }
  // The bytes it has written to the line so far.
  std::size_t written() const { return written_.load(); }
  // Closes the line now, as a sender that exits does (once the thread has sent all).
  void goAway();

 private:
  void zmodem();
  void ymodem();
  // Waits until the receiver has sent `what`, and forgets what came up to it; false after
  // 20 seconds.
  bool awaitFromReceiver(std::string_view what);
  void send(const std::string& bytes);

  SenderProtocol protocol_;
  int fd_ = -1;
  std::string name_;
  std::string file_;
  std::size_t sent_;
  std::string heard_;  // what the receiver sent, not yet matched
  std::atomic<bool> sentAll_{false};
  std::atomic<std::size_t> written_{0};
  std::thread thread_;
};

}  // namespace rm::e2e
