// SPDX-License-Identifier: MIT
// Who holds a serial line, found with real processes on a real pseudo-terminal: lock files
// (live, stale, of a stopped program), an flock, an open descriptor, the ancestors that
// handed the line on or wait for us, the far end of a pty pair; and the line taken for a
// transfer with its lock file and flock, given up at every end.

#include "host/line_holders.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "host/line_lock.h"
#include "host/process_info.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace rm {
namespace {

using test::ScopedEnv;
using test::TempDir;

// ---- Reading lock files and /proc ----

TEST(LineHoldersTest, LockFileIds) {
  const std::int32_t binary = 3089;
  const struct {
    std::string bytes;
    pid_t pid;
  } rows[] = {
      {"     31089\n", 31089},                                         // the usual ten digits
      {"31089", 31089},                                                // no line end
      {"  42 minicom root\n", 42},                                     // name and user after it
      {"123\n", 123},                                                  // four ASCII bytes
      {std::string(reinterpret_cast<const char*>(&binary), 4), 3089},  // the binary form
      {"", 0},                                                         // empty
      {"abc\n", 0},                                                    // no digits
      {"0\n", 0},                                                      // no process
      {"-5\n", 0},                                                     // not an id
      {"99999999999\n", 0},                                            // too long for one
  };
  for (const auto& r : rows) EXPECT_EQ(parseLockPid(r.bytes), r.pid) << r.bytes;
}

TEST(LineHoldersTest, LockFileNames) {
  const struct {
    const char* device;
    const char* name;
  } rows[] = {
      {"/dev/ttyS0", "ttyS0"},
      {"/dev/ttyUSB1", "ttyUSB1"},
      {"/dev/pts/3", "pts_3"},  // as minicom names it
      {"/dev/serial/by-id/usb-FTDI-if00", "serial_by-id_usb-FTDI-if00"},
      {"/home/me/com2", "com2"},  // outside /dev: the last part
  };
  for (const auto& r : rows) EXPECT_EQ(uucpLockName(r.device), r.name) << r.device;
}

TEST(LineHoldersTest, LockFoldersFromTheSetting) {
  {
    ScopedEnv dir("RELAYMATE_LOCK_DIR", "/tmp/locks-here");
    EXPECT_EQ(uucpLockFolders(), std::vector<std::string>{"/tmp/locks-here"});
    EXPECT_EQ(uucpLockFolder(), "/tmp/locks-here");
    EXPECT_EQ(uucpLockPath("/dev/ttyS1"), "/tmp/locks-here/LCK..ttyS1");
  }
  ScopedEnv none("RELAYMATE_LOCK_DIR", std::nullopt);
  for (const auto& folder : uucpLockFolders())
    EXPECT_TRUE(folder == "/run/lock" || folder == "/var/lock") << folder;
}

TEST(LineHoldersTest, ProcessStatFields) {
  const auto st = parseProcessStat("4242 (a (b) c) T 17 4242 4242 34816 -1");
  ASSERT_TRUE(st);
  EXPECT_EQ(st->pid, 4242);
  EXPECT_EQ(st->name, "a (b) c");
  EXPECT_TRUE(st->stopped());
  EXPECT_EQ(st->parent, 17);
  EXPECT_EQ(st->group, 4242);
  EXPECT_FALSE(parseProcessStat("garbage"));
  EXPECT_EQ(readProcessStat(::getpid())->pid, ::getpid());
}

TEST(LineHoldersTest, WaitsForAChildByTheKernelFunctionItSleepsIn) {
  const struct {
    const char* wchan;
    bool waits;
  } rows[] = {
      {"do_wait", true},                             // wait4, waitpid
      {"kernel_wait4", true},                        // the same on other kernels
      {"do_waitid", true},                           // waitid
      {"sigsuspend.isra.0", true},                   // dash's "wait"
      {"__do_sys_pause", true},                      // pause()
      {"poll_schedule_timeout.constprop.0", false},  // a terminal program reading its line
      {"do_select", false},                          // the same with select
      {"n_tty_read", false},                         // a read of a terminal
      {"wait_woken", false},                         // a read of a tty, on newer kernels
      {"0", false},                                  // running, or the kernel does not say
      {"", false},
  };
  for (const auto& r : rows) EXPECT_EQ(isWaitForChild(r.wchan), r.waits) << r.wchan;
}

// ---- Real processes on a real line ----

// A process the test starts: it runs `body`, then tells it is ready and waits to be killed.
class Child {
 public:
  // `closeFirst` is a descriptor the child must not hold (the test's side of the line).
  Child(const std::function<void()>& body, int closeFirst) {
    int ready[2];
    if (::pipe(ready) != 0) throw std::runtime_error("pipe");
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      if (closeFirst >= 0) ::close(closeFirst);
      body();
      const char c = 'r';
      [[maybe_unused]] auto n = ::write(ready[1], &c, 1);
      for (;;) ::pause();
    }
    ::close(ready[1]);
    char c = 0;
    [[maybe_unused]] auto n = ::read(ready[0], &c, 1);
    ::close(ready[0]);
  }
  ~Child() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }
  // Stops it and waits until /proc shows it stopped.
  void stop() const {
    ::kill(pid_, SIGSTOP);
    ::waitpid(pid_, nullptr, WUNTRACED);
  }

 private:
  pid_t pid_ = -1;
};

