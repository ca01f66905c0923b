// SPDX-License-Identifier: MIT
#include "dsz/line_log.h"

namespace dsz {

void LineLog::farSent(double now) {
  const std::lock_guard<std::mutex> lock(mutex_);
  summary_.farLastAt = now;
}

void LineLog::farFrame(double now) {
  const std::lock_guard<std::mutex> lock(mutex_);
  // Only the first frame sets this, while `farLastAt` follows each one.
  if (summary_.farFirstFrameAt < 0) summary_.farFirstFrameAt = now;
  summary_.farLastAt = now;
}

void LineLog::greeting(double now) {
  const std::lock_guard<std::mutex> lock(mutex_);
  ++summary_.greetings;
  // A gap needs two greetings: at 10.0 and 13.0 it becomes 3.0, and the first alone leaves it 0.
  if (summary_.lastGreetingAt >= 0) summary_.greetingGap = now - summary_.lastGreetingAt;
  summary_.lastGreetingAt = now;
}

void LineLog::askedYmodem(double now) {
  const std::lock_guard<std::mutex> lock(mutex_);
  if (summary_.askedYmodemAt < 0) summary_.askedYmodemAt = now;
}

void LineLog::opening(double now) {
  const std::lock_guard<std::mutex> lock(mutex_);
  if (summary_.openingsSince < 0) summary_.openingsSince = now;
  ++summary_.openings;
}

void LineLog::offered(const FileHeader& header, Protocol protocol, double now) {
  const std::lock_guard<std::mutex> lock(mutex_);
  // Done before the check for a repeat, so a repeated header also ends the run of openings.
  summary_.openingsSince = -1;
  summary_.openings = 0;
  if (protocol != role_.protocol) summary_.ymodemUsed = true;
  // A sender repeats a header the receiver did not answer: still the same file.
  if (!files_.empty() && files_.back().endedAt < 0 && files_.back().name == header.name &&
      !dataSeen_) {
    // Once the file has had data or has ended, the same name is taken as a new file.
    return;
  }
  LineFile file;
  file.name = header.name;
  file.size = header.size;
  file.sizeKnown = header.sizeKnown;
  file.modified = header.modified;
  file.protocol = protocol;
  file.offeredAt = now;
  files_.push_back(std::move(file));
  ++summary_.files;
  // Lets `dataFrom()` record a starting position for the new file.
  dataSeen_ = false;
}

void LineLog::dataFrom(std::uint64_t position) {
  const std::lock_guard<std::mutex> lock(mutex_);
  // Only the first position counts: data from 4096 and then 8192 leaves `startedFrom` at 4096.
  if (files_.empty() || dataSeen_ || files_.back().endedAt >= 0) return;
  files_.back().startedFrom = position;
  dataSeen_ = true;
}

void LineLog::fileEnded(double now) {
  const std::lock_guard<std::mutex> lock(mutex_);
  // The first end stands; a later call does not move it.
  if (!files_.empty() && files_.back().endedAt < 0) files_.back().endedAt = now;
}

void LineLog::senderMoved(double now) {
  const std::lock_guard<std::mutex> lock(mutex_);
  summary_.senderMovedAt = now;
}

void LineLog::programStarted() {
  const std::lock_guard<std::mutex> lock(mutex_);
  summary_.greetings = 0;
  // Back to never, so that the next gap does not span two runs. The far end's times and the files
  // are kept.
  summary_.lastGreetingAt = -1;
  summary_.greetingGap = 0;
  summary_.askedYmodemAt = -1;
}

LineSummary LineLog::summary() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return summary_;
}

std::vector<LineFileAt> LineLog::takeFiles() {
  const std::lock_guard<std::mutex> lock(mutex_);
  std::vector<LineFileAt> taken;
  taken.reserve(files_.size());
  // Copied, not moved, since the last one may have to stay whole in `files_`.
  for (std::size_t i = 0; i < files_.size(); ++i) taken.push_back({firstIndex_ + i, files_[i]});
  // The last file stays while it goes on: its end is still to come.
  const bool lastGoesOn = !files_.empty() && files_.back().endedAt < 0;
  // With `firstIndex_` 5 and three files, the last still open, 5, 6 and 7 are handed on, two are
  // erased and `firstIndex_` becomes 7, so the open file keeps its index next time. Keeping it
  // also lets `offered()` recognise its repeated header.
  const std::size_t let = lastGoesOn ? files_.size() - 1 : files_.size();
  files_.erase(files_.begin(), files_.begin() + static_cast<std::ptrdiff_t>(let));
  firstIndex_ += let;
  return taken;
}

}  // namespace dsz
