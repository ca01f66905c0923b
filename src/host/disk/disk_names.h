// SPDX-License-Identifier: MIT
#pragma once
// DOS names over host names: which host names are valid 8.3 names, the short aliases
// (LONG~K3Z.ZIP) the others are shown by, the lookup of a DOS name in a directory, and the
// DOS wildcard rules of the directory search.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace rm {

// Upper-cases and lower-cases ASCII letters; other bytes stay as they are.
std::string upperAscii(std::string_view s);
std::string lowerAscii(std::string_view s);

// The host spelling of a name the program gives: its code page 437 bytes from 128 up become
// their UTF-8 characters (host names are UTF-8); ASCII stays as it is.
std::string hostSpelling(std::string_view dosName);

// True for a character DOS allows in a file name (ASCII only: host names are UTF-8).
bool isShortNameChar(char c);

// True when `name` is a valid 8.3 name: 1 to 8 allowed characters, optionally a dot and 1 to
// 3 allowed characters, no leading dot.
bool isValidShortName(std::string_view name);

// True when the name holds a DOS wildcard ("*" or "?").
bool hasWildcards(std::string_view name);

// True when the shown name `name` matches the DOS pattern: name and extension are compared
// separately in their 8 and 3 positions, "*" fills the rest of its part with "?", and "?"
// matches any character or none at the end of a part ("*.*" matches every name).
bool matchesDosPattern(std::string_view pattern, std::string_view name);
// True when the DOS pattern matches every name ("*.*", "*", "????????.???").
bool matchesEveryName(std::string_view pattern);

// The host names of one directory, held compactly: every name's bytes followed by a zero
// byte, packed into blocks of 64 KiB (which never move, so that a big directory is read
// without ever copying what it has read), and where each name begins.
class HostNames {
 public:
  void reserve(std::size_t names) { starts_.reserve(names); }
  // Adds a name; a name longer than a block (no file system allows one), or past 4 GiB of
  // names, is left out.
  void add(std::string_view name);
  // Gives back the room reserved beyond what the names take.
  void shrinkToFit();
  std::size_t size() const { return starts_.size(); }
  // The name, followed in memory by a zero byte (its data() is a C string).
  std::string_view operator[](std::size_t i) const {
    const std::uint32_t start = starts_[i];
    const std::size_t block = start >> kBlockBits;
    const std::size_t begin = start & (kBlockBytes - 1);
    const bool nextHere = i + 1 < starts_.size() && (starts_[i + 1] >> kBlockBits) == block;
    const std::size_t end = nextHere ? (starts_[i + 1] & (kBlockBytes - 1)) : blockUsed_[block];
    return std::string_view(blocks_[block].get() + begin, end - begin - 1);
  }

 private:
  static constexpr unsigned kBlockBits = 16;
  static constexpr std::size_t kBlockBytes = std::size_t{1} << kBlockBits;

  std::vector<std::unique_ptr<char[]>> blocks_;
  std::vector<std::uint32_t> blockUsed_;  // bytes taken in each block
  std::vector<std::uint32_t> starts_;     // block number << 16 | offset in the block
  std::size_t lastCapacity_ = 0;          // bytes the last block has room for
};

// The names of one directory as the host holds them and as DOS sees them, with the indexes
// that find an entry by either name without a pass over the directory.
//
// A valid 8.3 name is shown upper-cased. Every other name (too long, characters DOS does not
// allow, a leading dot, or a valid name with a case-insensitive twin) is shown by an alias
// made from its own host name alone: up to four characters of its name, "~", three
// characters of a fixed hash of the whole host name, and up to three of its extension
// (LONG~K3Z.TXT). An alias that is a real 8.3 name of the directory (in any case), or that
// two names would share, is given to neither: they try further hashed forms (LO~4G7QX.TXT,
// two characters and five of another hash), and a name still left after these rounds gets
// the first free numbered form (LO~00000.TXT) in the byte order of the host names left. So an
// alias names the same file whenever it is shown, and when that file goes, no other file takes
// it short of one whose hash gives the very same alias.
class DirectoryNames {
 public:
  // The hashed rounds tried before the numbered forms.
  static constexpr int kHashedRounds = 8;

  explicit DirectoryNames(HostNames hostNames, int hashedRounds = kHashedRounds);
  explicit DirectoryNames(const std::vector<std::string>& hostNames,
                          int hashedRounds = kHashedRounds);

  std::size_t size() const { return host_.size(); }
  // The host name, followed in memory by a zero byte.
  std::string_view host(std::size_t i) const { return host_[i]; }
  // The name DOS sees: the upper-cased 8.3 name or the alias.
  std::string shown(std::size_t i) const;

  // Index of the entry a DOS name names, or -1: the exact host name first, then its
  // lower-case spelling (the spelling new files get), then the alias or 8.3 name ignoring
  // case, then the byte-wise smallest host name that equals it ignoring case.
  int find(std::string_view dosName) const;
  // Index of an exact host name, or -1.
  int findHost(std::string_view hostName) const;

 private:
  // How an entry's shown name is made: its 8.3 name, an alias of hashed round r (r + 1), or
  // a numbered alias kept in numbered_.
  static constexpr std::uint8_t kPlain = 0;
  static constexpr std::uint8_t kNumbered = 255;

  // An open-addressing table of entry indexes (index + 1, 0 for a free slot).
  using Table = std::vector<std::uint32_t>;

  void assignShownNames(int hashedRounds);
  // Calls `visit(i)` for each entry in the probe run of `hash` until it answers true.
  template <typename Visit>
  void probe(const Table& table, std::uint64_t hash, Visit visit) const;
  static void insert(Table& table, std::uint64_t hash, std::uint32_t index);
  // True when some host name equals `name` ignoring case.
  bool hasHostIgnoringCase(std::string_view name) const;
  // Index of the entry whose alias is `upperName`, or -1.
  int findAlias(std::string_view upperName) const;

  // Declared first, so that it goes last: once every part of a big listing is freed, the
  // freed memory goes back to the system. Otherwise the heap keeps it where it lies below
  // what was made while the listing lived (a file list's names), and the process goes on
  // holding a listing it let go.
  struct GiveBackWhenGone {
    std::size_t names = 0;
    ~GiveBackWhenGone();
  } giveBack_;
  HostNames host_;
  std::vector<std::uint8_t> form_;
  Table caseless_;  // every entry, by its host name ignoring case
  Table aliases_;   // entries shown by an alias, by the alias
  std::vector<std::pair<std::uint32_t, std::array<char, 12>>> numbered_;  // by index
};

// The shown name a host name would get in a directory that holds only it (used where the
// directory cannot be read).
std::string shownNameAlone(std::string_view hostName);

}  // namespace rm
