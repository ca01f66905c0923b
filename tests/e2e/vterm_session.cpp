// SPDX-License-Identifier: MIT
#include "e2e/vterm_session.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vterm.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <stdexcept>

#include "host/base/cp437.h"

namespace rm::e2e {

namespace {

using Clock = std::chrono::steady_clock;

// The PC colour of each of the 16 ANSI palette entries.
constexpr int kPcOfAnsi[16] = {0, 4, 2, 6, 1, 5, 3, 7, 8, 12, 10, 14, 9, 13, 11, 15};

// The VGA palette's values of the 16 PC colours, and the index of the closest of the 256
// colours of an xterm (its cube and grey ramp) to each.
constexpr std::uint32_t kVga[16] = {0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA,
                                    0xAA5500, 0xAAAAAA, 0x555555, 0x5555FF, 0x55FF55, 0x55FFFF,
                                    0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF};
// Light grey AAAAAA, for example, is 248: the ramp's A8A8A8 is closer than the cube's AFAFAF. The
// 16 entries all differ, so the reverse lookup has one answer.
constexpr int kVga256[16] = {16,  19, 34, 37, 124, 127, 130, 248,
                             240, 63, 83, 87, 203, 207, 227, 231};

// Gives -1 for the default colour, the palette index, or -2 for a direct colour. The default is
// asked first because libvterm marks it with a flag on top of an ordinary indexed or RGB colour.
int colourIndex(const VTermColor& c, bool foreground) {
  if (foreground ? VTERM_COLOR_IS_DEFAULT_FG(&c) : VTERM_COLOR_IS_DEFAULT_BG(&c)) return -1;
  if (VTERM_COLOR_IS_INDEXED(&c)) return c.indexed.idx;
  return -2;
}

}  // namespace

// ANSI and PC numbers swap the red and blue bits: ANSI 4, blue, is PC 1, and ANSI 1, red, is PC 4.
int ScreenCell::pcColour(int index) { return index >= 0 && index < 16 ? kPcOfAnsi[index] : -1; }

// Brings the three encodings to one PC number: index 11, index 227 and direct FFFF55 all give 14.
// Without the first test a default colour would reach the RGB comparison and could pass for a
// painted one.
int ScreenCell::pcOf(int index, std::uint32_t rgb) {
  if (index == -1) return -1;
  if (index >= 0 && index < 16) return kPcOfAnsi[index];
  for (int pc = 0; pc < 16; ++pc) {
    if (index >= 16 ? index == kVga256[pc] : rgb == kVga[pc]) return pc;
  }
  return -1;
}

int VtermSession::onBell(void* user) {
  ++static_cast<VtermSession*>(user)->bells_;
  return 1;
}

// VTermValue is a union, so each property has to read its own member.
int VtermSession::onTermProp(int prop, const void* value, void* user) {
  auto* self = static_cast<VtermSession*>(user);
  const auto* v = static_cast<const VTermValue*>(value);
  if (prop == VTERM_PROP_MOUSE) self->mouseMode_ = v->number;
  if (prop == VTERM_PROP_CURSORVISIBLE) self->cursorVisible_ = v->boolean != 0;
  if (prop == VTERM_PROP_ALTSCREEN) self->altScreen_ = v->boolean != 0;
  return 1;
}

// Trims trailing blanks as rowText does, so a line that scrolled off compares like one still on
// the screen.
void VtermSession::onPushLine(int cols, const void* cells, void* user) {
  const auto* row = static_cast<const VTermScreenCell*>(cells);
  std::string s;
  for (int col = 0; col < cols; ++col) {
    cp437::appendUtf8(s, row[col].chars[0] != 0 ? static_cast<char32_t>(row[col].chars[0]) : U' ');
  }
  while (!s.empty() && s.back() == ' ') s.pop_back();
  static_cast<VtermSession*>(user)->scrollback_.push_back(std::move(s));
}

VtermSession::VtermSession(const Options& options) : rows_(options.rows), cols_(options.cols) {
  vt_ = vterm_new(rows_, cols_);
  vterm_set_utf8(vt_, 1);
  screen_ = vterm_obtain_screen(vt_);
  vterm_screen_enable_altscreen(screen_, 1);
  // Static because libvterm keeps the pointer to this table, not a copy.
  static const VTermScreenCallbacks kCallbacks = [] {
    VTermScreenCallbacks cb{};
    cb.bell = &VtermSession::onBell;
    cb.settermprop = [](VTermProp prop, VTermValue* val, void* user) {
      return VtermSession::onTermProp(static_cast<int>(prop), val, user);
    };
    cb.sb_pushline = [](int cols, const VTermScreenCell* cells, void* user) {
      VtermSession::onPushLine(cols, cells, user);
      return 1;
    };
    return cb;
  }();
  vterm_screen_set_callbacks(screen_, &kCallbacks, this);
  // The reset comes after the callbacks are set, so the initial properties, such as a visible
  // cursor, reach the session's fields.
  vterm_screen_reset(screen_, 1);

  winsize ws{};
  ws.ws_row = static_cast<unsigned short>(rows_);
  ws.ws_col = static_cast<unsigned short>(cols_);
  std::vector<std::string> argv{options.binary};
  argv.insert(argv.end(), options.args.begin(), options.args.end());
  // The size is passed in here so that the program finds it set from its first look.
  pid_ = ::forkpty(&master_, nullptr, nullptr, &ws);
  if (pid_ < 0) throw std::runtime_error("forkpty failed");
  if (pid_ == 0) {
    // The child leaves through _exit, so it neither runs the test's exit handlers nor flushes its
    // copied output buffers.
    if (!options.cwd.empty() && ::chdir(options.cwd.c_str()) != 0) ::_exit(126);
    ::setenv("TERM", "xterm-256color", 1);
    for (const auto& [name, value] : options.env) ::setenv(name.c_str(), value.c_str(), 1);
    if (!options.stdio.empty()) {
      // Only descriptors 0 and 1 move to the line; standard error and the controlling terminal
      // stay on the pty.
      const int line = ::open(options.stdio.c_str(), O_RDWR | O_NOCTTY);
      if (line < 0 || ::dup2(line, 0) < 0 || ::dup2(line, 1) < 0) ::_exit(126);
      ::close(line);
    }
    std::vector<char*> cargv;
    for (auto& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    ::execv(cargv[0], cargv.data());
    ::_exit(127);
  }
  ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
}

VtermSession::~VtermSession() {
  // Once the status has been collected the pid may belong to another process, so it must not be
  // signalled.
  if (pid_ > 0 && !status_) {
    ::kill(pid_, SIGKILL);
    int st = 0;
    ::waitpid(pid_, &st, 0);
  }
  if (master_ >= 0) ::close(master_);
  if (vt_ != nullptr) vterm_free(vt_);
}

void VtermSession::send(std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
      // A full pty is answered by reading: the program may itself be blocked on output, and both
      // sides would then wait for each other.
      pump(10);
    } else {
      return;
    }
  }
}

