// SPDX-License-Identifier: MIT
#include "host/terminal/term_caps.h"

#include <termios.h>

#include <cstdlib>

// <term.h> defines a macro for every capability name; it stays inside this file.
#include <term.h>

namespace rm {

namespace {

// A string capability, "" when absent or cancelled.
std::string stringCap(const char* name) {
  const char* s = tigetstr(name);
  // tigetstr answers null or the pointer value -1 when it has no string to give; both must be
  // caught before a std::string is built from the pointer.
  if (s == nullptr || s == reinterpret_cast<const char*>(-1)) return {};
  return s;
}

// tigetflag answers -1 for a name that is not a boolean capability, so a plain test for non-zero
// would take that as set.
bool flagCap(const char* name) { return tigetflag(name) > 0; }

// Takes out the "$<...>" padding marks of a capability.
std::string withoutPadding(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '$' && i + 1 < s.size() && s[i + 1] == '<') {
      const auto end = s.find('>', i + 2);
      // A mark with no closing '>' is no padding and is copied as it stands: "a$<5>b" becomes
      // "ab", but "a$<5" stays whole.
      if (end != std::string::npos) {
        // i rests on the '>' and the loop's own step moves past it.
        i = end;
        continue;
      }
    }
    out += s[i];
  }
  return out;
}

std::string_view envOr(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr ? std::string_view(v) : std::string_view();
}

}  // namespace

bool setUpTerminfo(int fd, std::string& message, const char* term) {
  int err = 0;
  // A second set-up (tests read several descriptions) frees the description it replaces.
  TERMINAL* previous = cur_term;
  // Because err is passed, setupterm returns on failure instead of printing a message and ending
  // the process.
  if (setupterm(term, fd, &err) != 0) {
    message = err == 0 ? "the terminal type (TERM) is not known to terminfo"
                       : "the terminfo database cannot be found";
    return false;
  }
  // Freeing the description still current would leave later tigetstr calls reading freed memory.
  if (previous != nullptr && previous != cur_term) del_curterm(previous);
  return true;
}

PcPalette choosePalette(const TermCaps& caps, std::string_view colorterm,
                        std::string_view relaymateColours) {
  if (relaymateColours == "terminal" || !caps.hasColour()) return PcPalette::Terminal;
  // A description with 2^24 colours takes them as packed values (RGB); Tc and COLORTERM say
  // the terminal takes ESC [ 38;2;r;g;b m beside an indexed description.
  const bool direct = caps.truecolor || colorterm == "truecolor" || colorterm == "24bit" ||
                      caps.colors >= 0x1000000;
  // Tested before the 256 case, which a description with 2^24 colours would meet too.
  if (direct) return PcPalette::VgaDirect;
  if (caps.colors >= 256) return PcPalette::Vga256;
  return PcPalette::Terminal;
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
  // tigetnum gives a negative number for a missing count; 0 makes hasColour() false.
  c.colors = n > 0 ? n : 0;
  c.mouse = !stringCap("kmous").empty() || !stringCap("XM").empty();

  c.cr = stringCap("cr");
  c.home = stringCap("home");
  c.cud1 = stringCap("cud1");
  c.cuu1 = stringCap("cuu1");
  c.cuf1 = stringCap("cuf1");
  c.cub1 = stringCap("cub1");
  c.cud = stringCap("cud");
  c.cuu = stringCap("cuu");
  c.cuf = stringCap("cuf");
  c.cub = stringCap("cub");
  c.hpa = stringCap("hpa");
  c.vpa = stringCap("vpa");
  c.el = stringCap("el");
  c.csr = stringCap("csr");
  c.ind = stringCap("ind");
  c.ri = stringCap("ri");
  c.indn = stringCap("indn");
  c.rin = stringCap("rin");
  c.il1 = stringCap("il1");
  c.dl1 = stringCap("dl1");
  c.il = stringCap("il");
  c.dl = stringCap("dl");
  c.bce = flagCap("bce");
  c.am = flagCap("am");
  c.xenl = flagCap("xenl");
  c.rgb = flagCap("RGB");
  c.truecolor = flagCap("Tc");
  c.setrgbf = stringCap("setrgbf");
  c.setrgbb = stringCap("setrgbb");
  // Comes after the other fields because choosePalette reads colors, setaf, setab and truecolor
  // from c.
  c.palette = choosePalette(c, envOr("COLORTERM"), envOr("RELAYMATE_COLOURS"));
  return c;
}

std::string expandCap(const std::string& cap, int p1, int p2, int p3) {
  if (cap.empty()) return {};
  if (cap.find('%') == std::string::npos) return withoutPadding(cap);
  const char* s = tiparm(cap.c_str(), p1, p2, p3);
  // tiparm's result lies in storage the next call reuses, so it is copied out here.
  return s != nullptr ? withoutPadding(s) : std::string{};
}

void dropLineFeedMoves(TermCaps& caps) {
  for (std::string* cap : {&caps.cud1, &caps.cud, &caps.ind, &caps.indn}) {
    // An emptied capability reads as one the terminal lacks; a cud1 of "\n" goes, while one of ESC
    // [ B stays.
    if (cap->find('\n') != std::string::npos) cap->clear();
  }
}

bool outputAddsCarriageReturn(int fd) {
  termios t{};
  if (::tcgetattr(fd, &t) != 0) return false;
  // ONLCR acts only while OPOST is on, so both bits are needed.
  return (t.c_oflag & OPOST) != 0 && (t.c_oflag & ONLCR) != 0;
}

}  // namespace rm
