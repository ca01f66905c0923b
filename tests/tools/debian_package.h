// SPDX-License-Identifier: MIT
// The Debian package built from this build tree, built once for all the tests of the package
// and unpacked, and a way to run the Debian tools that look at it.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

namespace rm::tools {

namespace fs = std::filesystem;

struct Ran {
  int status = -1;     // wait status
  std::string output;  // standard output and error together
  int exitCode() const { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }
};

// Runs a program (no shell) in `cwd` with standard input from /dev/null; what it wrote.
inline Ran run(const std::vector<std::string>& argv, const std::string& cwd = "") {
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(pipeFds[1], 1);
    ::dup2(pipeFds[1], 2);
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
    const int null = ::open("/dev/null", O_RDONLY);
    if (null >= 0) ::dup2(null, 0);
    if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) ::_exit(126);
    std::vector<char*> cargv;
    for (const auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
    cargv.push_back(nullptr);
    ::execvp(cargv[0], cargv.data());
    ::_exit(127);
  }
  ::close(pipeFds[1]);
  Ran ran;
  char buffer[4096];
  for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) != 0;) {
    if (n > 0)
      ran.output.append(buffer, static_cast<std::size_t>(n));
    else if (errno != EINTR)
      break;
  }
  ::close(pipeFds[0]);
  ::waitpid(pid, &ran.status, 0);
  return ran;
}

class DebianPackage : public testing::Test {
 protected:
  // Builds the package once into a fresh folder and unpacks it into root/ there.
  static void SetUpTestSuite() {
    std::string tmpl = (fs::temp_directory_path() / "relaymate-deb-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    const Ran built = run({"cpack", "-G", "DEB", "-B", dir_.string()}, RELAYMATE_BUILD_DIR);
    ASSERT_EQ(built.exitCode(), 0) << built.output;
    for (const auto& entry : fs::directory_iterator(dir_)) {
      if (entry.path().extension() == ".deb") deb_ = entry.path();
    }
    ASSERT_FALSE(deb_.empty()) << built.output;
    const Ran unpacked = run({"dpkg", "-x", deb_.string(), (dir_ / "root").string()});
    ASSERT_EQ(unpacked.exitCode(), 0) << unpacked.output;
  }
  static void TearDownTestSuite() {
    std::error_code ec;
    if (!dir_.empty()) fs::remove_all(dir_, ec);
  }
  void SetUp() override {
    if (deb_.empty()) GTEST_SKIP() << "the package was not built";
  }
  static fs::path root() { return dir_ / "root"; }
  static std::string field(const std::string& name) {
    return run({"dpkg-deb", "-f", deb_.string(), name}).output;
  }

  static inline fs::path dir_;
  static inline fs::path deb_;
};

}  // namespace rm::tools
