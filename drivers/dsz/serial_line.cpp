// SPDX-License-Identifier: MIT
#include "dsz/serial_line.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace dsz {

SerialLine::SerialLine(const std::string& device, SoftwareFlow flow) {
  const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    error_ = device + ": " + std::strerror(errno);
    return;
  }
  if (::isatty(fd) != 1 || ::tcgetattr(fd, &saved_) != 0) {
    error_ = device + ": not a serial device";
    ::close(fd);
    return;
  }
  // Raw 8-bit bytes, no modem control lines waited for; the speed stays what it is, since
  // the line was set up (and the call made) before the transfer began.
  termios raw = saved_;
  ::cfmakeraw(&raw);
  raw.c_cflag |= CLOCAL | CREAD;
  if (flow.obeyXoff) raw.c_iflag |= IXON;
  if (flow.sendXoff) raw.c_iflag |= IXOFF;
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  const int flags = ::fcntl(fd, F_GETFL);
  if (::tcsetattr(fd, TCSANOW, &raw) != 0 || flags < 0 ||
      ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    error_ = device + ": cannot be set up: " + std::strerror(errno);
    ::close(fd);
    return;
  }
  // Whatever came in before the transfer (a peer's earlier retries, line noise) is not part
  // of it.
  ::tcflush(fd, TCIFLUSH);
  fd_ = fd;
}

SerialLine::~SerialLine() {
  if (fd_ < 0) return;
  ::tcsetattr(fd_, TCSANOW, &saved_);
  ::close(fd_);
}

}  // namespace dsz