// Waits up to timeoutMs for the first bytes, then reads until nothing is left. The emulator keeps
// an unfinished sequence between calls, so one may be split across two reads.
void VtermSession::pump(int timeoutMs) {
  if (eof_) return;
  pollfd p{master_, POLLIN, 0};
  if (::poll(&p, 1, timeoutMs) <= 0) return;
  char buf[8192];
  for (;;) {
    const ssize_t n = ::read(master_, buf, sizeof buf);
    if (n > 0) {
      raw_.append(buf, static_cast<std::size_t>(n));
      vterm_input_write(vt_, buf, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n == 0 || (n < 0 && errno != EAGAIN)) eof_ = true;  // EIO: the program's side closed
    return;
  }
}

bool VtermSession::waitFor(const std::function<bool(const VtermSession&)>& predicate,
                           int timeoutMs) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    // The predicate is tried before the clock, so even a timeout of 0 gets one look at the present
    // state.
    if (predicate(*this)) return true;
    if (Clock::now() >= deadline) return false;
    if (eof_) {
      // Nothing more can come; one last look.
      return predicate(*this);
    }
    pump(20);
  }
}

bool VtermSession::waitForText(int row, std::string_view text, int timeoutMs) {
  return waitFor(
      [&](const VtermSession& s) { return s.rowText(row).find(text) != std::string::npos; },
      timeoutMs);
}

