// SPDX-License-Identifier: MIT
#include "dsz/lrzsz_messages.h"

#include <array>
#include <limits>
#include <vector>

namespace dsz {

namespace {

// The name after the marker, exactly as lrzsz wrote it; none means the batch is over.
void readName(std::string_view rest, LrzszMessage& m) {
  m.name = std::string(rest);
  if (m.kind == MessageKind::fileStart && rest.empty()) m.kind = MessageKind::batchEnd;
}

// The decimal numbers in the text, in order (values beyond 64 bits stay at the largest).
std::vector<std::uint64_t> numbersIn(std::string_view text) {
  std::vector<std::uint64_t> numbers;
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] < '0' || text[i] > '9') {
      ++i;
      continue;
    }
    std::uint64_t n = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
      const auto digit = static_cast<std::uint64_t>(text[i] - '0');
      n = n > (kMax - digit) / 10 ? kMax : n * 10 + digit;
    }
    numbers.push_back(n);
  }
  return numbers;
}

// The part of a "Bytes ..." line before its "BPS:" figure.
std::string_view beforeBps(std::string_view rest) { return rest.substr(0, rest.find("BPS")); }

// "N/M BPS:r ETA mm:ss" while a file goes out; "N BPS:r" once it is out.
void readSent(std::string_view rest, LrzszMessage& m) {
  const std::string_view counts = beforeBps(rest);
  const auto n = numbersIn(counts);
  if (n.empty()) {
    m.kind = MessageKind::note;
    return;
  }
  m.bytes = n[0];
  if (counts.find('/') != std::string_view::npos && n.size() >= 2) {
    m.total = n[1];
  } else {
    m.kind = MessageKind::fileDone;
  }
}

// "N/M BPS:r ETA mm:ss" while a file comes in; the same without the ETA once it is stored.
void readReceived(std::string_view rest, LrzszMessage& m) {
  const auto n = numbersIn(beforeBps(rest));
  if (n.empty()) {
    m.kind = MessageKind::note;
    return;
  }
  m.bytes = n[0];
  if (n.size() >= 2) m.total = n[1];
  if (rest.find("ETA") == std::string_view::npos) m.kind = MessageKind::fileDone;
}

// "S/Kk": Ymodem counts what it sent in sectors of 128 bytes.
void readSectors(std::string_view rest, LrzszMessage& m) {
  const auto n = numbersIn(rest);
  if (n.empty()) {
    m.kind = MessageKind::note;
    return;
  }
  m.bytes = n[0] > std::numeric_limits<std::uint64_t>::max() / 128 ? n[0] : n[0] * 128;
}

void readCount(std::string_view rest, LrzszMessage& m) {
  const auto n = numbersIn(rest);
  if (n.empty() || rest.find('-') != std::string_view::npos) {
    m.kind = MessageKind::noise;  // "Blocks received: -10" comes at the end of a batch
    return;
  }
  m.bytes = n[0];
}

// "NAME: why".
void readUnreadable(std::string_view rest, LrzszMessage& m) {
  const std::size_t colon = rest.rfind(": ");
  m.name = std::string(rest.substr(0, colon));
}

// "NAME" for a file the receiver begins: an empty name is a file too, never the end.
void readReceivedName(std::string_view rest, LrzszMessage& m) { m.name = std::string(rest); }

// "NAME: why" for a file the receiver cannot create.
void readUncreatable(std::string_view rest, LrzszMessage& m) {
  const std::size_t colon = rest.rfind(": ");
  m.name = std::string(rest.substr(0, colon));
  if (m.name.empty()) {
    m.reason = "no name";
  } else if (colon != std::string_view::npos) {
    m.reason = std::string(rest.substr(colon + 2));
  }
}

// "NAME" ending in "/": a folder's name, which the receiver does not take.
void readFolderName(std::string_view rest, LrzszMessage& m) {
  m.name = std::string(rest);
  m.reason = "a folder's name";
}

void setComplete(std::string_view, LrzszMessage& m) { m.complete = true; }

struct LineRule {
  std::string_view marker;  // what the line begins with
  MessageKind kind;
  void (*read)(std::string_view rest, LrzszMessage& m);  // reads what follows the marker
};