// The id of a process that has ended and been reaped.
pid_t deadPid() {
  const pid_t p = ::fork();
  if (p == 0) ::_exit(0);
  ::waitpid(p, nullptr, 0);
  return p;
}

// In a child process: whether an flock on the device can be had now.
bool flockFree(const std::string& device) {
  const pid_t p = ::fork();
  if (p == 0) {
    const int fd = ::open(device.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
    ::_exit(fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 0 : 1);
  }
  int status = 0;
  ::waitpid(p, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A pseudo-terminal as the serial line, the test holding only its master side, and a lock
// folder of the test's own.
class LineHoldersFixture : public ::testing::Test {
 protected:
  LineHoldersFixture() {
    int slave = -1;
    if (::openpty(&master_, &slave, nullptr, nullptr, nullptr) != 0)
      throw std::runtime_error("pty");
    device_ = ::ttyname(slave);
    ::close(slave);
  }
  ~LineHoldersFixture() override { ::close(master_); }

  // A child that opens the line (and takes an flock on it when asked) and holds it.
  std::unique_ptr<Child> holder(bool flock = false, const char* name = nullptr) const {
    return std::make_unique<Child>(
        [&] {
          if (name) ::prctl(PR_SET_NAME, name);
          const int fd = ::open(device_.c_str(), O_RDWR | O_NOCTTY);
          if (flock) ::flock(fd, LOCK_EX);
        },
        master_);
  }
  // A child that only exists, named as asked.
  std::unique_ptr<Child> process(const char* name) const {
    return std::make_unique<Child>([&] { ::prctl(PR_SET_NAME, name); }, master_);
  }
  std::string lockPath() const { return locks_.path() + "/LCK.." + uucpLockName(device_); }
  void writeLock(const std::string& bytes) const {
    std::ofstream(lockPath(), std::ios::binary) << bytes;
  }
  void writeLock(pid_t pid) const {
    char text[16];
    std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(pid));
    writeLock(std::string(text));
  }
  std::string readLock() const {
    std::ifstream in(lockPath(), std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  bool lockExists() const { return ::access(lockPath().c_str(), F_OK) == 0; }

  int master_ = -1;
  std::string device_;
  TempDir locks_;
  ScopedEnv lockDir_{"RELAYMATE_LOCK_DIR", locks_.path()};
};

TEST_F(LineHoldersFixture, AFreeLineHasNoHolder) {
  EXPECT_FALSE(findLineHolder(device_));
  EXPECT_FALSE(findLineHolder("/nonexistent/ttyS9"));
  EXPECT_FALSE(findLineHolder(locks_.path()));  // not a device
  EXPECT_TRUE(flockFree(device_)) << "the check leaves no lock behind";
}

TEST_F(LineHoldersFixture, ALockFileOfALiveProgramNamesItInEitherForm) {
  const auto minicom = process("minicom");
  const std::int32_t binary = minicom->pid();
  for (const std::string& form :
       {std::string(), std::string(reinterpret_cast<const char*>(&binary), 4)}) {
    if (form.empty()) {
      writeLock(minicom->pid());
    } else {
      writeLock(form);
    }
    const auto h = findLineHolder(device_);
    ASSERT_TRUE(h);
    EXPECT_EQ(h->pid, minicom->pid());
    EXPECT_EQ(h->program, "minicom");
    EXPECT_EQ(h->how, LineHolder::How::lockFile);
    EXPECT_EQ(h->lockFile, lockPath());
    EXPECT_EQ(describeLineHolder(device_, *h), device_ + " is in use by minicom (pid " +
                                                   std::to_string(minicom->pid()) + ", lock file " +
                                                   lockPath() + ")");
  }
}

TEST_F(LineHoldersFixture, AStaleLockOrOneOfAStoppedProgramIsNoHolder) {
  writeLock(deadPid());
  EXPECT_FALSE(findLineHolder(device_));
  writeLock("garbage\n");
  EXPECT_FALSE(findLineHolder(device_));
  // minicom after Ctrl-A J: stopped, its lock file and the line still open.
  const auto minicom = holder(false, "minicom");
  writeLock(minicom->pid());
  ASSERT_TRUE(findLineHolder(device_));
  minicom->stop();
  EXPECT_FALSE(findLineHolder(device_));
}

TEST_F(LineHoldersFixture, AProgramWithTheLineOpenOrAnFlockOnIt) {
  for (const bool flock : {false, true}) {
    const auto tio = holder(flock, "tio");
    const auto h = findLineHolder(device_);
    ASSERT_TRUE(h) << flock;
    EXPECT_EQ(h->pid, tio->pid());
    EXPECT_EQ(h->program, "tio");
    EXPECT_EQ(h->how, flock ? LineHolder::How::flock : LineHolder::How::openDevice);
    const std::string pid = std::to_string(tio->pid());
    EXPECT_EQ(
        describeLineHolder(device_, *h),
        device_ + (flock ? " is locked by tio (pid " : " is in use by tio (pid ") + pid + ")");
    HolderRules ours;
    ours.ours = {tio->pid()};
    EXPECT_FALSE(findLineHolder(device_, ours)) << "one of the caller's own";
  }
}

// Takes a lock on `path` through a descriptor opened with `flags`: an flock (LOCK_EX or
// LOCK_SH) when `flockHow` is not 0, else a POSIX lock of `type` on `length` bytes from
// `start` (0: to the end).
int lockLine(const std::string& path, int flags, int flockHow, short type = F_WRLCK,
             off_t start = 0, off_t length = 0) {
  const int fd = ::open(path.c_str(), flags | O_NOCTTY);
  if (fd < 0) return -1;
  if (flockHow != 0) return ::flock(fd, flockHow | LOCK_NB) == 0 ? fd : -1;
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = start;
  fl.l_len = length;
  return ::fcntl(fd, F_SETLK, &fl) == 0 ? fd : -1;
}

TEST_F(LineHoldersFixture, EveryKindOfLockNamesItsTaker) {
  TempDir links;
  const std::string link = links.path() + "/modem";
  ASSERT_EQ(::symlink(device_.c_str(), link.c_str()), 0);
  const struct {
    const char* what;
    std::function<int()> take;  // in the taker: the lock's descriptor, -1 when it failed
    bool checkLink;             // the line is looked at through the link
  } rows[] = {
      {"flock, exclusive", [&] { return lockLine(device_, O_RDWR, LOCK_EX); }, false},
      {"flock, shared, read-only", [&] { return lockLine(device_, O_RDONLY, LOCK_SH); }, false},
      {"POSIX write lock", [&] { return lockLine(device_, O_RDWR, 0); }, false},
      {"POSIX read lock, read-only", [&] { return lockLine(device_, O_RDONLY, 0, F_RDLCK); },
       false},
      {"POSIX lock of one byte far in",
       [&] { return lockLine(device_, O_RDWR, 0, F_WRLCK, 4096, 1); }, false},
      {"flock through a link", [&] { return lockLine(link, O_RDWR, LOCK_EX); }, false},
      {"POSIX lock, looked at through a link", [&] { return lockLine(device_, O_RDWR, 0); }, true},
      {"flock whose descriptor only the taker's child keeps",
       [&] {
         const int fd = lockLine(device_, O_RDWR, LOCK_EX);
         const pid_t self = ::getpid();
         if (::fork() == 0) {
           ::prctl(PR_SET_PDEATHSIG, SIGKILL);  // ends with the taker
           if (::getppid() != self) ::_exit(0);
           for (;;) ::pause();
         }
         ::close(fd);
         return fd;
       },
       false},
  };
  for (const auto& r : rows) {
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    const Child taker(
        [&] {
          ::close(pipeFds[0]);
          const int fd = r.take();
          [[maybe_unused]] auto n = ::write(pipeFds[1], &fd, sizeof fd);
        },
        master_);
    ::close(pipeFds[1]);
    int fd = -1;
    ASSERT_EQ(::read(pipeFds[0], &fd, sizeof fd), static_cast<ssize_t>(sizeof fd)) << r.what;
    ::close(pipeFds[0]);
    ASSERT_GE(fd, 0) << r.what << ": the lock could not be taken";
    const auto h = findLineHolder(r.checkLink ? link : device_);
    ASSERT_TRUE(h) << r.what;
    EXPECT_EQ(h->pid, taker.pid()) << r.what;
    EXPECT_EQ(h->how, LineHolder::How::flock) << r.what;
  }
}

TEST_F(LineHoldersFixture, ALockOfThisProcessIsNoHolderAndStaysHeld) {
  const int fd = lockLine(device_, O_RDONLY, LOCK_EX);
  ASSERT_GE(fd, 0);
  EXPECT_FALSE(findLineHolder(device_));
  EXPECT_FALSE(flockFree(device_)) << "the check leaves the lock held";
  ::close(fd);
  EXPECT_TRUE(flockFree(device_));
}

TEST_F(LineHoldersFixture, TheFarEndOfAPtyPairIsNoHolder) {
  // As socat makes a pair: one process holds the master and the slave of each pty.
  int pipeFds[2];
  ASSERT_EQ(::pipe(pipeFds), 0);
  const Child socat(
      [&] {
        int m = -1;
        int s = -1;
        ::openpty(&m, &s, nullptr, nullptr, nullptr);
        char name[64] = {};
        ::ttyname_r(s, name, sizeof name);
        [[maybe_unused]] auto n = ::write(pipeFds[1], name, sizeof name);
      },
      master_);
  char name[64] = {};
  ASSERT_EQ(::read(pipeFds[0], name, sizeof name), static_cast<ssize_t>(sizeof name));
  ::close(pipeFds[0]);
  ::close(pipeFds[1]);
  EXPECT_FALSE(findLineHolder(name));
  // Another process that opens that slave is a holder all the same.
  const Child reader([&] { ::open(name, O_RDWR | O_NOCTTY); }, master_);
  const auto h = findLineHolder(name);
  ASSERT_TRUE(h);
  EXPECT_EQ(h->pid, reader.pid());
}

// Runs `body` in a child process, which (or a child of which) writes one process id to the
// descriptor it is given; that id, -1 when none came.
pid_t answerFromChild(const std::function<void(int answerFd)>& body) {
  int answer[2];
  if (::pipe(answer) != 0) return -1;
  const pid_t p = ::fork();
  if (p == 0) {
    ::close(answer[0]);
    body(answer[1]);
    ::_exit(0);
  }
  ::close(answer[1]);
  pid_t id = -1;
  if (::read(answer[0], &id, sizeof id) != static_cast<ssize_t>(sizeof id)) id = -1;
  ::close(answer[0]);
  ::waitpid(p, nullptr, 0);
  return id;
}

void writeAnswer(int fd, pid_t id) { [[maybe_unused]] auto n = ::write(fd, &id, sizeof id); }

// How an ancestor that has the line open behaves while its grandchild looks.
enum class Ancestor { waits, reads };

// Runs findLineHolder in a grandchild of the test, whose parent holds the line (with an flock
// on it when `flock`) and either waits for it (as a terminal program waits for its protocol
// program) or polls (as it reads the line); the grandchild's answer: 0 for none, -2 for that
// parent, another holder's id.
pid_t holderSeenBelowAnAncestor(const std::string& device, Ancestor how, bool handedOn, int master,
                                bool flock = false) {
  return answerFromChild([&](int answer) {
    ::close(master);
    const int line = ::open(device.c_str(), O_RDWR | O_NOCTTY);
    int go[2];
    if (line < 0 || (flock && ::flock(line, LOCK_EX | LOCK_NB) != 0) || ::pipe(go) != 0) ::_exit(1);
    const pid_t child = ::fork();
    if (child == 0) {
      ::close(go[1]);
      char c = 0;
      // Waits until the parent is where it is to be.
      [[maybe_unused]] auto r = ::read(go[0], &c, 1);
      for (int i = 0; i < 500; ++i) {
        const auto st = readProcessStat(::getppid());
        const bool settled =
            how == Ancestor::waits ? waitsForChild(::getppid()) : st && st->state == 'S';
        if (settled) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
      HolderRules rules;
      rules.lineHandedOn = handedOn;
      const auto h = findLineHolder(device, rules);
      writeAnswer(answer, !h ? 0 : h->pid == ::getppid() ? -2 : h->pid);
      ::_exit(0);
    }
    ::close(go[0]);
    ::close(go[1]);  // the child may look now
    if (how == Ancestor::waits) {
      ::waitpid(child, nullptr, 0);
    } else {
      pollfd p{answer, 0, 0};  // sleeps in poll until the child has answered and gone
      while (::waitpid(child, nullptr, WNOHANG) == 0) ::poll(&p, 1, 5);
    }
  });
}

TEST_F(LineHoldersFixture, AnAncestorThatWaitsForUsOrHandedTheLineOnIsNoHolder) {
  for (const bool flock : {false, true}) {
    EXPECT_EQ(holderSeenBelowAnAncestor(device_, Ancestor::waits, false, master_, flock), 0)
        << flock;
    EXPECT_EQ(holderSeenBelowAnAncestor(device_, Ancestor::reads, false, master_, flock), -2)
        << "an ancestor reading the line holds it " << flock;
    EXPECT_EQ(holderSeenBelowAnAncestor(device_, Ancestor::reads, true, master_, flock), 0)
        << "as GNU screen's exec: the line was handed on " << flock;
  }
}

// ---- Taking the line for a transfer ----

// In a child process: the holder LineLock::take reports there, 0 when it took the line.
pid_t heldByForAnother(const std::string& device) {
  return answerFromChild([&](int answer) {
    pid_t by = -1;
    {
      const LineLock lock = LineLock::take(device);
      by = lock.taken() ? 0 : (lock.heldBy() ? lock.heldBy()->pid : -1);
    }
    writeAnswer(answer, by);
  });
}

TEST_F(LineHoldersFixture, TakingTheLineMakesTheLockFileAndTheFlockAndGivesThemUp) {
  char mine[16];
  std::snprintf(mine, sizeof mine, "%10d\n", static_cast<int>(::getpid()));
  {
    LineLock lock = LineLock::take(device_);
    ASSERT_TRUE(lock.taken());
    EXPECT_EQ(lock.lockFile(), lockPath());
    EXPECT_EQ(lock.note(), "");
    EXPECT_EQ(readLock(), mine);
    struct stat st {};
    ASSERT_EQ(::stat(lockPath().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    EXPECT_FALSE(flockFree(device_));
    EXPECT_EQ(heldByForAnother(device_), ::getpid());

    LineLock moved = std::move(lock);
    EXPECT_TRUE(lockExists()) << "a move keeps the lock";
    moved.release();
    EXPECT_FALSE(lockExists());
    EXPECT_TRUE(flockFree(device_));
    moved.release();  // once is enough
  }
  {
    const LineLock lock = LineLock::take(device_);
    ASSERT_TRUE(lock.taken());
  }
  EXPECT_FALSE(lockExists()) << "the end of its holder gives the lock up";
  EXPECT_TRUE(flockFree(device_));
  EXPECT_EQ(heldByForAnother(device_), 0);
  EXPECT_FALSE(lockExists());
}

TEST_F(LineHoldersFixture, AStaleLockIsReplacedALiveOneIsNot) {
  writeLock(deadPid());
  {
    const LineLock lock = LineLock::take(device_);
    ASSERT_TRUE(lock.taken());
    EXPECT_EQ(parseLockPid(readLock()), ::getpid());
  }
  const auto cu = process("cu");
  writeLock(cu->pid());
  const LineLock lock = LineLock::take(device_);
  EXPECT_FALSE(lock.taken());
  ASSERT_TRUE(lock.heldBy());
  EXPECT_EQ(lock.heldBy()->pid, cu->pid());
  EXPECT_EQ(lock.heldBy()->program, "cu");
  EXPECT_EQ(parseLockPid(readLock()), cu->pid()) << "the live lock is left alone";
  EXPECT_TRUE(flockFree(device_));
}

TEST_F(LineHoldersFixture, ALockOfAStoppedProgramStaysItsOwn) {
  const auto minicom = process("minicom");
  writeLock(minicom->pid());
  minicom->stop();
  {
    const LineLock lock = LineLock::take(device_);
    ASSERT_TRUE(lock.taken());
    EXPECT_EQ(lock.lockFile(), "") << "minicom's lock is not replaced";
    EXPECT_FALSE(flockFree(device_)) << "the flock guards the transfer";
  }
  EXPECT_EQ(parseLockPid(readLock()), minicom->pid()) << "nor removed";
}

TEST_F(LineHoldersFixture, ALineAnotherProgramHasOpenIsNotTaken) {
  const auto reader = holder();
  const LineLock lock = LineLock::take(device_);
  EXPECT_FALSE(lock.taken());
  ASSERT_TRUE(lock.heldBy());
  EXPECT_EQ(lock.heldBy()->pid, reader->pid());
  EXPECT_FALSE(lockExists());
}

TEST_F(LineHoldersFixture, ALockThatIsNoLongerOursIsLeftAtTheEnd) {
  LineLock lock = LineLock::take(device_);
  ASSERT_TRUE(lock.taken());
  const auto other = process("other");
  writeLock(other->pid());  // replaced behind our back
  lock.release();
  EXPECT_EQ(parseLockPid(readLock()), other->pid());
}

TEST_F(LineHoldersFixture, WithoutAWritableLockFolderTheFlockAloneGuards) {
  ScopedEnv nowhere("RELAYMATE_LOCK_DIR", locks_.path() + "/missing");
  const LineLock lock = LineLock::take(device_);
  ASSERT_TRUE(lock.taken());
  EXPECT_EQ(lock.lockFile(), "");
  EXPECT_NE(lock.note().find("no lock file in " + locks_.path() + "/missing"), std::string::npos)
      << lock.note();
  EXPECT_FALSE(flockFree(device_));
}

TEST_F(LineHoldersFixture, APathThatIsNoDeviceTakesNothing) {
  const LineLock lock = LineLock::take(locks_.path());
  EXPECT_TRUE(lock.taken());
  EXPECT_EQ(lock.lockFile(), "");
  EXPECT_FALSE(lockExists());
}

}  // namespace
}  // namespace rm
