// SPDX-License-Identifier: MIT
#include "startup/startup.h"

#include <algorithm>
#include <cctype>

#include "host/base/errors.h"
#include "screen/display_detection.h"
#include "startup/config_reader.h"
#include "startup/port_speed.h"
#include "state/program.h"

namespace rm {

namespace {

// Display codes whose adapters show colours.
bool isColourCapable(int code) {
  switch (code) {
    case 3:
    case 5:
    case 6:
    case 7:
    case 8:
    case 9:
    case 11:
      return true;
    default:
      return false;
  }
}

// The command line as read once: leading blanks removed, a to z made capitals.
std::string normalisedCommandLine(const std::string& tail) {
  std::string s = tail.substr(std::min(tail.find_first_not_of(' '), tail.size()));
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  return s;
}

}  // namespace

void startUp(Program& program) {
  auto& sys = program.sys;
  auto& con = program.host.console;
  std::int16_t mouseResult = 0;
  initMouse(sys, mouseResult);

  auto& colours = program.colours;
  colours.displayType = static_cast<std::int16_t>(getMonitorType(sys));
  const bool monochromeSwitch =
      normalisedCommandLine(program.host.commandTail()).find("/B") != std::string::npos;
  if (isColourCapable(colours.displayType) && !monochromeSwitch) {
    colours.frameAttr = 0x31;
    colours.itemAttr = 0x30;
    colours.highlightAttr = 0x1F;
  } else {
    colours.frameAttr = 0x70;
    colours.itemAttr = 0x70;
    colours.highlightAttr = 0x0F;
  }

  // Text mode: a cleared screen, then light grey on light grey for the next clear.
  con.color(7, 0);
  con.cls();
  con.color(7, 7);

  loadConfig(program);
  auto& c = program.config;
  static constexpr const char* kPorts[] = {"1", "2", "3", "4"};
  std::int16_t port = 0;
  for (std::int16_t i = 0; i < 4; ++i) {
    if (c.comPort == kPorts[i]) {
      port = static_cast<std::int16_t>(i + 1);
      break;
    }
  }
  // No transfer may start on a line that another live program reads: it would take the
  // transfer's bytes.
  if (const std::string held = program.host.lineInUse(port); !held.empty()) throw FatalError(held);
  if (port != 0) c.portSpeed = readPortSpeed(program.host, port);
  if (c.dszDirectFlag == "NO") c.dszWorkDirMode = true;
  c.baudText = baudTextFor(c.portSpeed);
  c.uploadPath = c.fixedUploadFlag == "YES" ? c.fixedUploadPath : std::string();
}

}  // namespace rm
