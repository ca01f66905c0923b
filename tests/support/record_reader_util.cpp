// SPDX-License-Identifier: MIT
#include "support/record_reader.h"

#include <fstream>
#include <sstream>

namespace rm::test {

namespace {

// A field with its escapes ("\\\\", "\\t", "\\r", "\\n") undone.
std::string unescapeField(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A backslash at the very end has nothing to escape and is kept as it is.
    if (text[i] != '\\' || i + 1 == text.size()) {
      out += text[i];
      continue;
    }
    const char c = text[++i];
    // A character other than t, r or n stands for itself, which is how a doubled backslash becomes
    // a single one.
    out += c == 't' ? '\t' : c == 'r' ? '\r' : c == 'n' ? '\n' : c;
  }
  return out;
}

// The tab-separated fields of a line, unescaped.
std::vector<std::string> splitFields(const std::string& line) {
  std::vector<std::string> fields;
  std::size_t start = 0;
  while (true) {
    const auto tab = line.find('\t', start);
    // On the last field tab is npos, and substr cuts the huge count down to the end of the line.
    // Splitting comes before unescaping, so a tab written as "\\t" stays inside its field. Even an
    // empty line gives one field, which lets the parser read f[0] unchecked.
    fields.push_back(unescapeField(line.substr(start, tab - start)));
    if (tab == std::string::npos) break;
    start = tab + 1;
  }
  return fields;
}

// Bytes from two hex digits each.
std::string fromHex(const std::string& digits) {
  std::string out;
  // Takes digits in pairs, so "0d0a" gives CR and LF; a single digit left at the end is ignored.
  // stoi throws when a pair does not start with a hex digit.
  for (std::size_t i = 0; i + 1 < digits.size(); i += 2) {
    out += static_cast<char>(std::stoi(digits.substr(i, 2), nullptr, 16));
  }
  return out;
}

}  // namespace

// Fills one record line by line and stores it only at "end", so a record cut off at the end of the
// text is dropped. Lines with other keys are skipped; "nocmdline" is one of them and leaves
// cmdline an empty optional.
std::vector<DriverRecord> parseDriverRecords(const std::string& text) {
  std::vector<DriverRecord> records;
  DriverRecord current;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    const auto f = splitFields(line);
    const std::string& key = f[0];
    const std::string value = f.size() > 1 ? f[1] : "";
    if (key == "argv") {
      current.argv.assign(f.begin() + 1, f.end());
    } else if (key == "cmdline") {
      current.cmdline = value;
    } else if (key == "cwd") {
      current.cwd = value;
    } else if (key == "sigint") {
      current.sigintDefault = value == "default";
    } else if (key == "sigquit") {
      current.sigquitDefault = value == "default";
    } else if (key == "mask") {
      current.mask = value;
    } else if (key == "pid") {
      current.pid = std::stoi(value);
    } else if (key == "fg") {
      current.foreground = value == "yes";
    } else if (key == "stdio") {
      current.stdio.assign(f.begin() + 1, f.end());
    } else if (key == "lineenv") {
      current.lineEnv = value;
    } else if (key == "list" && f.size() > 2) {
      // An empty file has an empty third field and becomes an empty string, distinct from the
      // empty optional of an unreadable one. If a name occurs twice, the later line wins.
      current.lists[value] = f[2] == "unreadable" ? std::nullopt : std::optional(fromHex(f[2]));
    } else if (key == "end") {
      records.push_back(std::move(current));
      // The moved-from record must be reset, or values such as cmdline and lists could carry over
      // into the next one.
      current = DriverRecord{};
    }
  }
  return records;
}

std::vector<DriverRecord> readDriverRecords(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::ostringstream ss;
  ss << in.rdbuf();
  return parseDriverRecords(ss.str());
}

}  // namespace rm::test
