#include "host/command_interpreter.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

extern char** environ;

namespace rm {

namespace {

namespace fs = std::filesystem;

// The forms DOS tries for a command word without extension, in DOS's own order.
constexpr std::array<std::string_view, 3> kProgramExtensions = {
    ".COM",  // a memory image
    ".EXE",  // a relocatable program
    ".BAT",  // a batch file
};

// The message the interpreter gives for a program it cannot find or start.
constexpr std::string_view kBadCommand = "Bad command or file name";

// True for the characters that separate the words of a command line.
bool isBlank(char c) { return c == ' ' || c == '\t'; }

// True for the characters that end a DOS directory part.
bool isDirectorySeparator(char c) { return c == '\\' || c == '/' || c == ':'; }

// Compares two names ignoring ASCII letter case.
bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto ca = static_cast<unsigned char>(a[i]);
    const auto cb = static_cast<unsigned char>(b[i]);
    const auto la = (ca >= 'A' && ca <= 'Z') ? ca + 32 : ca;
    const auto lb = (cb >= 'A' && cb <= 'Z') ? cb + 32 : cb;
    if (la != lb) return false;
  }
  return true;
}

// True when the word already ends in one of the program extensions.
bool hasProgramExtension(std::string_view name) {
  return std::any_of(kProgramExtensions.begin(), kProgramExtensions.end(), [&](auto ext) {
    return name.size() > ext.size() && equalsIgnoringCase(name.substr(name.size() - ext.size()), ext);
  });
}

// True when the host path names a regular file this process may execute.
bool isExecutableFile(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  return ::access(path.c_str(), X_OK) == 0;
}

// The host path of the executable file in `dir` called `name`: the exact spelling first,
// then the first entry (in byte order) whose name matches ignoring case.
std::optional<std::string> findInDirectory(const std::string& dir, std::string_view name) {
  const std::string exact = dir + "/" + std::string(name);
  if (isExecutableFile(exact)) return exact;
  DIR* d = ::opendir(dir.c_str());
  if (!d) return std::nullopt;
  std::vector<std::string> matches;
  while (const dirent* e = ::readdir(d)) {
    if (equalsIgnoringCase(e->d_name, name)) matches.emplace_back(e->d_name);
  }
  ::closedir(d);
  std::sort(matches.begin(), matches.end());
  for (const auto& m : matches) {
    std::string path = dir + "/" + m;
    if (isExecutableFile(path)) return path;
  }
  return std::nullopt;
}

// The first of the DOS forms of `name` (NAME.COM, NAME.EXE, NAME.BAT) found in `dir`.
std::optional<std::string> findDosForms(const std::string& dir, std::string_view name) {
  if (hasProgramExtension(name)) return findInDirectory(dir, name);
  for (auto ext : kProgramExtensions) {
    if (auto found = findInDirectory(dir, std::string(name) + std::string(ext))) return found;
  }
  return std::nullopt;
}

// The name as it stands, then its DOS forms: how a directory the user named, or one on the
// search path, is searched.
std::optional<std::string> findBareOrDosForms(const std::string& dir, std::string_view name) {
  if (auto found = findInDirectory(dir, name)) return found;
  return findDosForms(dir, name);
}

// An absolute host path, so the program can be started after changing directory.
std::string absolutePath(const std::string& path) {
  std::error_code ec;
  auto abs = fs::absolute(path, ec);
  return ec ? path : abs.string();
}

// The DOS directory part of a word that has one: the separator is kept only where it is
// the whole part ("\") or ends a drive ("C:"), so "C:\RM\dsz" gives "C:\RM" and "C:\dsz"
// gives "C:\".
std::string_view directoryPart(std::string_view word, std::size_t lastSeparator) {
  if (word[lastSeparator] == ':') return word.substr(0, lastSeparator + 1);
  if (lastSeparator == 0 || word[lastSeparator - 1] == ':') return word.substr(0, lastSeparator + 1);
  return word.substr(0, lastSeparator);
}

// Ignores SIGINT and SIGQUIT for as long as it lives, then puts back what was there before.
class InterruptsIgnored {
 public:
  InterruptsIgnored() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGINT, &ignore, &savedInt_);
    ::sigaction(SIGQUIT, &ignore, &savedQuit_);
  }
  ~InterruptsIgnored() {
    ::sigaction(SIGINT, &savedInt_, nullptr);
    ::sigaction(SIGQUIT, &savedQuit_, nullptr);
  }
  InterruptsIgnored(const InterruptsIgnored&) = delete;
  InterruptsIgnored& operator=(const InterruptsIgnored&) = delete;

 private:
  struct sigaction savedInt_ {};
  struct sigaction savedQuit_ {};
};

// The caller's environment with CMDLINE replaced by the given command line.
std::vector<std::string> childEnvironment(const std::string& commandLine) {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    if (std::strncmp(*e, "CMDLINE=", 8) != 0) env.emplace_back(*e);
  }
  env.push_back("CMDLINE=" + commandLine);
  return env;
}

// Pointers to the strings, ended by a null pointer, as exec wants them.
std::vector<char*> execVector(std::vector<std::string>& strings) {
  std::vector<char*> v;
  v.reserve(strings.size() + 1);
  for (auto& s : strings) v.push_back(s.data());
  v.push_back(nullptr);
  return v;
}

// Writes the whole text to a descriptor; safe between fork and exec.
void writeAll(int fd, const char* text, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, text, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text += n;
    size -= static_cast<std::size_t>(n);
  }
}

