// SPDX-License-Identifier: MIT
#include "e2e/handmade_sender.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace rm::e2e {

namespace {

constexpr char kZdle = 0x18;
constexpr int kZrqinit = 0, kZfile = 4, kZdata = 10;
constexpr char kZcrcg = 'i', kZcrcw = 'k';
constexpr char kSoh = 0x01, kStx = 0x02, kAck = 0x06;

// The CRC-16 (polynomial 0x1021, start 0) of Zmodem's CRC-16 frames and of Ymodem's blocks.
unsigned crc16(std::string_view bytes) {
  // Going through unsigned char keeps bytes from 0x80 up from sign-extending into the upper bits.
  // The single byte 0x01 starts as 0x0100, reaches 0x8000 after seven shifts and ends as 0x1021;
  // no bytes give 0.
  unsigned crc = 0;
  for (char ch : bytes) {
    crc ^= static_cast<unsigned>(static_cast<unsigned char>(ch)) << 8;
    for (int bit = 0; bit < 8; ++bit)
      crc = (crc & 0x8000) ? ((crc << 1) ^ 0x1021) & 0xffff : (crc << 1) & 0xffff;
  }
  return crc;
}

std::string hex(unsigned char byte) {
  static const char digits[] = "0123456789abcdef";
  return {digits[byte >> 4], digits[byte & 15]};
}

// A byte as Zmodem sends it in data: ZDLE, flow-control and carriage-return bytes escaped.
std::string escaped(unsigned char c) {
  switch (c) {
    case 0x18:
    case 0x10:
    case 0x11:
    case 0x13:
    case 0x0d:
    case 0x90:
    case 0x91:
    case 0x93:
    case 0x8d:
      // Flipping bit 6 moves the byte out of the control range: 0x18 goes out as 0x18 0x58, 0x11
      // as 0x18 0x51.
      return {kZdle, static_cast<char>(c ^ 0x40)};
    default:
      return std::string(1, static_cast<char>(c));
  }
}

}  // namespace

std::string zmodemHexHeader(int type, std::uint32_t position) {
  const std::string bytes = {static_cast<char>(type), static_cast<char>(position & 0xff),
                             static_cast<char>((position >> 8) & 0xff),
                             static_cast<char>((position >> 16) & 0xff),
                             static_cast<char>((position >> 24) & 0xff)};
  std::string header = std::string("**") + kZdle + "B";
  for (char b : bytes) header += hex(static_cast<unsigned char>(b));
  // The CRC covers the five raw bytes, not their hex digits, and follows high byte first, while
  // the position goes low byte first: 1024 is written 00040000.
  const unsigned crc = crc16(bytes);
  header += hex(static_cast<unsigned char>(crc >> 8)) + hex(static_cast<unsigned char>(crc));
  return header + "\r\x8a\x11";
}

std::string zmodemSubpacket(std::string_view data, char end) {
  std::string packet;
  for (char c : data) packet += escaped(static_cast<unsigned char>(c));
  packet += kZdle;
  packet += end;
  // The CRC takes in the unescaped data and the end byte, but not the ZDLE between them. Its own
  // two bytes can need escaping too.
  const unsigned crc = crc16(std::string(data) + end);
  packet += escaped(static_cast<unsigned char>(crc >> 8));
  packet += escaped(static_cast<unsigned char>(crc & 0xff));
  return packet;
}

std::string ymodemBlock(unsigned number, std::string_view data) {
  // Longer data is cut to this size and shorter data filled with NULs, which the CRC then covers.
  // The number goes out modulo 256 beside its complement, so block 256 carries 0x00 0xff but still
  // has 1024 bytes.
  const std::size_t size = number == 0 ? 128 : 1024;
  std::string body(data.substr(0, size));
  body.resize(size, '\0');
  std::string block = {number == 0 ? kSoh : kStx, static_cast<char>(number & 0xff),
                       static_cast<char>(0xff - (number & 0xff))};
  const unsigned crc = crc16(body);
  return block + body + static_cast<char>(crc >> 8) + static_cast<char>(crc & 0xff);
}