// The lines lrzsz 0.12 writes, by what they begin with.
constexpr std::array kRules = {
    LineRule{"Sending: ", MessageKind::fileStart, readName},            // sz, sb: a file begins
    LineRule{"Receiving: ", MessageKind::fileStart, readReceivedName},  // rz, rb: a file begins
    LineRule{"Bytes Sent:", MessageKind::progress, readSent},
    LineRule{"Bytes received:", MessageKind::progress, readReceived},
    LineRule{"Ymodem sectors/kbytes sent:", MessageKind::progress, readSectors},
    LineRule{"Blocks received:", MessageKind::blocks, readCount},
    LineRule{"Retry ", MessageKind::retry, nullptr},  // "Retry 0: NAK on sector"
    LineRule{"sz: skipped: ", MessageKind::fileSkipped, readName},
    LineRule{"file exists, skipped: ", MessageKind::fileSkipped, readName},
    LineRule{"sz: cannot open ", MessageKind::fileUnreadable, readUnreadable},
    // The receiver cannot create the file ("", or a name it made too long) and skips it.
    LineRule{"rz: cannot open ", MessageKind::fileSkipped, readUncreatable},
    LineRule{"rb: cannot open ", MessageKind::fileSkipped, readUncreatable},
    LineRule{"lrz: cannot open ", MessageKind::fileSkipped, readUncreatable},
    LineRule{"lrb: cannot open ", MessageKind::fileSkipped, readUncreatable},
    LineRule{"file name ends with a /, skipped: ", MessageKind::fileSkipped, readFolderName},
    LineRule{"Transfer complete", MessageKind::transferEnd, setComplete},
    LineRule{"Transfer incomplete", MessageKind::transferEnd, nullptr},
    // The debug output of -vvv: headers sent and seen, modes, versions.
    LineRule{"zshhdr:", MessageKind::noise, nullptr},
    LineRule{"zgethdr:", MessageKind::noise, nullptr},
    LineRule{"zrdat", MessageKind::noise, nullptr},
    LineRule{"zsdata", MessageKind::noise, nullptr},
    LineRule{"mode:", MessageKind::noise, nullptr},
    LineRule{"zmanag=", MessageKind::noise, nullptr},
    LineRule{"zconv=", MessageKind::noise, nullptr},
    LineRule{"rzfile:", MessageKind::noise, nullptr},
    LineRule{"ackbibi", MessageKind::noise, nullptr},
    LineRule{"rz 0.", MessageKind::noise, nullptr},
    LineRule{"rb 0.", MessageKind::noise, nullptr},
};

// Debug output that lrzsz writes straight after a message, without a line end.
constexpr std::array<std::string_view, 2> kDebugTails = {"zshhdr:", "zgethdr:"};

// The line's names may hold CR: only LF ends these.
bool isNameLine(std::string_view line) {
  return line.starts_with("Sending: ") || line.starts_with("Receiving: ");
}

}  // namespace

LrzszMessage parseLrzszLine(std::string_view line) {
  // rz writes "Skipped" without a line end: what follows it on the line is a line of its own.
  constexpr std::string_view kSkipped = "Skipped";
  if (line.starts_with(kSkipped) && line.size() > kSkipped.size()) {
    return parseLrzszLine(line.substr(kSkipped.size()));
  }
  LrzszMessage m;
  m.text = std::string(line);
  for (const LineRule& rule : kRules) {
    if (!line.starts_with(rule.marker)) continue;
    m.kind = rule.kind;
    if (rule.read != nullptr) rule.read(line.substr(rule.marker.size()), m);
    return m;
  }
  std::string_view note = line;
  for (std::string_view tail : kDebugTails) note = note.substr(0, note.find(tail));
  while (!note.empty() && (note.back() == ' ' || note.back() == '\t')) note.remove_suffix(1);
  m.kind = note.find_first_not_of(" \t") == std::string_view::npos ? MessageKind::noise
                                                                   : MessageKind::note;
  m.text = std::string(note);
  return m;
}

void LrzszMessageReader::feed(std::string_view bytes) {
  for (const char c : bytes) {
    if (c == '\n' || (c == '\r' && !isNameLine(line_))) {
      endLine();
      continue;
    }
    line_ += c;
    if (line_.size() >= kMaxLine) endLine();
  }
}

void LrzszMessageReader::finish() {
  if (!line_.empty()) endLine();
}

void LrzszMessageReader::endLine() {
  std::string line;
  line.swap(line_);
  const std::size_t retry = isNameLine(line) ? std::string::npos : line.find("Retry ", 1);
  if (retry != std::string::npos) {
    sink_(parseLrzszLine(std::string_view(line).substr(0, retry)));
    sink_(parseLrzszLine(std::string_view(line).substr(retry)));
    return;
  }
  if (!line.empty()) sink_(parseLrzszLine(line));
}

}  // namespace dsz