// The child's side of a start: signals to their defaults, the working directory, the
// redirection, then the program. Never returns; only async-signal-safe calls are made.
[[noreturn]] void startChild(const SpawnOptions& options, char* const* argv, char* const* envp,
                             const char* failure, std::size_t failureSize) {
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sig == SIGKILL || sig == SIGSTOP) continue;
    ::sigaction(sig, &dfl, nullptr);  // signals the C library reserves refuse; that is fine
  }
  sigset_t empty;
  sigemptyset(&empty);
  ::sigprocmask(SIG_SETMASK, &empty, nullptr);

  if (options.redirectOutput) {
    const int out = ::open(options.redirectOutput->c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    const int in = ::open("/dev/null", O_RDONLY);
    if (out < 0 || in < 0) {
      writeAll(2, failure, failureSize);
      ::_exit(127);
    }
    ::dup2(out, 1);
    ::dup2(out, 2);
    ::dup2(in, 0);
    if (out > 2) ::close(out);
    if (in > 2) ::close(in);
  }
  if (::chdir(options.workingDirectory.c_str()) == 0) {
    ::execve(options.program.c_str(), argv, envp);
  }
  writeAll(2, failure, failureSize);
  ::_exit(127);
}

// The directories of a ":"-separated list, empty entries left out.
std::vector<std::string> splitSearchPath(std::string_view list) {
  std::vector<std::string> dirs;
  while (!list.empty()) {
    const auto colon = list.find(':');
    const auto dir = list.substr(0, colon);
    if (!dir.empty()) dirs.emplace_back(dir);
    if (colon == std::string_view::npos) break;
    list.remove_prefix(colon + 1);
  }
  return dirs;
}

}  // namespace

std::vector<std::string> splitCommandWords(std::string_view line) {
  std::vector<std::string> words;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && isBlank(line[i])) ++i;
    const std::size_t start = i;
    while (i < line.size() && !isBlank(line[i])) ++i;
    if (i > start) words.emplace_back(line.substr(start, i - start));
  }
  return words;
}

bool isClsCommand(std::string_view line) {
  std::size_t b = 0;
  std::size_t e = line.size();
  while (b < e && isBlank(line[b])) ++b;
  while (e > b && isBlank(line[e - 1])) --e;
  return equalsIgnoringCase(line.substr(b, e - b), "cls");
}

std::optional<std::string> findProgram(
    std::string_view word, const std::string& hostCwd, const std::vector<std::string>& searchPath,
    const std::function<std::optional<std::string>(std::string_view)>& resolveDir) {
  // A NUL would cut the name short in every system call.
  if (word.empty() || word.find('\0') != std::string_view::npos) return std::nullopt;
  std::optional<std::string> found;

  std::size_t sep = word.size();
  for (std::size_t i = 0; i < word.size(); ++i) {
    if (isDirectorySeparator(word[i])) sep = i;
  }
  if (sep != word.size()) {
    const std::string_view name = word.substr(sep + 1);
    if (name.empty() || !resolveDir) return std::nullopt;
    const auto dir = resolveDir(directoryPart(word, sep));
    if (!dir) return std::nullopt;
    found = findBareOrDosForms(*dir, name);
  } else {
    if (!hostCwd.empty()) found = findDosForms(hostCwd, word);
    for (std::size_t i = 0; !found && i < searchPath.size(); ++i) {
      if (!searchPath[i].empty()) found = findBareOrDosForms(searchPath[i], word);
    }
  }
  if (!found) return std::nullopt;
  return absolutePath(*found);
}

int spawnAndWait(const SpawnOptions& options) {
  std::vector<std::string> argStrings = options.args;
  if (argStrings.empty()) argStrings.push_back(options.program);
  std::vector<std::string> envStrings = childEnvironment(options.commandLine);
  const auto argv = execVector(argStrings);
  const auto envp = execVector(envStrings);
  const std::string failure = std::string(kBadCommand) + "\r\n";

  // Ignored before the fork, so an interrupt typed at any moment of the run reaches only the
  // program; the child sets every disposition back to default.
  InterruptsIgnored ignored;
  const pid_t pid = ::fork();
  if (pid < 0) return -1;
  if (pid == 0) startChild(options, argv.data(), envp.data(), failure.data(), failure.size());

  // A driver stopped from the terminal (Ctrl+Z) stops the interpreter with it, as a shell's
  // job would be stopped whole; both go on when the job is continued.
  int status = 0;
  for (;;) {
    if (::waitpid(pid, &status, WUNTRACED) < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (!WIFSTOPPED(status)) return status;
    ::raise(SIGSTOP);
    ::kill(pid, SIGCONT);
  }
}

std::vector<std::string> defaultSearchPath(const std::string& selfExe) {
  std::vector<std::string> path;
  if (const char* env = std::getenv("RELAYMATE_PATH")) return splitSearchPath(env);
  if (selfExe.empty()) return path;
  std::string exe = selfExe;
  if (char* real = ::realpath(selfExe.c_str(), nullptr)) {
    exe = real;
    std::free(real);
  }
  const fs::path binDir = fs::path(absolutePath(exe)).parent_path();
  // The build tree keeps the drivers beside the executable, an installation one level up.
  for (const fs::path& dir : {binDir / RELAYMATE_DRIVER_DIR, binDir.parent_path() / RELAYMATE_DRIVER_DIR}) {
    std::error_code ec;
    if (fs::is_directory(dir, ec)) path.push_back(dir.lexically_normal().string());
  }
  return path;
}

}  // namespace rm
