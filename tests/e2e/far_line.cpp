// SPDX-License-Identifier: MIT
#include "e2e/far_line.h"

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "e2e/child_process.h"

namespace rm::e2e {

namespace fs = std::filesystem;

// Links two pseudo-terminals through socat, com2 for the session and far for the peer, then runs
// the chosen program on the far end under line_peer. If either tool is not found, nothing is
// spawned.
FarLine::FarLine(const RelaymateHome& home, std::initializer_list<const char*> names,
                 const std::vector<std::string>& args, const std::string& farDir)
    : home_(home) {
  const std::string socat = findTool({"socat"});
  const std::string program = findTool(names);
  if (socat.empty() || program.empty()) return;
  line_ = home.hostPath("com2");
  const std::string far = home.hostPath("far");
  socat_ = spawnChild({socat, "pty,raw,echo=0,link=" + line_, "pty,raw,echo=0,link=" + far}, "/",
                      {}, "/dev/null", home.hostPath("socat.log"), ErrorLog::truncate);
  // The links appear some time after socat starts, so poll for both, up to 500 × 10 ms or about 5
  // seconds, before handing far to the peer.
  for (int i = 0; i < 500 && !(fs::exists(line_) && fs::exists(far)); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::vector<std::string> argv{std::string(RELAYMATE_BUILD_DIR) + "/tools/line_peer", "run", far,
                                program};
  argv.insert(argv.end(), args.begin(), args.end());
  fs::create_directories(home.hostPath(farDir));
  far_ = spawnChild(argv, home.hostPath(farDir), {}, "/dev/null", home.hostPath("far.log"),
                    ErrorLog::truncate);
}

FarLine::~FarLine() {
  // The far program is stopped before socat, so its line outlasts it. Skipping p <= 0 matters
  // because kill() would treat such values as process groups.
  for (pid_t p : {far_, socat_}) {
    if (p <= 0) continue;
    ::kill(p, SIGTERM);
    waitChild(p, 5000);
  }
}

VtermSession::Options FarLine::session(int rows) const {
  fs::create_directories(home_.hostPath("LOCKS"));
  auto o = home_.session(
      {{"RELAYMATE_COM2", line_},
       {"RELAYMATE_PATH", std::string(RELAYMATE_BUILD_DIR) + "/lib/relaymate/drivers"},
       {"RELAYMATE_LOCK_DIR", home_.hostPath("LOCKS")}});
  o.rows = rows;
  return o;
}

bool FarLine::farEnds(VtermSession& s, int timeoutMs) {
  if (far_ <= 0) return false;
  const pid_t far = far_;
  // With WNOHANG, waitpid returns 0 while the child runs and its pid once reaped.
  const bool ended = s.waitFor(
      [far](const VtermSession&) { return ::waitpid(far, nullptr, WNOHANG) == far; }, timeoutMs);
  // A reaped pid can be reused, so -1 keeps the destructor from signalling it.
  if (ended) far_ = -1;
  return ended;
}

}  // namespace rm::e2e
