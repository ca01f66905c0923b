#pragma once
// DOS names over host names: which host names are valid 8.3 names, the short aliases
// (LONGNA~1.ZIP) the others are shown by, the lookup of a DOS name in a directory, and the
// DOS wildcard rules of the directory search.

#include <string>
#include <string_view>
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

// The names of one directory as the host holds them and as DOS sees them.
class DirectoryNames {
 public:
  // Works out the shown name of every host name. A valid 8.3 name without a case-insensitive
  // twin is shown upper-cased; of twins, the byte-wise smallest valid one keeps the plain
  // name. Every other name gets an alias BASE~N.EXT; the names needing aliases are numbered
  // in the byte order of their host names, skipping every shown name already taken, so an
  // alias depends only on the names in the directory.
  explicit DirectoryNames(std::vector<std::string> hostNames);

  std::size_t size() const { return host_.size(); }
  const std::string& host(std::size_t i) const { return host_[i]; }
  const std::string& shown(std::size_t i) const { return shown_[i]; }

  // Index of the entry a DOS name names, or -1: the exact host name first, then the shown
  // name (alias or 8.3 name) ignoring case, then the byte-wise smallest host name that equals
  // it ignoring case.
  int find(std::string_view dosName) const;
  // Index of an exact host name, or -1.
  int findHost(std::string_view hostName) const;

 private:
  std::vector<std::string> host_;
  std::vector<std::string> shown_;
};

// The shown name a host name would get in a directory that holds only it (used where the
// directory cannot be read).
std::string shownNameAlone(std::string_view hostName);

}  // namespace rm
