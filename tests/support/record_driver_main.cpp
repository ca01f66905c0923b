// SPDX-License-Identifier: MIT
// A stand-in driver program for the tests: it records what it was started with and ends.
//
// It appends one record to the file named by RECORD_FILE (default "record.txt" in its working
// directory) and exits with the code in RECORD_EXIT_CODE (default 0); with RECORD_WAIT set it
// waits instead until a signal ends it (its dispositions are left as it found them). A record is a
// run of lines, fields separated by tabs, with "\\", tab, CR and LF inside a field written as
// "\\\\",
// "\\t", "\\r" and "\\n":
//
//   argv    <word> <word> ...       every argument, argv[0] included
//   cmdline <text>                  the CMDLINE environment variable exactly ("nocmdline" if unset)
//   cwd     <directory>             the working directory
//   sigint  default|other           the SIGINT disposition
//   sigquit default|other           the SIGQUIT disposition
//   mask    empty|<numbers>         the blocked signals
//   pid     <number>                its process id
//   fg      yes|no                  whether its process group has the terminal on its input
//   stdio   <in> <out> <err>        where its standard input, output and error lead
//   lineenv <value>|unset           the RELAYMATE_LINE environment variable
//   list    <name> <hex>|unreadable for each argument "@name": the bytes of that list file,
//                                   named relative to the working directory or absolute;
//                                   a DOS path (with "\" or ":") is unreadable, as it is here
//   end
//
// The record is written with one write call, so a reader sees it whole or not at all.

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// A field with the separators of the format escaped.
std::string escapeField(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\n':
        out += "\\n";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// The whole content of a file, or false when it cannot be read.
bool readWholeFile(const std::string& path, std::string& bytes) {
  const int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) return false;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) bytes.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  return n == 0;
}

// True when two names are equal ignoring ASCII letter case.
bool sameNameIgnoringCase(const std::string& a, const char* b) {
  std::size_t i = 0;
  for (; i < a.size() && b[i]; ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return i == a.size() && !b[i];
}

// Reads a list file as a driver on a case-insensitive disk would: a bare name in the working
// directory matches whatever letter case the file has there.
bool readListFile(const std::string& name, std::string& bytes) {
  if (name.empty() || name.find('\\') != std::string::npos || name.find(':') != std::string::npos)
    return false;
  if (readWholeFile(name, bytes)) return true;
  if (name.find('/') != std::string::npos) return false;
  DIR* d = ::opendir(".");
  if (!d) return false;
  bool ok = false;
  while (const dirent* e = ::readdir(d)) {
    if (sameNameIgnoringCase(name, e->d_name)) {
      ok = readWholeFile(e->d_name, bytes);
      break;
    }
  }
  ::closedir(d);
  return ok;
}

// Bytes as two lower-case hex digits each.
std::string hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// "default" when the signal has its default disposition.
std::string disposition(int sig) {
  struct sigaction sa {};
  ::sigaction(sig, nullptr, &sa);
  return sa.sa_handler == SIG_DFL ? "default" : "other";
}

// "empty", or the numbers of the blocked signals separated by blanks.
std::string blockedSignals() {
  sigset_t set;
  sigemptyset(&set);
  ::sigprocmask(SIG_BLOCK, nullptr, &set);
  std::string out;
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sigismember(&set, sig) == 1) out += (out.empty() ? "" : " ") + std::to_string(sig);
  }
  return out.empty() ? "empty" : out;
}

// Where an open descriptor leads ("closed" when it is not open).
std::string descriptorTarget(int fd) {
  char target[4096];
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
  return n > 0 ? std::string(target, static_cast<std::size_t>(n)) : "closed";
}

}  // namespace

int main(int argc, char** argv) {
  std::string record = "argv";
  for (int i = 0; i < argc; ++i) record += "\t" + escapeField(argv[i]);
  record += "\n";
  const char* cmdline = std::getenv("CMDLINE");
  record += cmdline ? "cmdline\t" + escapeField(cmdline) + "\n" : "nocmdline\n";
  char cwd[4096];
  record += "cwd\t" + escapeField(::getcwd(cwd, sizeof cwd) ? cwd : "?") + "\n";
  record += "sigint\t" + disposition(SIGINT) + "\n";
  record += "sigquit\t" + disposition(SIGQUIT) + "\n";
  record += "mask\t" + blockedSignals() + "\n";
  record += "pid\t" + std::to_string(::getpid()) + "\n";
  record += std::string("fg\t") + (::tcgetpgrp(0) == ::getpgrp() ? "yes" : "no") + "\n";
  record += "stdio";
  for (int fd = 0; fd <= 2; ++fd) record += "\t" + escapeField(descriptorTarget(fd));
  record += "\n";
  const char* line = std::getenv("RELAYMATE_LINE");
  record += "lineenv\t" + escapeField(line ? line : "unset") + "\n";
  for (int i = 1; i < argc; ++i) {
    if (argv[i][0] != '@') continue;
    const std::string name = argv[i] + 1;
    std::string bytes;
    const bool ok = readListFile(name, bytes);
    record += "list\t" + escapeField(name) + "\t" + (ok ? hex(bytes) : "unreadable") + "\n";
  }
  record += "end\n";

  const char* file = std::getenv("RECORD_FILE");
  const int fd = ::open(file && *file ? file : "record.txt", O_WRONLY | O_CREAT | O_APPEND, 0644);
  if (fd < 0) {
    std::perror("record_driver");
    return 126;
  }
  const bool written =
      ::write(fd, record.data(), record.size()) == static_cast<ssize_t>(record.size());
  ::close(fd);
  if (!written) return 126;
  if (std::getenv("RECORD_WAIT")) {
    for (;;) ::pause();
  }
  const char* code = std::getenv("RECORD_EXIT_CODE");
  return code ? std::atoi(code) : 0;
}
