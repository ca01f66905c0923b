// SPDX-License-Identifier: MIT
// line_peer: the far end of a serial line for the demo and the tests, with lrzsz's programs
// behind it as a terminal program on a real line would have them: their standard input and
// output are pipes carried to and from the line (dsz's LineRelay), so that nothing they
// write is lost when they end, and no flush of theirs drops bytes already on their way.
//
//   line_peer run LINE PROGRAM [ARGS...]
//       Runs one program on the line, in the current directory; exits with its status.
//   line_peer serve [--speed BPS] LINK OFFER_DIR RECEIVED_DIR
//       Makes a pseudo-terminal set to BPS bit/s (9600 unless told), names its other end LINK
//       (for RELAYMATE_COMn), and answers whatever transfer a program that opens LINK starts,
//       one after another, until it is ended. A transfer's bytes cross the line at that
//       speed each way (a pseudo-terminal by itself has none), so that a program on LINK
//       sees the time a transfer takes on a real line. It watches the first bytes that arrive:
//         a Zmodem sender's "rz" and ZRQINIT header -> receives with rz into RECEIVED_DIR;
//         a Zmodem receiver's ZRINIT header         -> sends OFFER_DIR's files with sz;
//         a Ymodem receiver's "C", "G" or NAK       -> sends them with sb;
//       and, once LINK has been open a moment and silent, asks with a "C" (again every five
//       seconds), which only a waiting Ymodem sender answers (with its first block) -> receives
//       with rb. (Not sooner: a Zmodem sender that read the "C" first would take it for a
//       Ymodem receiver.) The bytes that told it what to start are given to the program it
//       starts.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "dsz/line_relay.h"
#include "dsz/steady_clock.h"
#include "line_pacer.h"
#include "line_start.h"

namespace {

namespace fs = std::filesystem;

// Opens the line raw, 8 bits, no flow control; -1 with a message when it cannot.
int openLine(const char* path) {
  const int fd = ::open(path, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    std::fprintf(stderr, "line_peer: %s: %s\n", path, std::strerror(errno));
    return -1;
  }
  termios t{};
  if (::tcgetattr(fd, &t) == 0) {
    ::cfmakeraw(&t);
    t.c_cflag |= CLOCAL | CREAD;
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    ::tcsetattr(fd, TCSANOW, &t);
  }
  return fd;
}

// Runs the program with its input and output carried to and from the line, `first` given to
// it before anything from the line, at `bitsPerSecond` each way (0: as fast as the line
// goes); its exit status.
int runOnLine(int lineFd, const std::vector<std::string>& argv, const std::string& cwd,
              const std::string& first, long bitsPerSecond) {
  std::optional<tools::LinePacer> pacer;
  if (bitsPerSecond > 0) {
    pacer.emplace(lineFd, bitsPerSecond);
    if (!pacer->ok()) {
      std::fprintf(stderr, "line_peer: no pacer: %s\n", pacer->error().c_str());
      return 1;
    }
  }
  const int side = pacer ? pacer->programSide() : lineFd;
  dsz::LineRelay relay({side, side}, dsz::EndWatch::none);
  if (!relay.ok()) {
    std::fprintf(stderr, "line_peer: no pipes: %s\n", relay.error().c_str());
    return 1;
  }
  const pid_t child = ::fork();
  if (child < 0) return 1;
  if (child == 0) {
    ::signal(SIGPIPE, SIG_DFL);
    // A peer that is ended takes its program with it (which cancels with the other end).
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::dup2(relay.programInput(), STDIN_FILENO) < 0 ||
        ::dup2(relay.programOutput(), STDOUT_FILENO) < 0 ||
        (!cwd.empty() && ::chdir(cwd.c_str()) != 0)) {
      ::_exit(126);
    }
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    std::fprintf(stderr, "line_peer: cannot run %s: %s\n", args[0], std::strerror(errno));
    ::_exit(127);
  }
  if (pacer) pacer->start();
  relay.start(first);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  relay.finish();
  if (pacer) pacer->finish();
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

// What one wait on the line found.
enum class Heard { nothing, bytes, closed };

// Reads what the line brings within `seconds`, appended to `got`; `closed` when no program
// has the other end open.
Heard readFor(int fd, double seconds, std::string& got) {
  pollfd p{fd, POLLIN, 0};
  const int ms = static_cast<int>(seconds * 1000);
  if (::poll(&p, 1, ms) <= 0) return Heard::nothing;
  if ((p.revents & POLLIN) == 0) {
    ::usleep(static_cast<useconds_t>(ms) * 1000);  // the other end is not open
    return Heard::closed;
  }
  char buf[512];
  const ssize_t n = ::read(fd, buf, sizeof buf);
  if (n <= 0) {
    ::usleep(static_cast<useconds_t>(ms) * 1000);
    return Heard::closed;
  }
  got.append(buf, static_cast<std::size_t>(n));
  return Heard::bytes;
}

// The offer folder's files, by name.
std::vector<std::string> offered(const std::string& dir) {
  std::vector<std::string> files;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) {
    if (e.is_regular_file()) files.push_back(e.path().string());
  }
  std::sort(files.begin(), files.end());
  return files;
}

