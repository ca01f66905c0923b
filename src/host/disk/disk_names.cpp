// SPDX-License-Identifier: MIT
#include "host/disk/disk_names.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <random>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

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

// A name of at most 12 characters, held without the heap.
struct ShortName {
  std::array<char, 12> chars{};
  std::size_t size = 0;
  void push(char c) {
    if (size < chars.size()) chars[size++] = c;
  }
  std::string_view view() const { return std::string_view(chars.data(), size); }
  bool operator==(const ShortName& other) const { return view() == other.view(); }
};

// Turns part of a host name into alias characters: blanks and dots dropped, characters DOS
// does not allow become "_" (one for each UTF-8 character), letters upper-cased; at most
// `limit` characters. In the name part a "~" becomes "_" too, so that an alias's first "~"
// is the one before its hash.
ShortName aliasPart(std::string_view part, std::size_t limit, bool namePart) {
  ShortName out;
  for (char c : part) {
    if (out.size >= limit) break;
    const auto byte = static_cast<unsigned char>(c);
    if (c == ' ' || c == '.') continue;
    if (byte >= 0x80 && (byte & 0xC0) == 0x80) continue;  // UTF-8 continuation byte
    out.push(isShortNameChar(c) && !(namePart && c == '~') ? upperChar(c) : '_');
  }
  return out;
}

// The first characters of a host name's alias (up to 4, never empty) and its extension (up
// to 3).
struct AliasStem {
  ShortName base;
  ShortName ext;
};

AliasStem aliasStem(std::string_view hostName) {
  std::string_view s = hostName;
  while (!s.empty() && s.front() == '.') s.remove_prefix(1);
  const auto dot = s.rfind('.');
  AliasStem stem;
  if (dot == std::string_view::npos) {
    stem.base = aliasPart(s, 4, true);
  } else {
    stem.base = aliasPart(s.substr(0, dot), 4, true);
    stem.ext = aliasPart(s.substr(dot + 1), 3, false);
  }
  if (stem.base.size == 0) stem.base.push('_');
  return stem;
}

// FNV-1a over the bytes, from a given offset basis.
std::uint64_t fnv1a(std::string_view s, std::uint64_t basis) {
  std::uint64_t h = basis;
  for (char c : s) {
    h ^= static_cast<unsigned char>(c);
    h *= 0x100000001b3ull;
  }
  return h;
}

// Spreads every bit of a hash over all the others (the finaliser of splitmix64).
std::uint64_t mixBits(std::uint64_t h) {
  h = (h ^ (h >> 30)) * 0xbf58476d1ce4e5b9ull;
  h = (h ^ (h >> 27)) * 0x94d049bb133111ebull;
  return h ^ (h >> 31);
}

constexpr std::uint64_t kFnvBasis = 0xcbf29ce484222325ull;
constexpr std::uint64_t kGolden = 0x9e3779b97f4a7c15ull;

// The hash of a host name for alias round `round`: fixed, so that an alias is the same in
// every run and on every machine; each round from an offset basis of its own, so that names
// that meet in one round part in the next.
std::uint64_t aliasHash(std::string_view hostName, int round) {
  return mixBits(fnv1a(hostName, kFnvBasis ^ (static_cast<std::uint64_t>(round) * kGolden)));
}

// Eight bytes of a name from `at`, fewer at its end, in a fixed byte order; upper-cased when
// asked.
template <bool kIgnoreCase>
std::uint64_t wordAt(std::string_view s, std::size_t at) {
  std::uint64_t w = 0;
  const std::size_t n = std::min<std::size_t>(8, s.size() - at);
  for (std::size_t k = 0; k < n; ++k) {
    const char c = kIgnoreCase ? upperChar(s[at + k]) : s[at + k];
    w |= static_cast<std::uint64_t>(static_cast<unsigned char>(c)) << (8 * k);
  }
  return w;
}

// The hash of a name for the lookup tables, eight bytes a step, seeded once a run so that
// names chosen to meet in the tables cannot make a directory slow to read.
template <bool kIgnoreCase>
std::uint64_t tableHashOf(std::string_view name) {
  static const std::uint64_t seed = [] {
    std::random_device device;
    return (static_cast<std::uint64_t>(device()) << 32) ^ device();
  }();
  std::uint64_t h = seed ^ (name.size() * kGolden);
  for (std::size_t at = 0; at < name.size(); at += 8) {
    h = (h ^ wordAt<kIgnoreCase>(name, at)) * 0xbf58476d1ce4e5b9ull;
    h ^= h >> 31;
  }
  return mixBits(h);
}

