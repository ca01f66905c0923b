// SPDX-License-Identifier: MIT
// A small program on the terminal host for the end-to-end tests: draws a few cells, then
// shows each key's bytes in hex on row 2 and the mouse on row 4 until 'q'. 'b' rings the
// bell, 'r' runs "echo DRIVER-OUTPUT" through the command interpreter. With the argument
// "mouse" the pointer is shown.

#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "host/base/errors.h"
#include "host/terminal/terminal_host.h"

namespace {

// The key's bytes as hex, "00 48" for Up.
std::string hexOf(const std::string& key) {
  std::string s;
  char buf[4];
  for (char c : key) {
    std::snprintf(buf, sizeof buf, "%02X", static_cast<unsigned char>(c));
    if (!s.empty()) s += ' ';
    s += buf;
  }
  return s;
}

// Writes text at a row in bright white on light grey, padded to 40 columns.
void showLine(rm::Host& host, int row, std::string text) {
  text.resize(40, ' ');
  host.console.color(15, 7);
  host.console.locate(row, 1);
  host.console.print(text);
}

}  // namespace

int main(int argc, char** argv) {
  const bool showPointer = argc > 1 && std::strcmp(argv[1], "mouse") == 0;
  try {
    rm::TerminalHost host(showPointer ? "mouse" : "", "/proc/self/exe");
    host.console.color(15, 7);
    host.console.cls();
    host.grid.put(0, rm::Cell{201, 0x7F});  // a frame corner
    host.grid.put(1, rm::Cell{205, 0x7F});
    host.console.locate(1, 4);
    host.console.print("Probe ready");
    host.console.color(14, 1);
    host.console.locate(3, 1);
    host.console.print("Yellow on blue");
    host.console.showCursor(false);
    if (host.mouse.reset() && showPointer) host.mouse.show();

    rm::MouseDriver::Position lastMouse{-1, -1, -1};
    for (;;) {
      std::string key;
      try {
        key = host.pollKey();
      } catch (const rm::Terminated& end) {
        host.dieBy(end.signal);
      }
      const auto m = host.mouse.state();
      if (m.x != lastMouse.x || m.y != lastMouse.y || m.buttons != lastMouse.buttons) {
        lastMouse = m;
        showLine(host, 4,
                 "Mouse " + std::to_string(m.x) + " " + std::to_string(m.y) + " " +
                     std::to_string(m.buttons));
      }
      if (key.empty()) continue;
      showLine(host, 2, "Key " + hexOf(key));
      if (key == "b") host.console.bell();
      if (key == "r") {
        host.console.color(15, 0);
        host.console.locate(6, 1);
        host.runCommand("echo DRIVER-OUTPUT");
        showLine(host, 7, "Back from the driver");
      }
      if (key == "q") break;
    }
    host.console.color(7, 0);
    host.console.locate(5, 1);
    host.console.print("Bye");
    host.release();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "term_probe: %s\n", e.what());
    return 2;
  }
  return 0;
}