HandmadeSender::HandmadeSender(SenderProtocol protocol, const std::string& device, std::string name,
                               std::string file, std::size_t sent)
    : protocol_(protocol), name_(std::move(name)), file_(std::move(file)), sent_(sent) {
  fd_ = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd_ < 0) return;
  termios raw{};
  // Raw mode keeps the terminal layer from echoing, translating carriage returns or acting on
  // flow-control bytes.
  if (::tcgetattr(fd_, &raw) == 0) {
    ::cfmakeraw(&raw);
    ::tcsetattr(fd_, TCSANOW, &raw);
  }
  thread_ = std::thread([this] { protocol_ == SenderProtocol::zmodem ? zmodem() : ymodem(); });
}

HandmadeSender::~HandmadeSender() { goAway(); }

void HandmadeSender::goAway() {
  // Joining before closing keeps the descriptor valid while the thread uses it. A second call, as
  // from the destructor, finds nothing left to do.
  if (thread_.joinable()) thread_.join();
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

// ZRQINIT; the receiver's ZRINIT; ZFILE with the name and size; its ZRPOS; ZDATA from 0 and
// the subpackets, each one to be written as it comes (ZCRCG: no answer awaited).
void HandmadeSender::zmodem() {
  send("rz\r" + zmodemHexHeader(kZrqinit, 0));
  if (!awaitFromReceiver(std::string(1, kZdle) + "B01")) return;
  // The NULs are added as chars, since a "\0" literal would append nothing. The size is the whole
  // file's, even when sent_ is smaller.
  const std::string info = name_ + '\0' + std::to_string(file_.size()) + '\0';
  send(zmodemHexHeader(kZfile, 0) + zmodemSubpacket(info, kZcrcw));
  if (!awaitFromReceiver(std::string(1, kZdle) + "B09")) return;
  std::string data = zmodemHexHeader(kZdata, 0);
  // For sent_ = 4096 this makes four subpackets. sent_ must not run past the file: substr throws
  // once its start is beyond the end.
  for (std::size_t at = 0; at < sent_; at += 1024) {
    data += zmodemSubpacket(std::string_view(file_).substr(at, 1024), kZcrcg);
  }
  send(data);
  sentAll_ = true;
}

// The receiver's "C"; block 0 with the name and size, its ACK and "C"; then each block, and
// its ACK.
void HandmadeSender::ymodem() {
  if (!awaitFromReceiver("C")) return;
  send(ymodemBlock(0, name_ + '\0' + std::to_string(file_.size()) + '\0'));
  // The order matters, because matching the ACK discards everything heard before it.
  if (!awaitFromReceiver(std::string(1, kAck)) || !awaitFromReceiver("C")) return;
  for (std::size_t at = 0; at < sent_; at += 1024) {
    send(ymodemBlock(static_cast<unsigned>(at / 1024 + 1),
                     std::string_view(file_).substr(at, 1024)));
    if (!awaitFromReceiver(std::string(1, kAck))) return;
  }
  sentAll_ = true;
}

bool HandmadeSender::awaitFromReceiver(std::string_view what) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (;;) {
    // Searching before reading lets one read serve two waits: if ACK and "C" arrive together, the
    // first call leaves the "C" in heard_ for the next.
    if (const std::size_t at = heard_.find(what); at != std::string::npos) {
      heard_.erase(0, at + what.size());
      return true;
    }
    if (std::chrono::steady_clock::now() > until) return false;
    pollfd p{fd_, POLLIN, 0};
    // The short poll brings the loop back to the deadline check on a silent line.
    if (::poll(&p, 1, 100) <= 0) continue;
    char buffer[4096];
    const ssize_t n = ::read(fd_, buffer, sizeof buffer);
    if (n > 0) heard_.append(buffer, static_cast<std::size_t>(n));
  }
}

void HandmadeSender::send(const std::string& bytes) {
  for (std::size_t at = 0; at < bytes.size();) {
    // A write may take only part of the bytes, so the next one starts at the first byte not yet
    // taken.
    const ssize_t n = ::write(fd_, bytes.data() + at, bytes.size() - at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    at += static_cast<std::size_t>(n);
    written_ += static_cast<std::size_t>(n);
  }
}

}  // namespace rm::e2e