std::uint64_t tableHash(std::string_view name, bool ignoreCase) {
  return ignoreCase ? tableHashOf<true>(name) : tableHashOf<false>(name);
}

// PREFIX~TAIL.EXT, the tail `width` base-36 digits of `value`.
ShortName joinAlias(const AliasStem& stem, std::size_t prefix, std::uint64_t value,
                    std::size_t width) {
  static constexpr std::string_view kDigits = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  ShortName name;
  for (std::size_t k = 0; k < prefix && k < stem.base.size; ++k) name.push(stem.base.chars[k]);
  name.push('~');
  const std::size_t tail = name.size;
  for (std::size_t k = 0; k < width; ++k) name.push('0');
  for (std::size_t k = width; k-- > 0;) {
    name.chars[tail + k] = kDigits[value % 36];
    value /= 36;
  }
  if (stem.ext.size > 0) {
    name.push('.');
    for (std::size_t k = 0; k < stem.ext.size; ++k) name.push(stem.ext.chars[k]);
  }
  return name;
}

// The alias of a host name in hashed round `round`: four characters of its name and three
// of its hash in round 0, two and five in the later rounds.
ShortName hashedAlias(std::string_view hostName, int round) {
  const AliasStem stem = aliasStem(hostName);
  const std::uint64_t h = aliasHash(hostName, round);
  return round == 0 ? joinAlias(stem, 4, h, 3) : joinAlias(stem, 2, h, 5);
}

// The numbered alias `number` of a host name: two characters of its name and the number in
// five digits (more, with fewer characters of the name, past 36^5).
ShortName numberedAlias(std::string_view hostName, std::uint64_t number) {
  std::size_t width = 5;
  for (std::uint64_t limit = 60466176; number >= limit && width < 7; limit *= 36) ++width;
  return joinAlias(aliasStem(hostName), 7 - width, number, width);
}

// The key a numbered alias's number counts under: its stem.
std::string numberingKey(std::string_view hostName) {
  const AliasStem stem = aliasStem(hostName);
  return std::string(stem.base.view().substr(0, 2)) + '.' + std::string(stem.ext.view());
}

bool equalIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (upperChar(a[i]) != upperChar(b[i])) return false;
  }
  return true;
}