// Answers transfers on the line, at `bitsPerSecond`, until ended.
int answer(int fd, const std::string& offer, const std::string& received, long bitsPerSecond) {
  std::error_code ec;
  fs::create_directories(received, ec);
  for (;;) {
    // What is left of the last transfer is not the start of the next, but the next one's
    // first header may already be among it: a program started at once on the other end has
    // sent it while the last one here was still ending.
    std::string junk, got;
    while (readFor(fd, 0.05, junk) == Heard::bytes) {
      const auto header = junk.rfind(
          "**\x18"
          "B0");
      if (header != std::string::npos && startFor(junk.substr(header), false) != Start::none) {
        got = junk.substr(header);
      }
      junk.clear();
    }

    bool pinged = false;
    double lastPing = 0, openSince = -1;
    Start start = got.empty() ? Start::none : startFor(got, false);
    while (start == Start::none) {
      const Heard heard = readFor(fd, 0.1, got);
      if (heard == Heard::closed) {
        openSince = -1;
        pinged = false;
        got.clear();
        continue;
      }
      if (openSince < 0) openSince = dsz::steadySeconds();
      if (heard == Heard::bytes) {
        // A header comes in one piece or a few: give it a moment to be whole.
        while (startFor(got, pinged) == Start::none && got.size() < 256 &&
               readFor(fd, 0.05, got) == Heard::bytes) {
        }
        start = startFor(got, pinged);
        if (start == Start::none) got.clear();
        continue;
      }
      // A Ymodem sender is pinged as a receiver asks, and seldom: a sender still starting
      // finds every ping waiting for it and would take the second for a request to send
      // its first block again, which leaves the two ends a block apart.
      if (dsz::steadySeconds() - openSince >= 0.3 &&
          (!pinged || dsz::steadySeconds() - lastPing >= 5)) {
        [[maybe_unused]] const auto n = ::write(fd, "C", 1);
        pinged = true;
        lastPing = dsz::steadySeconds();
      }
    }
    std::vector<std::string> argv;
    std::string cwd;
    switch (start) {
      case Start::zmodemUpload:
        std::fprintf(stderr, "line_peer: Zmodem upload, receiving into %s\n", received.c_str());
        argv = {"rz", "-R", "-E"};
        cwd = received;
        break;
      case Start::zmodemDownload:
        std::fprintf(stderr, "line_peer: Zmodem download, offering %s\n", offer.c_str());
        argv = {"sz"};
        break;
      case Start::ymodemDownload:
        std::fprintf(stderr, "line_peer: Ymodem download, offering %s\n", offer.c_str());
        argv = {"sb", "-k"};
        break;
      case Start::ymodemUpload:
        std::fprintf(stderr, "line_peer: Ymodem upload, receiving into %s\n", received.c_str());
        argv = {"rb", "-R", "-E"};
        cwd = received;
        break;
      case Start::none:
        break;
    }
    if (start == Start::zmodemDownload || start == Start::ymodemDownload) {
      for (const auto& f : offered(offer)) argv.push_back(f);
    }
    const int status = runOnLine(fd, argv, cwd, got, bitsPerSecond);
    std::fprintf(stderr, "line_peer: %s ended with status %d\n", argv[0].c_str(), status);
  }
}

// The line speeds a serial port is set to, by their bits a second.
constexpr struct {
  long bitsPerSecond;
  speed_t speed;
} kSpeeds[] = {
    {300, B300},   {600, B600},     {1200, B1200},   {2400, B2400},   {4800, B4800},
    {9600, B9600}, {19200, B19200}, {38400, B38400}, {57600, B57600}, {115200, B115200},
};

// The termios speed of a bit rate; B0 for one a serial port is not set to.
speed_t speedOf(long bitsPerSecond) {
  for (const auto& s : kSpeeds) {
    if (s.bitsPerSecond == bitsPerSecond) return s.speed;
  }
  return B0;
}

// Makes the pseudo-terminal whose other end is `link`, raw at `speed`; its controlling side,
// or -1 with a message.
int makeLine(const std::string& link, speed_t speed) {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
    std::fprintf(stderr, "line_peer: no pseudo-terminal: %s\n", std::strerror(errno));
    return -1;
  }
  const std::string slave = ::ptsname(master);
  const int fd = ::open(slave.c_str(), O_RDWR | O_NOCTTY);
  if (fd >= 0) {
    termios t{};
    ::tcgetattr(fd, &t);
    ::cfmakeraw(&t);
    t.c_cflag |= CLOCAL | CREAD;
    ::cfsetspeed(&t, speed);
    ::tcsetattr(fd, TCSANOW, &t);
    ::close(fd);
  }
  ::unlink(link.c_str());
  if (::symlink(slave.c_str(), link.c_str()) != 0) {
    std::fprintf(stderr, "line_peer: %s: %s\n", link.c_str(), std::strerror(errno));
    return -1;
  }
  return master;
}

}  // namespace

// Runs one program on a line, or answers transfers on it.
int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() >= 3 && args[0] == "run") {
    const int fd = openLine(args[1].c_str());
    if (fd < 0) return 1;
    return runOnLine(fd, std::vector<std::string>(args.begin() + 2, args.end()), "", "", 0);
  }
  if (!args.empty() && args[0] == "serve") {
    long bitsPerSecond = 9600;
    std::size_t at = 1;
    if (args.size() >= 3 && args[1] == "--speed") {
      bitsPerSecond = std::strtol(args[2].c_str(), nullptr, 10);
      at = 3;
    }
    if (speedOf(bitsPerSecond) == B0) {
      std::fprintf(stderr, "line_peer: %s is no serial line speed (300 to 115200 bit/s)\n",
                   args[2].c_str());
      return 2;
    }
    if (args.size() == at + 3) {
      // The peer serves whoever started it: it ends when that program does, however it ends.
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);
      const int fd = makeLine(args[at], speedOf(bitsPerSecond));
      if (fd < 0) return 1;
      return answer(fd, args[at + 1], args[at + 2], bitsPerSecond);
    }
  }
  std::fprintf(stderr,
               "usage: line_peer run LINE PROGRAM [ARGS...]\n"
               "       line_peer serve [--speed BPS] LINK OFFER_DIR RECEIVED_DIR\n");
  return 2;
}