ScreenCell VtermSession::cell(int row, int col) const {
  VTermScreenCell c{};
  // libvterm counts from 0, so cell(25, 80) is its row 24, column 79.
  vterm_screen_get_cell(screen_, VTermPos{row - 1, col - 1}, &c);
  ScreenCell out;
  out.ch = c.chars[0] != 0 ? static_cast<char32_t>(c.chars[0]) : U' ';
  out.fg = colourIndex(c.fg, true);
  out.bg = colourIndex(c.bg, false);
  // The conversion overwrites its argument, so it works on copies, after the indexes have been
  // taken.
  VTermColor fg = c.fg, bg = c.bg;
  vterm_screen_convert_color_to_rgb(screen_, &fg);
  vterm_screen_convert_color_to_rgb(screen_, &bg);
  out.fgRgb = (std::uint32_t{fg.rgb.red} << 16) | (std::uint32_t{fg.rgb.green} << 8) | fg.rgb.blue;
  out.bgRgb = (std::uint32_t{bg.rgb.red} << 16) | (std::uint32_t{bg.rgb.green} << 8) | bg.rgb.blue;
  out.bold = c.attrs.bold != 0;
  out.reverse = c.attrs.reverse != 0;
  out.blink = c.attrs.blink != 0;
  return out;
}

std::string VtermSession::rowText(int row) const {
  std::string s;
  for (int col = 1; col <= cols_; ++col) cp437::appendUtf8(s, cell(row, col).ch);
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

std::string VtermSession::screenText() const {
  std::string s;
  for (int row = 1; row <= rows_; ++row) s += rowText(row) + "\n";
  return s;
}

// On Linux the master side reports the modes that the program set on its own side.
termios VtermSession::ttyModes() const {
  termios t{};
  ::tcgetattr(master_, &t);
  return t;
}

void VtermSession::resize(int rows, int cols) {
  rows_ = rows;
  cols_ = cols;
  // The emulator changes size before the program is told, so the repaint that follows is laid out
  // at the new size.
  vterm_set_size(vt_, rows, cols);
  winsize ws{};
  ws.ws_row = static_cast<unsigned short>(rows);
  ws.ws_col = static_cast<unsigned short>(cols);
  ::ioctl(master_, TIOCSWINSZ, &ws);  // the kernel sends SIGWINCH to the foreground group
}

void VtermSession::signal(int signo) { ::kill(pid_, signo); }

void VtermSession::hangUp() {
  if (master_ >= 0) ::close(master_);
  // Keeps the destructor from closing the descriptor twice, and eof_ keeps pump from polling it.
  master_ = -1;
  eof_ = true;
}

// Keeps reading while it waits, since a program blocked on a full pty would never exit. The result
// is the raw wait status, kept for later calls; it is empty on timeout, with the program still
// running.
std::optional<int> VtermSession::waitExit(int timeoutMs) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!status_) {
    if (eof_) {
      ::poll(nullptr, 0, 10);
    } else {
      pump(20);
    }
    int st = 0;
    if (::waitpid(pid_, &st, WNOHANG) == pid_) {
      status_ = st;
      break;
    }
    if (Clock::now() >= deadline) return std::nullopt;
  }
  // Whatever it wrote last.
  for (int i = 0; i < 5 && !eof_; ++i) pump(10);
  return status_;
}

bool hitAnyKey(VtermSession& session, int timeoutMs) {
  const bool shown = session.waitFor(
      [](const VtermSession& v) {
        return v.screenText().find("Hit any key to return to system") != std::string::npos;
      },
      timeoutMs);
  if (shown) session.send("x");
  return shown;
}

}  // namespace rm::e2e
