// SPDX-License-Identifier: MIT
// The line relay between a line and a real program on its pipes, the line a pseudo-terminal
// (one descriptor, as a serial device is) or two pipes (read from one, written to the other,
// as a line handed over on a command's standard input and output): bytes cross both ways in
// order and whole, the program's last bytes reach the line after it has ended, a line that
// goes away ends the program's input, a cancel reaches the peer and the program, and a
// Zmodem sender's stream, held back in batches, reaches the program whole and in time.

#include "dsz/line_relay.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "drivers/zmodem_encoding.h"
#include "dsz/zmodem_frames.h"

namespace dsz {
namespace {

namespace fs = std::filesystem;
using namespace test;

// The far end of a line and dsz's side of it: a pseudo-terminal pair, or two pipes.
class TestLine {
 public:
  explicit TestLine(bool twoPipes) {
    if (twoPipes) {
      int toDsz[2], fromDsz[2];
      EXPECT_EQ(::pipe2(toDsz, O_CLOEXEC), 0);
      EXPECT_EQ(::pipe2(fromDsz, O_CLOEXEC), 0);
      dsz_ = {toDsz[0], fromDsz[1]};
      farIn_ = fromDsz[0];
      farOut_ = toDsz[1];
    } else {
      const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
      EXPECT_GE(master, 0);
      ::grantpt(master);
      ::unlockpt(master);
      const int line = ::open(::ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
      termios t{};
      ::tcgetattr(line, &t);
      ::cfmakeraw(&t);
      ::tcsetattr(line, TCSANOW, &t);
      dsz_ = {line, line};
      farIn_ = farOut_ = master;
    }
    ::fcntl(farIn_, F_SETFL, ::fcntl(farIn_, F_GETFL) | O_NONBLOCK);
  }
  ~TestLine() {
    closeDsz();
    hangUp();
  }
  LineFds dsz() const { return dsz_; }
  // Writes all of `bytes` from the far end.
  void send(const std::string& bytes) const {
    for (std::size_t at = 0; at < bytes.size();) {
      const ssize_t n = ::write(farOut_, bytes.data() + at, bytes.size() - at);
      if (n < 0 && errno == EAGAIN) {
        pollfd p{farOut_, POLLOUT, 0};
        ::poll(&p, 1, 50);
        continue;
      }
      ASSERT_GT(n, 0) << std::strerror(errno);
      at += static_cast<std::size_t>(n);
    }
  }
  // Reads at the far end until `want` bytes came or two seconds passed without a byte.
  std::string receive(std::size_t want) const {
    std::string got;
    auto quietSince = std::chrono::steady_clock::now();
    while (got.size() < want &&
           std::chrono::steady_clock::now() - quietSince < std::chrono::seconds(2)) {
      pollfd p{farIn_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      char buf[4096];
      const ssize_t n = ::read(farIn_, buf, sizeof buf);
      if (n <= 0) break;
      got.append(buf, static_cast<std::size_t>(n));
      quietSince = std::chrono::steady_clock::now();
    }
    return got;
  }
  // The far end goes away.
  void hangUp() {
    if (farIn_ >= 0) ::close(farIn_);
    if (farOut_ >= 0 && farOut_ != farIn_) ::close(farOut_);
    farIn_ = farOut_ = -1;
  }

 private:
  void closeDsz() {
    if (dsz_.in >= 0) ::close(dsz_.in);
    if (dsz_.out >= 0 && dsz_.out != dsz_.in) ::close(dsz_.out);
    dsz_ = {};
  }

  LineFds dsz_;
  int farIn_ = -1, farOut_ = -1;
};

// Starts `sh -c script` on the relay's pipes.
pid_t startOn(LineRelay& relay, const std::string& script) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(relay.programInput(), 0);
    ::dup2(relay.programOutput(), 1);
    ::execl("/bin/sh", "sh", "-c", script.c_str(), static_cast<char*>(nullptr));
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

std::string randomBytes(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(gen() & 0xff);
  return s;
}

std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A folder of its own for a test's files.
struct Scratch {
  Scratch() {
    char tmpl[] = "/tmp/rm-relay-XXXXXX";
    dir = ::mkdtemp(tmpl);
  }
  ~Scratch() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  fs::path dir;
};

class LineRelayTest : public ::testing::TestWithParam<bool> {};

TEST_P(LineRelayTest, CarriesBytesBothWaysAndEndsTheProgramsInputWhenTheLineGoes) {
  TestLine line(GetParam());
  LineRelay relay(line.dsz(), EndWatch::none);
  ASSERT_TRUE(relay.ok()) << relay.error();
  const pid_t cat = startOn(relay, "exec cat");
  const std::string bytes = std::string("ping\0\x18\x11\x13\xff", 9);
  line.send(bytes);
  EXPECT_EQ(line.receive(bytes.size()), bytes) << "every byte, flow-control and NUL ones too";
  // The far end goes away: cat reads the end of its input and ends.
  line.hangUp();
  EXPECT_EQ(exitOf(cat), 0);
  relay.finish();
}

// Megabytes each way at once, in writes of every size, with a program that reads and writes
// at its own pace: nothing lost, nothing out of order, either way.
TEST_P(LineRelayTest, KeepsEveryByteInOrderBothWaysAtOnce) {
  TestLine line(GetParam());
  Scratch scratch;
  LineRelay relay(line.dsz(), EndWatch::none);
  ASSERT_TRUE(relay.ok()) << relay.error();
  const std::string toProgram = randomBytes(3 << 20, 1);
  const std::string fromProgram = randomBytes(3 << 20, 2);
  std::ofstream(scratch.dir / "out", std::ios::binary) << fromProgram;
  const fs::path got = scratch.dir / "got";
  // (A command run in the background reads /dev/null unless told otherwise.)
  const pid_t sh =
      startOn(relay, "exec 3<&0; head -c " + std::to_string(toProgram.size()) + " <&3 > '" +
                         got.string() + "' & cat '" + (scratch.dir / "out").string() + "'; wait");
  std::thread far([&] {
    std::mt19937 gen(3);
    for (std::size_t at = 0; at < toProgram.size();) {
      const std::size_t n = std::min<std::size_t>(1 + gen() % 9000, toProgram.size() - at);
      line.send(toProgram.substr(at, n));
      at += n;
    }
  });
  const std::string back = line.receive(fromProgram.size());
  far.join();
  EXPECT_EQ(exitOf(sh), 0);
  relay.finish();
  EXPECT_EQ(back.size(), fromProgram.size());
  EXPECT_TRUE(back == fromProgram) << "the program's bytes reached the line whole and in order";
  const std::string received = readFile(got);
  EXPECT_EQ(received.size(), toProgram.size());
  EXPECT_TRUE(received == toProgram) << "the peer's bytes reached the program whole and in order";
}

TEST_P(LineRelayTest, TheProgramsLastBytesReachTheLineAfterItHasEnded) {
  TestLine line(GetParam());
  LineRelay relay(line.dsz(), EndWatch::none);
  ASSERT_TRUE(relay.ok()) << relay.error();
  const pid_t sh = startOn(relay, "printf 'last bytes OO'");
  EXPECT_EQ(exitOf(sh), 0);
  relay.finish();
  EXPECT_EQ(line.receive(13), "last bytes OO");
}

TEST_P(LineRelayTest, SuppliesTheLostOverAndOutToAWaitingZmodemReceiver) {
  TestLine line(GetParam());
  LineRelay relay(line.dsz(), EndWatch::zmodemReceiver);
  ASSERT_TRUE(relay.ok()) << relay.error();
  // A receiver that answers ZFIN and then waits for the sender's "OO", as lrzsz's rz does.
  const pid_t rz =
      startOn(relay, "printf '**\\030B0800000000022d\\r\\212'; oo=$(head -c 2); test \"$oo\" = OO");
  EXPECT_EQ(exitOf(rz), 0) << "the receiver got its OO from dsz";
  relay.finish();
  EXPECT_NE(line.receive(20).find("B08"), std::string::npos);
}

// The call before the peer's bytes go to the program comes with the first of them and then
// only once the program has written since: a program that only reads has begun nothing new.
TEST_P(LineRelayTest, CallsBeforeProgramInputFirstAndAfterTheProgramWrote) {
  TestLine line(GetParam());
  Scratch scratch;
  LineRelay relay(line.dsz(), EndWatch::none);
  ASSERT_TRUE(relay.ok()) << relay.error();
  std::atomic<int> calls{0};
  relay.beforeProgramInput([&] { ++calls; });
  const fs::path first = scratch.dir / "first";
  const pid_t sh = startOn(relay, "dd bs=1 count=3 of='" + first.string() +
                                      "' 2>/dev/null; head -c 3 >/dev/null; printf A; "
                                      "head -c 3 >/dev/null");
  line.send("abc");
  for (int i = 0; i < 1000; ++i) {
    std::error_code ec;
    if (fs::file_size(first, ec) == 3) break;
    ::usleep(10000);
  }
  ASSERT_EQ(fs::file_size(first), 3u);
  line.send("def");
  ASSERT_EQ(line.receive(1), "A");
  line.send("ghi");
  EXPECT_EQ(exitOf(sh), 0);
  relay.finish();
  EXPECT_EQ(calls.load(), 2) << "once for abc, none for def, once for ghi after the A";
}

// A Zmodem sender's file data, streamed in subpackets that want no answer (ZCRCG).
std::string streamed(const std::string& data) {
  std::string out;
  for (std::size_t at = 0; at < data.size(); at += 1024)
    out += subpacket32(data.substr(at, 1024), 'i');
  return out;
}

// A script's words that read `n` bytes, then write `say`.
std::string take(std::size_t n, const char* say) {
  return "head -c " + std::to_string(n) + " >/dev/null; printf " + say + "; ";
}

// A streaming sender's bytes, held back for the receiver in batches, all reach it in order.
TEST_P(LineRelayTest, AStreamingSendersBytesAllReachTheReceiverInOrder) {
  TestLine line(GetParam());
  Scratch scratch;
  LineRelay relay(line.dsz(), EndWatch::zmodemReceiver);
  ASSERT_TRUE(relay.ok()) << relay.error();
  const std::string session = binaryHeader32(zmodem::kZdata, 0) +
                              streamed(randomBytes(600 << 10, 4)) + subpacket32("end", 'h') +
                              binaryHeader32(zmodem::kZeof, (600 << 10) + 3);
  const fs::path got = scratch.dir / "got";
  const pid_t sh = startOn(relay, "head -c " + std::to_string(session.size()) + " > '" +
                                      got.string() + "'; printf done");
  std::thread far([&] {
    std::mt19937 gen(5);
    for (std::size_t at = 0; at < session.size();) {
      const std::size_t n = std::min<std::size_t>(1 + gen() % 9000, session.size() - at);
      line.send(session.substr(at, n));
      at += n;
    }
  });
  EXPECT_EQ(line.receive(4), "done");
  far.join();
  EXPECT_EQ(exitOf(sh), 0);
  relay.finish();
  EXPECT_TRUE(readFile(got) == session) << "every byte, in order";
}

// Held back without a bound of time, the streamed bytes still go to the receiver at once with
// anything that may want an answer: a subpacket that waits for one (ZCRCW), a header.
TEST_P(LineRelayTest, HandsOnHeldBytesWithASubpacketWantingAnAnswerOrAHeader) {
  TestLine line(GetParam());
  LineRelay relay(line.dsz(), EndWatch::zmodemReceiver);
  ASSERT_TRUE(relay.ok()) << relay.error();
  relay.holdStreamsFor(3600);
  const std::string header = binaryHeader32(zmodem::kZdata, 0);
  const std::string data = streamed(randomBytes(3000, 6));
  const std::string waits = subpacket32("wait", 'k');
  const std::string eof = binaryHeader32(zmodem::kZeof, 6004);
  const pid_t sh = startOn(relay, take(header.size(), "A") + take(data.size(), "B") +
                                      take(waits.size() + header.size() + data.size(), "C") +
                                      take(eof.size(), "D"));
  line.send(header);
  ASSERT_EQ(line.receive(1), "A") << "the data frame's header";
  line.send(data);
  line.send(waits);
  ASSERT_EQ(line.receive(1), "B") << "the stream, with the subpacket that waits";
  line.send(header + data);
  line.send(eof);
  EXPECT_EQ(line.receive(2), "CD") << "the stream, with the header after it, then the header";
  EXPECT_EQ(exitOf(sh), 0);
  relay.finish();
}

// A sender that stops in the middle of its stream: what it sent still reaches the receiver.
TEST_P(LineRelayTest, HandsOnAStreamThatStopsMidway) {
  TestLine line(GetParam());
  LineRelay relay(line.dsz(), EndWatch::zmodemReceiver);
  ASSERT_TRUE(relay.ok()) << relay.error();
  const std::string header = binaryHeader32(zmodem::kZdata, 0);
  const std::string data = streamed(randomBytes(5000, 7));
  const pid_t sh = startOn(relay, take(header.size(), "A") + take(data.size(), "B"));
  line.send(header);
  ASSERT_EQ(line.receive(1), "A");
  line.send(data);
  EXPECT_EQ(line.receive(1), "B") << "the stream's bytes reached the receiver";
  EXPECT_EQ(exitOf(sh), 0);
  relay.finish();
}

// A cancel: the peer is sent CAN x 10 and as many backspaces, and nothing the program writes
// from then on; the program gets what the peer sent before, then CAN characters (enough to
// end any Ymodem block), and nothing the peer sends after.
TEST_P(LineRelayTest, ACancelReachesThePeerAndTheProgramAndEndsTheirExchange) {
  TestLine line(GetParam());
  Scratch scratch;
  LineRelay relay(line.dsz(), EndWatch::none);
  ASSERT_TRUE(relay.ok()) << relay.error();
  const fs::path before = scratch.dir / "before", after = scratch.dir / "after";
  const pid_t sh =
      startOn(relay, "head -c 5 > '" + before.string() + "'; printf ok; head -c 2080 > '" +
                         after.string() + "'; printf AFTER");
  line.send("hello");
  ASSERT_EQ(line.receive(2), "ok");
  relay.cancel();
  line.send("late");
  EXPECT_EQ(exitOf(sh), 0) << "the program read the cancel, given again after half a second";
  relay.discard();
  EXPECT_EQ(line.receive(100), std::string(10, '\x18') + std::string(10, '\b'));
  EXPECT_EQ(readFile(before), "hello");
  EXPECT_EQ(readFile(after), std::string(2080, '\x18'));
}

INSTANTIATE_TEST_SUITE_P(OneDescriptorOrTwo, LineRelayTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& p) {
                           return p.param ? "TwoPipes" : "PseudoTerminal";
                         });

}  // namespace
}  // namespace dsz
