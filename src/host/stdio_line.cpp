// SPDX-License-Identifier: MIT
#include "host/stdio_line.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "host/serial_device.h"

namespace rm {

namespace {

// Decides whether the serial line occupies standard input and output, and can swap the terminal
// into its place. An explicit environment setting settles the question; without one, the device
// behind both descriptors is compared with those of the four ports. The move records that setting
// itself, so lineOnStandardIo answers true from then on, even though the terminal is there by that
// time.
constexpr const char* kLineSetting = "RELAYMATE_LINE";
constexpr const char* kStdio = "stdio";

// The character device an open descriptor leads to, none for anything else.
bool deviceOf(int fd, dev_t& rdev) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) return false;
  rdev = st.st_rdev;
  return true;
}

// True when standard input and output are both the device of one of the four ports.
bool standardIoIsAPort() {
  dev_t in = 0;
  dev_t out = 0;
  if (!deviceOf(STDIN_FILENO, in) || !deviceOf(STDOUT_FILENO, out) || in != out) return false;
  for (int port = 1; port <= 4; ++port) {
    struct stat st {};
    const std::string device = serialDeviceOf(port);
    // Device numbers are compared rather than paths, so a port named through a symbolic link still
    // matches.
    if (::stat(device.c_str(), &st) == 0 && S_ISCHR(st.st_mode) && st.st_rdev == in) return true;
  }
  return false;
}

}  // namespace

bool lineOnStandardIo() {
  const char* setting = std::getenv(kLineSetting);
  if (setting == nullptr || *setting == '\0') return standardIoIsAPort();
  if (std::strcmp(setting, kStdio) == 0) return true;
  throw std::runtime_error(std::string(kLineSetting) + "=" + setting + ": the one setting is " +
                           kStdio + " (the line on standard input and output)");
}

StdioLine moveLineOffStandardIo() {
  const int tty = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (tty < 0) {
    throw std::runtime_error(
        std::string("the line is on standard input and output, and there is no terminal to "
                    "draw on (/dev/tty: ") +
        std::strerror(errno) + ")");
  }
  StdioLine line;
  // The line must be duplicated before dup2 below closes descriptors 0 and 1; the minimum of 3
  // keeps the copies clear of the standard ones.
  line.in = ::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 3);
  line.out = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  if (line.in < 0 || line.out < 0 || ::dup2(tty, STDIN_FILENO) < 0 ||
      ::dup2(tty, STDOUT_FILENO) < 0) {
    // Saved first, since close may overwrite errno.
    const int err = errno;
    ::close(tty);
    throw std::runtime_error(std::string("cannot move the line off standard input and output: ") +
                             std::strerror(err));
  }
  ::close(tty);
  std::array<char, 4096> name{};
  if (::ttyname_r(line.in, name.data(), name.size()) == 0) line.device = name.data();
  ::setenv(kLineSetting, kStdio, 1);
  return line;
}

}  // namespace rm
