// SPDX-License-Identifier: MIT
// The demo line's pacer on a real pseudo-terminal: bytes cross intact, in order and no faster
// than the line's speed each way; what the far end wrote last still goes out when the pacer
// finishes; and a line whose other end closes ends the far end's input after the bytes
// that came before.

#include "line_pacer.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>

namespace tools {
namespace {

// Seconds on the monotonic clock.
double now() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// A pseudo-terminal: the master is the paced line, the slave its other end, raw.
class PacedLine : public testing::Test {
 protected:
  void SetUp() override {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master_, 0);
    ASSERT_EQ(::grantpt(master_), 0);
    ASSERT_EQ(::unlockpt(master_), 0);
    slave_ = ::open(::ptsname(master_), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(slave_, 0);
    termios t{};
    ASSERT_EQ(::tcgetattr(slave_, &t), 0);
    ::cfmakeraw(&t);
    ASSERT_EQ(::tcsetattr(slave_, TCSANOW, &t), 0);
  }
  void TearDown() override {
    if (slave_ >= 0) ::close(slave_);
    if (master_ >= 0) ::close(master_);
  }

  // Reads `count` bytes from `fd`, or until it ends (`ended` then set) or 20 s pass.
  static std::string readBytes(int fd, std::size_t count, bool* ended = nullptr) {
    std::string got;
    const double until = now() + 20;
    while (got.size() < count && now() < until) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      char buffer[4096];
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n <= 0) {
        if (ended != nullptr) *ended = n == 0;
        break;
      }
      got.append(buffer, static_cast<std::size_t>(n));
    }
    return got;
  }

  static std::string pattern(std::size_t count) {
    std::string bytes;
    for (std::size_t i = 0; i < count; ++i) bytes.push_back(static_cast<char>(i * 7 % 256));
    return bytes;
  }

  static void writeAll(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
      ASSERT_GT(n, 0);
      done += static_cast<std::size_t>(n);
    }
  }

  int master_ = -1;
  int slave_ = -1;
};

// 19200 bit/s carry 1920 bytes a second: a second's worth takes at least most of a second,
// whichever way it goes (a busy machine only makes it slower).
constexpr long kBitsPerSecond = 19200;
constexpr std::size_t kSecondsWorth = 1920;

// Which way the bytes cross: from the far end's program side to the line, or back.
enum class Way { toLine, fromLine };

class PacedLineWay : public PacedLine, public testing::WithParamInterface<Way> {};

TEST_P(PacedLineWay, BytesCrossIntactAtTheLinesSpeed) {
  LinePacer pacer(master_, kBitsPerSecond);
  ASSERT_TRUE(pacer.ok()) << pacer.error();
  pacer.start();
  const bool toLine = GetParam() == Way::toLine;
  const std::string bytes = pattern(kSecondsWorth);
  const double began = now();
  writeAll(toLine ? pacer.programSide() : slave_, bytes);
  EXPECT_EQ(readBytes(toLine ? slave_ : pacer.programSide(), bytes.size()), bytes);
  EXPECT_GE(now() - began, 0.9);
  pacer.finish();
}

INSTANTIATE_TEST_SUITE_P(Ways, PacedLineWay, testing::Values(Way::toLine, Way::fromLine),
                         [](const testing::TestParamInfo<Way>& way) {
                           return std::string(way.param == Way::toLine ? "ToLine" : "FromLine");
                         });

TEST_F(PacedLine, FinishSendsOnWhatTheFarEndWroteLast) {
  LinePacer pacer(master_, kBitsPerSecond);
  ASSERT_TRUE(pacer.ok()) << pacer.error();
  pacer.start();
  const std::string bytes = pattern(400);
  writeAll(pacer.programSide(), bytes);
  // What the socket still holds is the pacer's once it has read it all, as the far end's
  // relay waits for before it lets the pacer finish.
  int queued = 1;
  for (const double until = now() + 10; queued > 0 && now() < until;) {
    ASSERT_EQ(::ioctl(pacer.programSide(), TIOCOUTQ, &queued), 0);
    ::usleep(1000);
  }
  pacer.finish();
  const int flags = ::fcntl(slave_, F_GETFL);
  ::fcntl(slave_, F_SETFL, flags | O_NONBLOCK);
  std::string got;
  char buffer[1024];
  for (ssize_t n; (n = ::read(slave_, buffer, sizeof buffer)) > 0;) {
    got.append(buffer, static_cast<std::size_t>(n));
  }
  EXPECT_EQ(got, bytes) << "all of it was on the line when finish returned";
}

TEST_F(PacedLine, ClosedLineEndsTheFarEndsInputAfterWhatCameBefore) {
  LinePacer pacer(master_, kBitsPerSecond);
  ASSERT_TRUE(pacer.ok()) << pacer.error();
  pacer.start();
  writeAll(slave_, "last words");
  ::close(slave_);
  slave_ = -1;
  bool ended = false;
  EXPECT_EQ(readBytes(pacer.programSide(), 100, &ended), "last words");
  EXPECT_TRUE(ended) << "then the end of the input";
  pacer.finish();
}

TEST(LinePacer, RefusesALineWithoutSpeed) {
  LinePacer pacer(-1, 0);
  EXPECT_FALSE(pacer.ok());
  EXPECT_EQ(pacer.error(), "no line speed");
}

}  // namespace
}  // namespace tools
