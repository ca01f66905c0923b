// SPDX-License-Identifier: MIT
#include "dsz/serial_line.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace dsz {

bool SerialLine::setUp(int fd, SoftwareFlow flow, Saved& saved) {
  if (::tcgetattr(fd, &saved.settings) != 0) return false;
  // Raw 8-bit bytes, no modem control lines waited for; the speed stays what it is, since
  // the line was set up (and the call made) before the transfer began.
  termios raw = saved.settings;
  ::cfmakeraw(&raw);
  raw.c_cflag |= CLOCAL | CREAD;
  if (flow.obeyXoff) raw.c_iflag |= IXON;
  if (flow.sendXoff) raw.c_iflag |= IXOFF;
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  if (::tcsetattr(fd, TCSANOW, &raw) != 0) return false;
  saved.fd = fd;
  // Whatever came in before the transfer (a peer's earlier retries, line noise) is not part
  // of it.
  ::tcflush(fd, TCIFLUSH);
  return true;
}

SerialLine::SerialLine(const std::string& device, SoftwareFlow flow) {
  const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    error_ = device + ": " + std::strerror(errno);
    return;
  }
  if (::isatty(fd) != 1) {
    error_ = device + ": not a serial device";
    ::close(fd);
    return;
  }
  const int flags = ::fcntl(fd, F_GETFL);
  if (!setUp(fd, flow, saved_[0]) || flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    error_ = device + ": cannot be set up: " + std::strerror(errno);
    if (saved_[0].fd >= 0) ::tcsetattr(fd, TCSANOW, &saved_[0].settings);
    saved_[0].fd = -1;
    ::close(fd);
    return;
  }
  fds_ = {fd, fd};
  owned_ = true;
}

SerialLine::SerialLine(LineFds handed, SoftwareFlow flow) {
  if (handed.in < 0 || handed.out < 0 || ::fcntl(handed.in, F_GETFL) < 0 ||
      ::fcntl(handed.out, F_GETFL) < 0) {
    error_ = "the line handed over is not open";
    return;
  }
  const int terminals[2] = {handed.in, handed.out == handed.in ? -1 : handed.out};
  for (int i = 0; i < 2; ++i) {
    if (terminals[i] < 0 || ::isatty(terminals[i]) != 1) continue;
    if (!setUp(terminals[i], flow, saved_[i])) {
      error_ = std::string("the line handed over cannot be set up: ") + std::strerror(errno);
      if (saved_[0].fd >= 0) ::tcsetattr(saved_[0].fd, TCSANOW, &saved_[0].settings);
      saved_[0].fd = -1;
      return;
    }
  }
  fds_ = handed;
}

SerialLine::~SerialLine() {
  // Last set up, first given back: two descriptors of one terminal end as it was before both.
  for (int i = 1; i >= 0; --i) {
    if (saved_[i].fd >= 0) ::tcsetattr(saved_[i].fd, TCSANOW, &saved_[i].settings);
  }
  if (owned_) ::close(fds_.in);
}

}  // namespace dsz
