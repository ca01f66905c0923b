// SPDX-License-Identifier: MIT
#pragma once
// What became of one file of a transfer: the record the transfer window, the result lines
// and the DSZLOG line are made from.

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>

namespace dsz {

// A text that most files never have (why a file failed, the name it was stored under instead
// of its own), held in one pointer: a big batch pays 8 bytes a file for it where a string
// takes 32.
class RareText {
 public:
  RareText() = default;
  RareText(std::string_view text) { assign(text); }  // NOLINT: as a string converts
  RareText(const std::string& text) : RareText(std::string_view(text)) {}  // NOLINT
  RareText(const char* text) : RareText(std::string_view(text)) {}         // NOLINT
  RareText(const RareText& other) : RareText(other.view()) {}
  RareText(RareText&&) noexcept = default;
  RareText& operator=(const RareText& other) {
    if (this != &other) assign(other.view());
    return *this;
  }
  RareText& operator=(RareText&&) noexcept = default;
  RareText& operator+=(std::string_view more) {
    assign(str() + std::string(more));
    return *this;
  }

  bool empty() const { return text_ == nullptr; }
  void clear() { text_.reset(); }
  std::string_view view() const { return text_ ? std::string_view(*text_) : std::string_view(); }
  std::string str() const { return std::string(view()); }
  friend bool operator==(const RareText& a, std::string_view b) { return a.view() == b; }
  friend std::ostream& operator<<(std::ostream& os, const RareText& t) { return os << t.view(); }

 private:
  void assign(std::string_view text) {
    text_ = text.empty() ? nullptr : std::make_unique<const std::string>(text);
  }
  std::unique_ptr<const std::string> text_;
};

enum class FileOutcome : std::uint8_t {
  complete,     // every byte arrived (or went out) and was stored
  incomplete,   // broken off: part of it is stored under its own name (a resume continues it)
  refused,      // the receiver skipped it, or the sender could not open it
  storedAside,  // complete; the existing file was kept and this one stored as `storedAs`
  lineLost,     // the line went away (closed, carrier lost, peer silent) during the file
  failed,       // any other failure; `error` says which ("Disk full", ...)
};

struct FileResult {
  std::string dosName;      // the name as the user knows it (its DOS name)
  std::string hostPath;     // where it is stored, or was read from
  RareText storedAs;        // the name it was stored under when not its own, else ""
  RareText storedWhy;       // why, when known ("existing file kept", "name began with a dot")
  std::uint64_t size = 0;   // the size announced or read, 0 when not known
  std::uint64_t bytes = 0;  // bytes transferred
  double seconds = 0;       // time the file took
  int errors = 0;           // errors and retries counted during the file
  int blockSize = 0;        // the protocol's block size
  FileOutcome outcome = FileOutcome::complete;
  // On receive, the time its sender gave it (seconds since 1970), 0 when not known.
  std::uint32_t modified = 0;
  RareText error;             // what went wrong, for `failed` and `lineLost`
  std::string dosPath;        // the full DOS path name of `hostPath`
  std::string announcedName;  // the name lrzsz gave for it (on receive, the far peer's)

  // The position its transfer began at (a resume's), else 0.
  std::uint64_t resumedFrom = 0;
};

}  // namespace dsz
