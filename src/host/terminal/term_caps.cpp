#include "host/terminal/term_caps.h"

// <term.h> defines a macro for every capability name; it stays inside this file.
#include <term.h>

namespace rm {

namespace {

// A string capability, "" when absent or cancelled.
std::string stringCap(const char* name) {
  const char* s = tigetstr(name);
  if (s == nullptr || s == reinterpret_cast<const char*>(-1)) return {};
  return s;
}

// Takes out the "$<...>" padding marks of a capability.
std::string withoutPadding(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '$' && i + 1 < s.size() && s[i + 1] == '<') {
      const auto end = s.find('>', i + 2);
      if (end != std::string::npos) {
        i = end;
        continue;
      }
    }
    out += s[i];
  }
  return out;
}

}  // namespace

bool setUpTerminfo(int fd, std::string& message) {
  int err = 0;
  if (setupterm(nullptr, fd, &err) != 0) {
    message = err == 0 ? "the terminal type (TERM) is not known to terminfo"
                       : "the terminfo database cannot be found";
    return false;
  }
  return true;
}

TermCaps loadTermCaps() {
  TermCaps c;
  c.cup = stringCap("cup");
  c.sgr0 = stringCap("sgr0");
  c.setaf = stringCap("setaf");
  c.setab = stringCap("setab");
  c.bold = stringCap("bold");
  c.blink = stringCap("blink");
  c.rev = stringCap("rev");
  c.civis = stringCap("civis");
  c.cnorm = stringCap("cnorm");
  c.clear = stringCap("clear");
  c.bel = stringCap("bel");
  const int n = tigetnum("colors");
  c.colors = n > 0 ? n : 0;
  c.mouse = !stringCap("kmous").empty() || !stringCap("XM").empty();
  return c;
}

std::string expandCap(const std::string& cap, int p1, int p2) {
  if (cap.empty()) return {};
  if (cap.find('%') == std::string::npos) return withoutPadding(cap);
  const char* s = tiparm(cap.c_str(), p1, p2);
  return s != nullptr ? withoutPadding(s) : std::string{};
}

}  // namespace rm
