// SPDX-License-Identifier: MIT
// The line of a transfer set up and given back: the port's device by its path, or a line
// handed over open as two descriptors (a terminal, or pipes that carry bytes as they are).

#include "dsz/serial_line.h"

#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

namespace dsz {
namespace {

// A pseudo-terminal standing in for a serial device, in the state a terminal program leaves
// a line in (canonical, echoing, CR to NL), and held open by its far end.
struct Device {
  Device() {
    far = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ::grantpt(far);
    ::unlockpt(far);
    path = ::ptsname(far);
    held = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios t{};
    ::tcgetattr(held, &t);
    t.c_lflag |= ICANON | ECHO;
    t.c_iflag |= ICRNL;
    t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF);
    ::tcsetattr(held, TCSANOW, &t);
    ::tcgetattr(held, &before);
  }
  ~Device() {
    ::close(held);
    ::close(far);
  }
  termios now() const {
    termios t{};
    ::tcgetattr(held, &t);
    return t;
  }
  bool sameAsBefore() const {
    const termios t = now();
    return t.c_iflag == before.c_iflag && t.c_oflag == before.c_oflag &&
           t.c_lflag == before.c_lflag && t.c_cflag == before.c_cflag;
  }
  int far = -1;
  int held = -1;  // the line's own descriptor, kept open to read its settings
  std::string path;
  termios before{};
};

bool isOpen(int fd) { return ::fcntl(fd, F_GETFD) >= 0; }

// Raw 8-bit bytes with the flow control asked for, whichever way the line came.
void expectSetUp(const termios& t, SoftwareFlow flow) {
  EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u);
  EXPECT_EQ(t.c_iflag & ICRNL, 0u);
  EXPECT_EQ((t.c_iflag & IXON) != 0, flow.obeyXoff);
  EXPECT_EQ((t.c_iflag & IXOFF) != 0, flow.sendXoff);
  EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
}

class SerialLineFlowTest : public ::testing::TestWithParam<SoftwareFlow> {};

TEST_P(SerialLineFlowTest, TheDeviceIsSetUpForTheTransferAndGivenBackAsItWas) {
  Device device;
  int fd = -1;
  {
    SerialLine line(device.path, GetParam());
    ASSERT_TRUE(line.ok()) << line.error();
    EXPECT_EQ(line.fds().in, line.fds().out) << "a device is one descriptor both ways";
    fd = line.fds().in;
    expectSetUp(device.now(), GetParam());
    EXPECT_EQ(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0) << "reads wait, as lrzsz's would";
  }
  EXPECT_TRUE(device.sameAsBefore());
  EXPECT_FALSE(isOpen(fd)) << "the device opened for the transfer is closed after it";
}

TEST_P(SerialLineFlowTest, ALineHandedOverIsSetUpAndGivenBackButLeftOpen) {
  Device device;
  const int in = ::dup(device.held), out = ::dup(device.held);
  {
    SerialLine line(LineFds{in, out}, GetParam());
    ASSERT_TRUE(line.ok()) << line.error();
    EXPECT_EQ(line.fds().in, in);
    EXPECT_EQ(line.fds().out, out);
    expectSetUp(device.now(), GetParam());
  }
  EXPECT_TRUE(device.sameAsBefore());
  EXPECT_TRUE(isOpen(in) && isOpen(out)) << "the descriptors stay the caller's";
  ::close(in);
  ::close(out);
}

INSTANTIATE_TEST_SUITE_P(Flows, SerialLineFlowTest,
                         ::testing::Values(SoftwareFlow{false, false}, SoftwareFlow{true, false},
                                           SoftwareFlow{false, true}),
                         [](const ::testing::TestParamInfo<SoftwareFlow>& p) {
                           return std::string(p.param.obeyXoff ? "ObeysXoff" : "") +
                                  (p.param.sendXoff ? "SendsXoff" : "") +
                                  (!p.param.obeyXoff && !p.param.sendXoff ? "NoFlowControl" : "");
                         });

TEST(SerialLineTest, PipesHandedOverCarryBytesAsTheyAre) {
  int a[2], b[2];
  ASSERT_EQ(::pipe(a), 0);
  ASSERT_EQ(::pipe(b), 0);
  {
    SerialLine line(LineFds{a[0], b[1]}, SoftwareFlow{true, true});
    ASSERT_TRUE(line.ok()) << line.error();
    EXPECT_EQ(line.fds().in, a[0]);
    EXPECT_EQ(line.fds().out, b[1]);
  }
  for (int fd : {a[0], a[1], b[0], b[1]}) {
    EXPECT_TRUE(isOpen(fd));
    ::close(fd);
  }
}

TEST(SerialLineTest, WhatIsNoLineIsRefusedWithTheReason) {
  SerialLine missing("/dev/no-such-line");
  EXPECT_FALSE(missing.ok());
  EXPECT_NE(missing.error().find("No such file"), std::string::npos) << missing.error();
  SerialLine notADevice("/dev/null");
  EXPECT_FALSE(notADevice.ok());
  EXPECT_NE(notADevice.error().find("not a serial device"), std::string::npos);
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  ::close(p[1]);
  SerialLine closed(LineFds{p[0], p[1]});
  EXPECT_FALSE(closed.ok());
  EXPECT_NE(closed.error().find("not open"), std::string::npos) << closed.error();
  ::close(p[0]);
}

}  // namespace
}  // namespace dsz
