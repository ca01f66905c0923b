#include "host/disk/disk_names.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <set>

#include "host/base/cp437.h"

namespace rm {

namespace {

// A name or pattern in the 11 positions of a DOS directory entry: 8 of name, 3 of extension,
// blank-padded; a "*" has been turned into "?" up to the end of its part.
using EntryForm = std::array<char, 11>;

char upperChar(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }
char lowerChar(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

// Fills positions [from, from + width) of `out` from one part of a name or pattern.
void fillPart(std::string_view part, std::size_t from, std::size_t width, EntryForm& out) {
  std::size_t pos = 0;
  for (char c : part) {
    if (pos >= width) break;
    if (c == '*') {
      while (pos < width) out[from + pos++] = '?';
      break;
    }
    out[from + pos++] = upperChar(c);
  }
}

// Splits at the first dot into name and extension (the extension ends at a further dot).
EntryForm entryForm(std::string_view s) {
  EntryForm out;
  out.fill(' ');
  const auto dot = s.find('.');
  fillPart(s.substr(0, dot), 0, 8, out);
  if (dot != std::string_view::npos) {
    std::string_view ext = s.substr(dot + 1);
    ext = ext.substr(0, ext.find('.'));
    fillPart(ext, 8, 3, out);
  }
  return out;
}

// Turns part of a host name into alias characters: blanks and dots dropped, characters DOS
// does not allow become "_" (one for each UTF-8 character), letters upper-cased; at most
// `limit` characters.
std::string aliasPart(std::string_view part, std::size_t limit) {
  std::string out;
  for (char c : part) {
    if (out.size() >= limit) break;
    const auto byte = static_cast<unsigned char>(c);
    if (c == ' ' || c == '.') continue;
    if (byte >= 0x80 && (byte & 0xC0) == 0x80) continue;  // UTF-8 continuation byte
    out.push_back(isShortNameChar(c) ? upperChar(c) : '_');
  }
  return out;
}

// The base (up to 6 characters) and extension (up to 3) of a host name's alias.
struct AliasStem {
  std::string base;
  std::string ext;
};

AliasStem aliasStem(std::string_view hostName) {
  std::string_view s = hostName;
  while (!s.empty() && s.front() == '.') s.remove_prefix(1);
  const auto dot = s.rfind('.');
  AliasStem stem;
  if (dot == std::string_view::npos) {
    stem.base = aliasPart(s, 6);
  } else {
    stem.base = aliasPart(s.substr(0, dot), 6);
    stem.ext = aliasPart(s.substr(dot + 1), 3);
  }
  if (stem.base.empty()) stem.base = "_";
  return stem;
}

// BASE~N.EXT, the base shortened so that the name part keeps to 8 characters.
std::string aliasName(const AliasStem& stem, int n) {
  const std::string tail = "~" + std::to_string(n);
  const std::size_t room = tail.size() < 8 ? 8 - tail.size() : 0;
  std::string name = stem.base.substr(0, std::min(stem.base.size(), room));
  name += tail;
  if (!stem.ext.empty()) name += "." + stem.ext;
  return name;
}

}  // namespace

std::string upperAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = upperChar(c);
  return out;
}

std::string lowerAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = lowerChar(c);
  return out;
}

std::string hostSpelling(std::string_view dosName) {
  std::string out;
  for (char c : dosName) {
    const auto code = static_cast<std::uint8_t>(c);
    if (code < 0x80) {
      out.push_back(c);
    } else {
      cp437::appendGlyph(out, code);
    }
  }
  return out;
}

bool isShortNameChar(char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  static constexpr std::string_view kPunctuation = "!#$%&'()-@^_`{}~";
  return kPunctuation.find(c) != std::string_view::npos;
}

bool isValidShortName(std::string_view name) {
  const auto dot = name.find('.');
  const std::string_view base = name.substr(0, dot);
  const std::string_view ext =
      dot == std::string_view::npos ? std::string_view{} : name.substr(dot + 1);
  if (base.empty() || base.size() > 8) return false;
  if (dot != std::string_view::npos && (ext.empty() || ext.size() > 3)) return false;
  return std::all_of(base.begin(), base.end(), isShortNameChar) &&
         std::all_of(ext.begin(), ext.end(), isShortNameChar);
}

