// SPDX-License-Identifier: MIT
// Builds the terminal host and runs the program on it.

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <string>

#include "host/base/cp437.h"
#include "host/base/errors.h"
#include "host/start_folder.h"
#include "host/terminal/terminal_host.h"
#include "menus/program_end.h"
#include "relaymate.h"
#include "state/program.h"
#include "usage.h"

namespace {

// readlink adds no terminating zero, so the string is built from the returned length; when the
// link cannot be read, argv0 serves instead.
std::string selfExecutable(const char* argv0) {
  char buf[4096];
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n > 0) return std::string(buf, static_cast<std::size_t>(n));
  return argv0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
    std::fputs(rm::kUsage, stdout);
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("relaymate %s\n", RELAYMATE_VERSION);
    return 0;
  }
  // Arguments are joined with single blanks and their boundaries are lost: "a" and "b c" become "a
  // b c".
  std::string tail;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) tail += ' ';
    tail += argv[i];
  }

  // Before the host reads the working directory: it is where param.dat is read.
  const std::string homeError = rm::enterHomeFolder();
  // A failure here leaves no host to show a message on, so it goes to stderr with status 2. A home
  // folder error waits until the host exists and is then thrown below.
  std::unique_ptr<rm::TerminalHost> host;
  try {
    host = std::make_unique<rm::TerminalHost>(tail, selfExecutable(argv[0]));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "relaymate: %s\n", e.what());
    return 2;
  }

  int status = 0;
  int endSignal = 0;
  rm::Program program(*host);
  try {
    // The outer try also covers the inner handlers, so a Terminated thrown while showFatalError
    // runs is still caught and its signal kept.
    try {
      if (!homeError.empty()) throw rm::FatalError(rm::cp437::fromUtf8Text(homeError));
      rm::runRelaymate(program);
    } catch (const rm::ProgramExit& end) {
      status = end.code;
    } catch (const rm::FatalError& e) {
      rm::showFatalError(*host, e.what());
      status = 1;
    } catch (const std::exception& e) {
      rm::showFatalError(*host, e.what());
      status = 1;
    }
  } catch (const rm::Terminated& end) {
    endSignal = end.signal;
  }
  // The signal is acted on only after both try blocks have been left; zero means none arrived.
  if (endSignal != 0) host->dieBy(endSignal);
  host->release();
  return status;
}
