// SPDX-License-Identifier: MIT
#include "startup/config_reader.h"

#include "host/base/errors.h"
#include "state/program.h"

namespace rm {

namespace {

// A cursor over the file's bytes with NUL bytes already dropped.
class ItemCutter {
 public:
  explicit ItemCutter(std::string data) : data_(std::move(data)) {}

  // Reads the next item; empty optional when the file ends before one begins.
  std::optional<std::string> next() {
    skipLeading();
    if (atEnd()) return std::nullopt;
    if (peek() == '"') return quoted();
    return unquoted();
  }

 private:
  bool atEnd() const { return pos_ >= data_.size(); }
  char peek() const { return data_[pos_]; }

  // A line feed that does not follow a carriage return is skipped with any further line
  // feeds and one carriage return directly behind them. Returns whether it skipped.
  bool skipBareLineFeeds() {
    if (atEnd() || peek() != '\n') return false;
    while (!atEnd() && peek() == '\n') ++pos_;
    if (!atEnd() && peek() == '\r') ++pos_;
    return true;
  }

  // Carriage return, optionally followed by a line feed.
  void skipLineEnd() {
    ++pos_;
    if (!atEnd() && peek() == '\n') ++pos_;
  }

  void skipLeading() {
    while (!atEnd()) {
      if (peek() == ' ') {
        ++pos_;
      } else if (!skipBareLineFeeds()) {
        break;
      }
    }
  }

  std::string quoted() {
    ++pos_;  // opening quote
    const std::size_t close = data_.find('"', pos_);
    if (close == std::string::npos) {
      std::string item = data_.substr(pos_);
      pos_ = data_.size();
      return item;
    }
    std::string item = data_.substr(pos_, close - pos_);
    pos_ = close + 1;
    // Blanks up to the comma or line end that ends the item; any other character is left
    // to begin the next item.
    while (!atEnd()) {
      if (peek() == ' ') {
        ++pos_;
      } else if (!skipBareLineFeeds()) {
        break;
      }
    }
    if (!atEnd()) {
      if (peek() == ',') {
        ++pos_;
      } else if (peek() == '\r') {
        skipLineEnd();
      }
    }
    return item;
  }

  std::string unquoted() {
    std::string item;
    while (!atEnd()) {
      const char c = peek();
      if (c == ',') {
        ++pos_;
        break;
      }
      if (c == '\r') {
        skipLineEnd();
        break;
      }
      if (skipBareLineFeeds()) continue;
      item.push_back(c);
      ++pos_;
    }
    const auto last = item.find_last_not_of(' ');
    item.erase(last == std::string::npos ? 0 : last + 1);
    return item;
  }

  std::string data_;
  std::size_t pos_ = 0;
};

std::string withoutNulBytes(std::string_view bytes) {
  std::string s;
  s.reserve(bytes.size());
  for (char c : bytes) {
    if (c != '\0') s.push_back(c);
  }
  return s;
}

// What the file's line ends tell a reader of the short-file line: nothing when none ends in
// LF alone, otherwise that they do (such a file reads as one long item).
std::string bareLineFeedNote(std::string_view bytes) {
  bool bare = false, crLf = false;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] != '\n') continue;
    (i > 0 && bytes[i - 1] == '\r' ? crLf : bare) = true;
  }
  if (!bare) return "";
  return crLf ? "; some of its lines end in LF, not CR LF" : "; its lines end in LF, not CR LF";
}

}  // namespace

std::vector<std::string> parseConfigItems(std::string_view bytes, std::size_t count) {
  ItemCutter cutter(withoutNulBytes(bytes));
  std::vector<std::string> items;
  while (items.size() < count) {
    auto item = cutter.next();
    if (!item) break;
    items.push_back(std::move(*item));
  }
  return items;
}

void loadConfig(Program& program) {
  auto& disk = program.host.disk;
  const std::string where = program.host.currentHostDirectoryText();
  int handle = -1;
  const HostStatus opened = disk.open("param.dat", 0, handle);
  if (!opened.ok()) {
    if (opened.error == dosx::kFileNotFound || opened.error == dosx::kPathNotFound) {
      throw FatalError("File not found: param.dat (looked in " + where + ")");
    }
    throw FatalError(
        std::string(opened.deviceFailure() ? "Device I/O error" : "Permission denied") +
        ": param.dat cannot be opened (in " + where + ")");
  }
  std::string bytes;
  char buffer[4096];
  for (;;) {
    std::size_t got = 0;
    const HostStatus st = disk.read(handle, buffer, sizeof buffer, got);
    if (!st.ok()) {
      disk.close(handle);
      throw FatalError("Device I/O error: param.dat cannot be read (in " + where + ")");
    }
    if (got == 0) break;
    bytes.append(buffer, got);
  }
  disk.close(handle);

  auto items = parseConfigItems(bytes, 8);
  if (items.size() < 8) {
    throw FatalError("Input past end of file: param.dat holds " + std::to_string(items.size()) +
                     " of its 8 items" + bareLineFeedNote(withoutNulBytes(bytes)));
  }
  auto& c = program.config;
  c.comPort = std::move(items[0]);
  c.homeDir = std::move(items[1]);
  c.downloadPath = std::move(items[2]);
  c.fixedUploadFlag = std::move(items[3]);
  c.fixedUploadPath = std::move(items[4]);
  c.dszDownloadPath = std::move(items[5]);
  c.dszDirectFlag = std::move(items[6]);
  c.dszWorkDir = std::move(items[7]);
}

}  // namespace rm