// Room for `n` entries in an open-addressing table, two thirds full at most.
std::size_t tableSize(std::size_t n) { return n + n / 2 + 1; }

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
  // A table of the 256 byte values, made once: every name of a folder is tested.
  static constexpr auto kAllowed = [] {
    std::array<bool, 256> allowed{};
    for (int b = 0; b < 256; ++b) {
      allowed[static_cast<std::size_t>(b)] =
          (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9');
    }
    for (char p : std::string_view("!#$%&'()-@^_`{}~")) {
      allowed[static_cast<unsigned char>(p)] = true;
    }
    return allowed;
  }();
  return kAllowed[static_cast<unsigned char>(c)];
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

namespace {

// True when every position of a pattern's form is "?".
bool allWild(const EntryForm& p) {
  return std::all_of(p.begin(), p.end(), [](char c) { return c == '?'; });
}

}  // namespace

bool matchesEveryName(std::string_view pattern) { return allWild(entryForm(pattern)); }

bool matchesDosPattern(std::string_view pattern, std::string_view name) {
  const EntryForm p = entryForm(pattern);
  if (allWild(p)) return true;
  const EntryForm n = entryForm(name);
  for (std::size_t i = 0; i < p.size(); ++i) {
    if (p[i] != '?' && p[i] != n[i]) return false;
  }
  return true;
}

void HostNames::add(std::string_view name) {
  const std::size_t need = name.size() + 1;
  if (need > kBlockBytes) return;
  if (blocks_.empty() || blockUsed_.back() + need > lastCapacity_) {
    if (blocks_.size() >= (std::size_t{1} << (32 - kBlockBits))) return;
    blocks_.push_back(std::make_unique_for_overwrite<char[]>(kBlockBytes));
    blockUsed_.push_back(0);
    lastCapacity_ = kBlockBytes;
  }
  const std::size_t block = blocks_.size() - 1;
  char* at = blocks_[block].get() + blockUsed_[block];
  std::copy(name.begin(), name.end(), at);
  at[name.size()] = '\0';
  starts_.push_back(static_cast<std::uint32_t>(block << kBlockBits | blockUsed_[block]));
  blockUsed_[block] += static_cast<std::uint32_t>(need);
}

void HostNames::shrinkToFit() {
  starts_.shrink_to_fit();
  if (blocks_.empty() || blockUsed_.back() == lastCapacity_) return;
  // The last block is cut to what it holds.
  auto last = std::make_unique_for_overwrite<char[]>(blockUsed_.back());
  std::copy(blocks_.back().get(), blocks_.back().get() + blockUsed_.back(), last.get());
  blocks_.back() = std::move(last);
  lastCapacity_ = blockUsed_.back();
}

DirectoryNames::DirectoryNames(HostNames hostNames, int hashedRounds)
    : host_(std::move(hostNames)) {
  giveBack_.names = host_.size();
  assignShownNames(hashedRounds);
}

DirectoryNames::DirectoryNames(const std::vector<std::string>& hostNames, int hashedRounds) {
  host_.reserve(hostNames.size());
  for (const std::string& name : hostNames) host_.add(name);
  giveBack_.names = host_.size();
  assignShownNames(hashedRounds);
}

DirectoryNames::GiveBackWhenGone::~GiveBackWhenGone() {
  // A listing this big holds a few hundred KiB at least; a smaller one is not worth the walk
  // over the heap.
  constexpr std::size_t kBigListing = 4096;
#if defined(__GLIBC__)
  if (names >= kBigListing) ::malloc_trim(0);
#endif
}

template <typename Visit>
void DirectoryNames::probe(const Table& table, std::uint64_t hash, Visit visit) const {
  if (table.empty()) return;
  for (std::size_t slot = hash % table.size(); table[slot] != 0;) {
    if (visit(table[slot] - 1)) return;
    if (++slot == table.size()) slot = 0;
  }
}

void DirectoryNames::insert(Table& table, std::uint64_t hash, std::uint32_t index) {
  std::size_t slot = hash % table.size();
  while (table[slot] != 0) {
    if (++slot == table.size()) slot = 0;
  }
  table[slot] = index + 1;
}

bool DirectoryNames::hasHostIgnoringCase(std::string_view name) const {
  bool found = false;
  probe(caseless_, tableHash(name, true), [&](std::uint32_t j) {
    found = equalIgnoringCase(host_[j], name);
    return found;
  });
  return found;
}

int DirectoryNames::findAlias(std::string_view upperName) const {
  int found = -1;
  probe(aliases_, tableHash(upperName, false), [&](std::uint32_t j) {
    if (shown(j) == upperName) found = static_cast<int>(j);
    return found >= 0;
  });
  return found;
}

// Works out how each entry is shown, in three steps:
// 1. every name goes into the case-insensitive table; a valid 8.3 name that meets another
//    there (a twin) needs an alias, as every name that is not a valid 8.3 name does;
// 2. in each hashed round, a name still waiting takes that round's alias unless a real name
//    has it (in any case), an earlier round gave it away, or another name waiting wants it
//    too: then all of them wait for the next round;
// 3. the names left after the rounds take, in the byte order of their host names, the first
//    numbered alias nothing has.
void DirectoryNames::assignShownNames(int hashedRounds) {
  constexpr std::uint8_t kWaiting = 254;
  const std::size_t n = host_.size();
  form_.assign(n, kPlain);
  caseless_.assign(tableSize(n), 0);
  for (std::uint32_t i = 0; i < n; ++i) {
    const std::string_view name = host_[i];
    const std::uint64_t hash = tableHash(name, true);
    if (!isValidShortName(name)) {
      form_[i] = kWaiting;
    } else {
      probe(caseless_, hash, [&](std::uint32_t j) {
        if (equalIgnoringCase(host_[j], name)) form_[i] = form_[j] = kWaiting;
        return false;
      });
    }
    insert(caseless_, hash, i);
  }
  std::vector<std::uint32_t> waiting;
  for (std::uint32_t i = 0; i < n; ++i) {
    if (form_[i] == kWaiting) waiting.push_back(i);
  }
  aliases_.assign(waiting.empty() ? 0 : tableSize(waiting.size()), 0);

  std::vector<ShortName> wanted;
  std::vector<char> clear;
  Table round;
  for (int r = 0; r < hashedRounds && r < kWaiting - 1 && !waiting.empty(); ++r) {
    wanted.resize(waiting.size());
    clear.assign(waiting.size(), 1);
    round.assign(tableSize(waiting.size()), 0);
    for (std::uint32_t k = 0; k < waiting.size(); ++k) {
      wanted[k] = hashedAlias(host_[waiting[k]], r);
      const std::string_view alias = wanted[k].view();
      if (hasHostIgnoringCase(alias) || findAlias(alias) >= 0) clear[k] = 0;
      const std::uint64_t hash = tableHash(alias, false);
      probe(round, hash, [&](std::uint32_t other) {
        if (wanted[other] == wanted[k]) clear[other] = clear[k] = 0;
        return false;
      });
      insert(round, hash, k);
    }
    std::vector<std::uint32_t> left;
    for (std::size_t k = 0; k < waiting.size(); ++k) {
      if (!clear[k]) {
        left.push_back(waiting[k]);
        continue;
      }
      form_[waiting[k]] = static_cast<std::uint8_t>(r + 1);
      insert(aliases_, tableHash(wanted[k].view(), false), waiting[k]);
    }
    waiting = std::move(left);
  }
  if (waiting.empty()) return;

  std::sort(waiting.begin(), waiting.end(),
            [&](std::uint32_t a, std::uint32_t b) { return host_[a] < host_[b]; });
  // Numbers below a stem's next number are all taken already, so each search starts there.
  std::map<std::string, std::uint64_t> nextNumber;
  for (std::uint32_t i : waiting) {
    std::uint64_t& number = nextNumber.try_emplace(numberingKey(host_[i]), 0).first->second;
    ShortName alias = numberedAlias(host_[i], number);
    while (hasHostIgnoringCase(alias.view()) || findAlias(alias.view()) >= 0) {
      alias = numberedAlias(host_[i], ++number);
    }
    ++number;
    form_[i] = kNumbered;
    const auto at = std::lower_bound(
        numbered_.begin(), numbered_.end(), i,
        [](const auto& entry, std::uint32_t index) { return entry.first < index; });
    numbered_.insert(at, {i, alias.chars});
    insert(aliases_, tableHash(alias.view(), false), i);
  }
}

std::string DirectoryNames::shown(std::size_t i) const {
  const std::uint8_t form = form_[i];
  if (form == kPlain) return upperAscii(host_[i]);
  if (form != kNumbered) return std::string(hashedAlias(host_[i], form - 1).view());
  const auto at =
      std::lower_bound(numbered_.begin(), numbered_.end(), i,
                       [](const auto& entry, std::size_t index) { return entry.first < index; });
  const std::string_view name(at->second.data(), at->second.size());
  return std::string(name.substr(0, name.find('\0')));
}

int DirectoryNames::findHost(std::string_view hostName) const {
  int found = -1;
  probe(caseless_, tableHash(hostName, true), [&](std::uint32_t j) {
    if (host_[j] == hostName) found = static_cast<int>(j);
    return found >= 0;
  });
  return found;
}

int DirectoryNames::find(std::string_view dosName) const {
  if (const int exact = findHost(dosName); exact >= 0) return exact;
  if (const std::string lower = lowerAscii(dosName); lower != dosName) {
    if (const int i = findHost(lower); i >= 0) return i;
  }
  if (const int alias = findAlias(upperAscii(dosName)); alias >= 0) return alias;
  int best = -1;
  probe(caseless_, tableHash(dosName, true), [&](std::uint32_t j) {
    if (equalIgnoringCase(host_[j], dosName) &&
        (best < 0 || host_[j] < host_[static_cast<std::size_t>(best)])) {
      best = static_cast<int>(j);
    }
    return false;
  });
  return best;
}

std::string shownNameAlone(std::string_view hostName) {
  if (isValidShortName(hostName)) return upperAscii(hostName);
  return std::string(hashedAlias(hostName, 0).view());
}

}  // namespace rm
