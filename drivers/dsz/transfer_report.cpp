// SPDX-License-Identifier: MIT
#include "dsz/transfer_report.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "dsz/display_text.h"
#include "dsz/received_file.h"

namespace dsz {

namespace {

// The status letter of a file's DSZLOG line.
char statusLetter(const FileResult& file, Direction direction, Protocol protocol) {
  // Case carries the direction: upper case for a receive, lower case for a send. A file stored
  // aside counts as complete here, and refused, failed and incomplete files share the E or e
  // below.
  const bool received = direction == Direction::receive;
  switch (file.outcome) {
    case FileOutcome::complete:
    case FileOutcome::storedAside:
      if (protocol == Protocol::zmodem) return received ? 'Z' : 'z';
      return received ? 'B' : 'b';
    // A lost line gives the same letter in both directions.
    case FileOutcome::lineLost:
      return 'L';
    case FileOutcome::incomplete:
    case FileOutcome::refused:
    case FileOutcome::failed:
      break;
  }
  return received ? 'E' : 'e';
}

// What a Zmodem download that broke off leaves to do: "; a Zmodem recovery resumes it", with
// where it is stored when not under its own name; "" for other transfers.
std::string recoveryText(const FileResult& file, Direction direction, Protocol protocol) {
  if (direction != Direction::receive || protocol != Protocol::zmodem) return "";
  const std::string stored = file.storedAs.empty() ? "" : ", stored as " + file.storedAs.str();
  // The test is on the file's whole size, not on the bytes that arrived, so even a short fragment
  // of such a file is not said to be resumable.
  if (file.size >= kZmodemLimit) return stored + "; Zmodem cannot carry files of 4 GiB or more";
  return stored + "; a Zmodem recovery resumes it";
}

// What became of a file, in words.
std::string outcomeText(const FileResult& file, Direction direction, Protocol protocol) {
  // The reason brings its own colon, so a file without one reads plainly "refused" or "failed".
  const std::string why = file.error.empty() ? "" : ": " + file.error.str();
  switch (file.outcome) {
    case FileOutcome::complete:
      return "complete";
    case FileOutcome::storedAside:
      return "complete, " + (file.storedWhy.empty() ? "existing file kept" : file.storedWhy.str()) +
             ", stored as " + file.storedAs.str();
    case FileOutcome::incomplete: {
      // A Zmodem receive that got 5000 of 12000 bytes reads "incomplete, 5000 of 12000 bytes; a
      // Zmodem recovery resumes it". A size of 0 leaves out the "of" part.
      std::string text = "incomplete, " + std::to_string(file.bytes);
      if (file.size > 0) text += " of " + std::to_string(file.size);
      text += " bytes";
      return text + recoveryText(file, direction, protocol);
    }
    case FileOutcome::refused:
      return "refused" + why;
    case FileOutcome::lineLost: {
      // What arrived is kept under the file's own name, for a recovery to resume.
      std::string text = "incomplete (" +
                         (file.error.empty() ? std::string("line lost") : file.error.str()) +
                         "), " + std::to_string(file.bytes);
      if (file.size > 0) text += " of " + std::to_string(file.size);
      text += " bytes";
      // With no bytes there is nothing to resume, so the recovery hint is left out.
      if (file.bytes > 0) text += recoveryText(file, direction, protocol);
      return text;
    }
    case FileOutcome::failed: {
      std::string text = "failed" + why;
      // Kept bytes are mentioned only for a receive that has both data and a host path.
      if (direction == Direction::receive && file.bytes > 0 && !file.hostPath.empty()) {
        text += "; " + std::to_string(file.bytes) + " bytes kept";
      }
      return text;
    }
  }
  return "";
}

// Writes all of a line, retrying after interrupts; false on failure.
bool writeAll(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    // An interrupted call wrote nothing, so it is repeated from the same offset; a short write
    // instead moves `done` on and the loop sends the rest.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

std::string clockText(double seconds) {
  // Rounding comes before the choice of format, so 3599.6 seconds becomes 3600 and shows as
  // "1:00:00", not "60:00". Negative spans count as zero.
  const auto total = static_cast<long long>(std::llround(std::max(seconds, 0.0)));
  char text[32];
  if (total >= 3600) {
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", total / 3600, total / 60 % 60,
                  total % 60);
  } else {
    std::snprintf(text, sizeof text, "%02lld:%02lld", total / 60, total % 60);
  }
  return text;
}

std::uint64_t charsPerSecond(const FileResult& file, long lineSpeed) {
  // A resume carries the bytes from where it began; a file that took no measurable time counts
  // as taking a millisecond.
  const std::uint64_t carried = file.bytes > file.resumedFrom ? file.bytes - file.resumedFrom : 0;
  const double seconds = std::max(file.seconds, 0.001);
  const double cps = static_cast<double>(carried) / seconds;
  // The rate is capped at a tenth of the line speed, ten bits to a character: 9600 allows at most
  // 960 cps. A speed of 0 or less sets no cap.
  const double most = lineSpeed > 0 ? static_cast<double>(lineSpeed) / 10 : cps;
  // The 1e18 bound keeps the value within what llround can return.
  return static_cast<std::uint64_t>(std::llround(std::min({cps, most, 1e18})));
}

// Shortens a count by thousands, rounding half up at each step, until it fits: 123456789012 in 11
// characters becomes "123456789k". Any 64-bit value fits in three characters at the latest
// ("18E"), so a width below 3 may be exceeded.
std::string fittedCount(std::uint64_t value, std::size_t width) {
  std::string text = std::to_string(value);
  for (const char* unit = "kMGTPE"; text.size() > width && *unit != '\0'; ++unit) {
    value = value / 1000 + (value % 1000 >= 500 ? 1 : 0);
    text = std::to_string(value) + *unit;
  }
  return text;
}

namespace {

// A span of time in at most `width` characters: "mm:ss" or "h:mm:ss", else whole hours.
std::string fittedClock(double seconds, std::size_t width) {
  const std::string text = clockText(seconds);
  if (text.size() <= width) return text;
  // In 8 characters "99:59:59" still fits, but 360000 seconds would need nine and becomes "100h".
  // One character is held back for the "h", so `width` must be at least 1.
  return fittedCount(static_cast<std::uint64_t>(std::max(seconds, 0.0) / 3600), width - 1) + "h";
}

}  // namespace

std::string resultLine(const FileResult& file, Direction direction, Protocol protocol,
                       long lineSpeed) {
  char figures[96];
  // The widths given to the fitting helpers match those in the format, which keeps the columns
  // aligned and the text well within the buffer.
  std::snprintf(figures, sizeof figures, " %11s bytes %8s %8s cps  ",
                fittedCount(file.bytes, 11).c_str(), fittedClock(file.seconds, 8).c_str(),
                fittedCount(charsPerSecond(file, lineSpeed), 8).c_str());
  std::string name = displayText(file.dosName);
  // Short names are padded to 12 characters, the length of a full 8.3 name; longer ones are not
  // cut and push the figures to the right.
  if (name.size() < 12) name.resize(12, ' ');
  return name + figures + displayText(outcomeText(file, direction, protocol));
}

std::string dszLogLine(const FileResult& file, Direction direction, Protocol protocol,
                       long lineSpeed) {
  char figures[128];
  // The widths here are minimums, so a large count widens its field instead of being cut; readers
  // must split on blanks, not on columns. The casts match %llu whatever type std::uint64_t is on
  // the platform.
  std::snprintf(figures, sizeof figures, "%c %6llu %5ld bps %4llu cps %3d errors %5d %4d ",
                statusLetter(file, direction, protocol),
                static_cast<unsigned long long>(file.bytes), lineSpeed,
                static_cast<unsigned long long>(charsPerSecond(file, lineSpeed)), file.errors, 0,
                file.blockSize);
  // Blanks separate the fields, so none may come from a name.
  std::string path = file.dosPath.empty() ? file.dosName : file.dosPath;
  for (char& c : path) {
    // Line ends are replaced too, since one inside a name would split the record in two.
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') c = '_';
  }
  return figures + path + " -1\r\n";
}

DszLog::DszLog(const std::string& setting, const rm::PosixDisk& disk) : setting_(setting) {
  // An empty setting means no log is wanted, which is not an error.
  if (setting.empty()) return;
  std::string path = setting;
  // A leading slash marks a host path, used as it stands; anything else is resolved through the
  // disk.
  if (setting[0] != '/') {
    const rm::PosixDisk::Resolved r = disk.resolve(setting);
    if (!r.status.ok()) {
      error_ = "DSZLOG " + displayText(setting) + ": path not found";
      return;
    }
    path = r.hostPath;
  }
  // Existing records are kept, and O_APPEND puts each write at the current end of the file even if
  // another process has added to it. O_CLOEXEC keeps the descriptor out of programs started later.
  fd_ = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666);
  if (fd_ < 0) error_ = "DSZLOG " + displayText(setting) + ": " + std::strerror(errno);
}

DszLog::~DszLog() {
  if (fd_ >= 0) ::close(fd_);
}

// Stops at the first line that fails; the lines before it stay in the log.
bool DszLog::append(const std::vector<std::string>& lines) {
  for (const std::string& line : lines) {
    if (!appendLine(line)) return false;
  }
  return true;
}

bool DszLog::appendLine(const std::string& line) {
  // `error_` is left alone here, so a message from a failed open is still there to report.
  if (fd_ < 0) return false;
  if (writeAll(fd_, line)) return true;
  error_ = "DSZLOG " + displayText(setting_) + ": " + std::strerror(errno);
  return false;
}

}  // namespace dsz
