// SPDX-License-Identifier: MIT
// The line relay between a pseudo-terminal standing in for the serial line and a real program
// on its pipes: bytes cross both ways, the program's last bytes reach the line after it has
// ended, and a line that goes away ends the program's input.

#include "dsz/line_relay.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace dsz {
namespace {

// A pseudo-terminal pair: the far end reads and writes `far`, the relay has `line`.
struct PtyLine {
  PtyLine() {
    far = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    EXPECT_GE(far, 0);
    ::grantpt(far);
    ::unlockpt(far);
    line = ::open(::ptsname(far), O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios t{};
    ::tcgetattr(line, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(line, TCSANOW, &t);
  }
  ~PtyLine() {
    if (line >= 0) ::close(line);
    if (far >= 0) ::close(far);
  }
  // Reads from the far end until `want` bytes came or two seconds passed.
  std::string readFar(std::size_t want) const {
    std::string got;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (got.size() < want && std::chrono::steady_clock::now() < until) {
      pollfd p{far, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      char buf[256];
      const ssize_t n = ::read(far, buf, sizeof buf);
      if (n <= 0) break;
      got.append(buf, static_cast<std::size_t>(n));
    }
    return got;
  }
  int far = -1;
  int line = -1;
};

// Starts `sh -c script` on the relay's pipes.
pid_t startOn(LineRelay& relay, const char* script) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(relay.programInput(), 0);
    ::dup2(relay.programOutput(), 1);
    ::execl("/bin/sh", "sh", "-c", script, static_cast<char*>(nullptr));
    ::_exit(127);
  }
  relay.start();
  return pid;
}

// Waits for the program; its exit code, -1 after ten seconds.
int exitOf(pid_t pid) {
  for (int i = 0; i < 1000; ++i) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid)
      return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    ::usleep(10000);
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  return -1;
}

TEST(LineRelayTest, CarriesBytesBothWaysAndEndsTheProgramsInputWhenTheLineGoes) {
  PtyLine pty;
  LineRelay relay({pty.line, pty.line}, EndWatch::none);
  ASSERT_TRUE(relay.ok()) << relay.error();
  const pid_t cat = startOn(relay, "exec cat");
  const std::string bytes = std::string("ping\0\x18\x11\x13\xff", 9);
  ASSERT_EQ(::write(pty.far, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  EXPECT_EQ(pty.readFar(bytes.size()), bytes) << "every byte, flow-control and NUL ones too";
  // The far end hangs up: cat reads the end of its input and ends.
  ::close(pty.far);
  pty.far = -1;
  EXPECT_EQ(exitOf(cat), 0);
  relay.finish();
}

TEST(LineRelayTest, TheProgramsLastBytesReachTheLineAfterItHasEnded) {
  PtyLine pty;
  LineRelay relay({pty.line, pty.line}, EndWatch::none);
  ASSERT_TRUE(relay.ok()) << relay.error();
  const pid_t sh = startOn(relay, "printf 'last bytes OO'");
  EXPECT_EQ(exitOf(sh), 0);
  relay.finish();
  EXPECT_EQ(pty.readFar(13), "last bytes OO");
}

TEST(LineRelayTest, SuppliesTheLostOverAndOutToAWaitingZmodemReceiver) {
  PtyLine pty;
  LineRelay relay({pty.line, pty.line}, EndWatch::zmodemReceiver);
  ASSERT_TRUE(relay.ok()) << relay.error();
  // A receiver that answers ZFIN and then waits for the sender's "OO", as lrzsz's rz does.
  const pid_t rz =
      startOn(relay, "printf '**\\030B0800000000022d\\r\\212'; oo=$(head -c 2); test \"$oo\" = OO");
  EXPECT_EQ(exitOf(rz), 0) << "the receiver got its OO from dsz";
  relay.finish();
  EXPECT_NE(pty.readFar(20).find("B08"), std::string::npos);
}

}  // namespace
}  // namespace dsz