bool hasWildcards(std::string_view name) {
  return name.find_first_of("*?") != std::string_view::npos;
}

bool matchesDosPattern(std::string_view pattern, std::string_view name) {
  const EntryForm p = entryForm(pattern);
  const EntryForm n = entryForm(name);
  for (std::size_t i = 0; i < p.size(); ++i) {
    if (p[i] != '?' && p[i] != n[i]) return false;
  }
  return true;
}

DirectoryNames::DirectoryNames(std::vector<std::string> hostNames) : host_(std::move(hostNames)) {
  shown_.resize(host_.size());
  // The upper-cased form of each valid 8.3 name ("" for the others).
  std::vector<std::uint32_t> valid;
  for (std::size_t i = 0; i < host_.size(); ++i) {
    if (!isValidShortName(host_[i])) continue;
    shown_[i] = upperAscii(host_[i]);
    valid.push_back(static_cast<std::uint32_t>(i));
  }
  // Of valid 8.3 names equal ignoring case (twins), the byte-wise smallest keeps the plain
  // name: sorted by shown name, then host name, each group's first entry wins. Sorted
  // indexes need far less memory than a hash table of a big directory.
  std::sort(valid.begin(), valid.end(), [&](std::uint32_t a, std::uint32_t b) {
    const int c = shown_[a].compare(shown_[b]);
    return c != 0 ? c < 0 : host_[a] < host_[b];
  });
  std::vector<std::size_t> needAlias;
  std::vector<std::string_view> plain;  // shown names kept plain, in order
  plain.reserve(valid.size());
  for (std::size_t k = 0; k < valid.size(); ++k) {
    const std::uint32_t i = valid[k];
    if (k > 0 && shown_[valid[k - 1]] == shown_[i]) {
      needAlias.push_back(i);
    } else {
      plain.push_back(shown_[i]);
    }
  }
  for (std::size_t i = 0; i < host_.size(); ++i) {
    if (shown_[i].empty()) needAlias.push_back(i);
  }
  if (needAlias.empty()) return;
  for (std::size_t i : needAlias) shown_[i].clear();
  // Aliases are numbered in the byte order of their host names, never taking a shown name.
  std::sort(needAlias.begin(), needAlias.end(),
            [&](std::size_t a, std::size_t b) { return host_[a] < host_[b]; });
  std::set<std::string> aliases;
  auto taken = [&](const std::string& name) {
    return std::binary_search(plain.begin(), plain.end(), std::string_view(name)) ||
           aliases.count(name) != 0;
  };
  // Numbers below a stem's next number are all taken already, so each search starts there:
  // many long names of one stem cost linear time, not quadratic.
  std::map<std::string, int> nextNumber;
  for (std::size_t i : needAlias) {
    const AliasStem stem = aliasStem(host_[i]);
    int& n = nextNumber.try_emplace(stem.base + '.' + stem.ext, 1).first->second;
    for (;; ++n) {
      std::string alias = aliasName(stem, n);
      if (!taken(alias)) {
        aliases.insert(alias);
        shown_[i] = std::move(alias);
        ++n;
        break;
      }
    }
  }
}

int DirectoryNames::findHost(std::string_view hostName) const {
  for (std::size_t i = 0; i < host_.size(); ++i) {
    if (host_[i] == hostName) return static_cast<int>(i);
  }
  return -1;
}

int DirectoryNames::find(std::string_view dosName) const {
  if (const int exact = findHost(dosName); exact >= 0) return exact;
  const std::string upper = upperAscii(dosName);
  for (std::size_t i = 0; i < shown_.size(); ++i) {
    if (shown_[i] == upper) return static_cast<int>(i);
  }
  int best = -1;
  for (std::size_t i = 0; i < host_.size(); ++i) {
    if (upperAscii(host_[i]) != upper) continue;
    if (best < 0 || host_[i] < host_[static_cast<std::size_t>(best)]) best = static_cast<int>(i);
  }
  return best;
}

std::string shownNameAlone(std::string_view hostName) {
  if (isValidShortName(hostName)) return upperAscii(hostName);
  return aliasName(aliasStem(hostName), 1);
}

}  // namespace rm
