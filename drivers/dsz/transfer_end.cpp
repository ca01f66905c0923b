// SPDX-License-Identifier: MIT
#include "dsz/transfer_end.h"

#include <cstring>

namespace dsz {

namespace {

constexpr unsigned char kAck = 0x06, kNak = 0x15, kCan = 0x18;

// True for the bytes with which a receiver asks for Ymodem: "C" or "G" for CRC blocks, NAK
// for checksums.
bool asksForYmodem(unsigned char c) { return c == 'C' || c == 'G' || c == kNak; }

}  // namespace

TransferEnd::TransferEnd(EndWatch watch, double graceSeconds)
    : TransferEnd(watch, nullptr, graceSeconds) {}

TransferEnd::TransferEnd(EndWatch watch, LineLog* log, double graceSeconds)
    : watch_(watch),
      grace_(graceSeconds),
      log_(log),
      zmodem_(log != nullptr ? log->role().protocol == Protocol::zmodem
                             : watch == EndWatch::zmodemReceiver),
      programSends_(log != nullptr ? log->role().programSends : watch == EndWatch::ymodemSender) {
  if (zmodem_ && (log_ != nullptr || watch_ == EndWatch::zmodemReceiver)) {
    programFrames_.emplace([this](const ZmodemEvent& e) { programZmodem(e); });
  }
  if (zmodem_ && (log_ != nullptr || !programSends_)) {
    lineFrames_.emplace([this](const ZmodemEvent& e) { lineZmodem(e); });
  }
  if (!zmodem_ && (log_ != nullptr || watch_ == EndWatch::ymodemSender)) readSenderBlocks(false);
}

void TransferEnd::readSenderBlocks(bool crc) {
  if (!senderBlocks_) senderBlocks_.emplace([this](const YmodemEvent& e) { senderYmodem(e); });
  senderBlocks_->setCrc(crc);
}

void TransferEnd::fromProgram(std::string_view bytes, double now) {
  now_ = now;
  if (programFrames_) programFrames_->feed(bytes);
  if (senderBlocks_ && programSends_) senderBlocks_->feed(bytes);
  if (!zmodem_ && !programSends_) {
    for (char c : bytes) receiverByte(static_cast<unsigned char>(c));
  }
}

void TransferEnd::fromLine(std::string_view bytes, double now) {
  now_ = now;
  if (log_ != nullptr && !bytes.empty()) log_->farSent(now);
  // One 'O' is enough: rz takes it as the end and reads the second only briefly.
  if (armed_ && watch_ == EndWatch::zmodemReceiver &&
      std::memchr(bytes.data(), 'O', bytes.size()) != nullptr) {
    armed_ = false;
  }
  if (lineFrames_) lineFrames_->feed(bytes);
  if (senderBlocks_ && !programSends_) senderBlocks_->feed(bytes);
  if (!zmodem_ && programSends_) {
    for (char c : bytes) receiverByte(static_cast<unsigned char>(c));
  }
}

std::string TransferEnd::due(double now) {
  if (!armed_ || now < armedAt_ + grace_) return "";
  armed_ = false;
  if (watch_ == EndWatch::zmodemReceiver) return "OO";
  if (watch_ == EndWatch::ymodemSender) return std::string(1, static_cast<char>(kAck));
  return "";
}

// lrzsz's program: on a receive its greetings, skips, ask for Ymodem and the ZFIN that it
// sends only in answer to the sender's, after the last file has been closed; on a send its
// files.
void TransferEnd::programZmodem(const ZmodemEvent& e) {
  using Kind = ZmodemEvent::Kind;
  if (!programSends_) {
    if (e.kind == Kind::header && e.type == zmodem::kZfin && watch_ == EndWatch::zmodemReceiver) {
      armed_ = true;
      armedAt_ = now_;
    }
    if (log_ == nullptr) return;
    if (e.kind == Kind::header && e.type == zmodem::kZrinit) log_->greeting(now_);
    if (e.kind == Kind::header && e.type == zmodem::kZskip) log_->fileEnded(now_);
    if (e.kind == Kind::stray && asksForYmodem(e.byte)) {
      log_->askedYmodem(now_);
      readSenderBlocks(e.byte != kNak);
    }
    return;
  }
  if (log_ == nullptr) return;
  if (e.kind == Kind::header && e.type == zmodem::kZfile) zfileAt_ = now_;
  if (e.kind == Kind::header && e.type == zmodem::kZdata) log_->dataFrom(e.position);
  if (e.kind == Kind::header && e.type == zmodem::kZeof) log_->fileEnded(now_);
  if (e.kind == Kind::fileHeader) log_->offered(e.file, Protocol::zmodem, zfileAt_);
}

// The far end: on a receive the sender's openings and files; on a send the receiver's
// answers, skips and ask for Ymodem.
void TransferEnd::lineZmodem(const ZmodemEvent& e) {
  using Kind = ZmodemEvent::Kind;
  if (log_ == nullptr) return;  // read only to tell a stream (lineStreams())
  if (e.kind == Kind::header) log_->farFrame(now_);
  if (programSends_) {
    if (e.kind == Kind::header && e.type == zmodem::kZskip) log_->fileEnded(now_);
    if (e.kind == Kind::stray && asksForYmodem(e.byte)) readSenderBlocks(e.byte != kNak);
    return;
  }
  if (e.kind == Kind::header && e.type == zmodem::kZrqinit) log_->opening(now_);
  if (e.kind == Kind::header && e.type == zmodem::kZfile) zfileAt_ = now_;
  if (e.kind == Kind::header && e.type == zmodem::kZdata) log_->dataFrom(e.position);
  if (e.kind == Kind::header && e.type == zmodem::kZeof) log_->fileEnded(now_);
  if (e.kind == Kind::fileHeader) log_->offered(e.file, Protocol::zmodem, zfileAt_);
}

void TransferEnd::receiverByte(unsigned char c) {
  if (c == 'C' || c == 'G') readSenderBlocks(true);
  // The receiver answered the end-of-batch block itself (with an ACK, or a NAK that sb
  // answers by sending the block again, which arms the wait anew).
  if (c == kAck || asksForYmodem(c)) armed_ = false;
  if (c == kCan) {
    armed_ = false;
    lost_ = true;
  }
  if (log_ != nullptr && programSends_ && asksForYmodem(c)) log_->farFrame(now_);
}

// Follows the sender's frames: SOH and STX blocks of a known length, EOT alone; anything
// else (a cancel, bytes that are no frame) leaves the end to lrzsz's own timing.
void TransferEnd::senderYmodem(const YmodemEvent& e) {
  switch (e.kind) {
    case YmodemEvent::Kind::block:
      ymodemBlock(e);
      return;
    case YmodemEvent::Kind::eot:
      afterEot_ = true;
      headerNext_ = true;
      if (log_ != nullptr) {
        log_->fileEnded(now_);
        if (programSends_ && lastBlock_ != -2) log_->senderMoved(now_);
      }
      lastBlock_ = -2;
      return;
    case YmodemEvent::Kind::cancel:
    case YmodemEvent::Kind::noise:
      lost_ = true;
      armed_ = false;
      return;
  }
}

// A whole block went out: the end-of-batch block when it is block 0 with an empty name, right
// after a file's EOT (only the name counts: lrzsz's sb leaves stray bytes at the end of that
// block); a file's header when it is block 0 at the start, after an EOT or after a header
// (sent again); any other block is a file's data (block 256 is numbered 0 too).
void TransferEnd::ymodemBlock(const YmodemEvent& e) {
  const bool header = e.numbered && e.number == 0 && headerNext_;
  const bool endOfBatch = header && e.data.size() == 128 && e.data[0] == '\0';
  if (endOfBatch && afterEot_ && !lost_ && watch_ == EndWatch::ymodemSender) {
    armed_ = true;
    armedAt_ = now_;
  } else {
    afterEot_ = false;
  }
  headerNext_ = header;
  if (log_ == nullptr || !e.numbered) return;
  if (!programSends_) log_->farFrame(now_);
  if (programSends_ && e.number != lastBlock_) log_->senderMoved(now_);
  lastBlock_ = e.number;
  if (header && e.checked && !endOfBatch) {
    if (auto file = readFileHeader(e.data)) log_->offered(*file, Protocol::ymodem, now_);
  }
}

}  // namespace dsz
