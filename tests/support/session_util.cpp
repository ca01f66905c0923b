// SPDX-License-Identifier: MIT
#include "support/session.h"

#include <sys/stat.h>

#include "host/base/errors.h"
#include "relaymate.h"

namespace rm::test {

// Builds the simulated machine a test session runs on and turns the way the program ends into a
// SessionEnd. The constructor lays out folders, param.dat and drivers before the program is run,
// and runSession catches the exceptions that end it.
std::string paramDat(const std::vector<std::string>& lines) {
  std::string s;
  for (const auto& l : lines) s += l + "\r\n";
  return s;
}

SessionEnd runSession(Program& program) {
  SessionEnd end;
  // If runRelaymate simply returns, end keeps its defaults, with no exit code and no message.
  try {
    runRelaymate(program);
  } catch (const ProgramExit& e) {
    end.exitCode = e.code;
  } catch (const FatalError& e) {
    end.fatal = e.what();
  } catch (const SimStall&) {
    end.stalled = true;
  } catch (const Terminated& t) {
    end.terminatedBy = t.signal;
  }
  return end;
}

std::vector<std::string> Session::defaultParam() {
  return {"2", "C:\\RM", "C:\\DL", "YES", "C:\\UP", "C:\\DZ", "YES", "C:\\WORK"};
}

Session::Session(const std::vector<std::string>& param) {
  host.stallLimit = 50;
  host.makeDir("RM");
  host.makeDir("DL");
  host.makeDir("UP");
  host.makeDir("DZ");
  host.makeDir("WORK");
  host.writeFile("RM/param.dat", paramDat(param));
  for (const auto& name : kDriverNames) {
    // The file has to exist before chmod can give it its execute permission.
    host.writeFile("BIN/" + name, "#!/bin/sh\n");
    ::chmod((host.root() + "/BIN/" + name).c_str(), 0755);
  }
  host.searchPath = {host.root() + "/BIN"};
  host.startIn("C:\\RM");
}

}  // namespace rm::test
