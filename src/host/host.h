#pragma once
// The host layer: everything the program expects of the PC and of DOS, and nothing more.
// The shared parts (cell grid, console, mouse driver model, UART registers, disk) live here;
// a terminal host and a simulated host supply keys, the clock, the bell and program runs.

#include <cstdint>
#include <string>
#include <vector>

#include "host/base/cell_grid.h"
#include "host/console.h"
#include "host/disk/disk.h"
#include "host/mouse_driver.h"
#include "host/uart_ports.h"

namespace rm {

class Host {
 public:
  Host();
  virtual ~Host();
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  CellGrid grid;
  Console console;
  MouseDriver mouse;
  UartPorts ports;
  PosixDisk disk;
  // Directories searched for a program after the current directory.
  std::vector<std::string> searchPath;

  // A key: "" when none is waiting, one character, or character 0 and a PC scan code.
  // Terminal input (keys and mouse reports) is taken in only here.
  virtual std::string pollKey() = 0;
  // Seconds since midnight.
  virtual float clock() = 0;
  // 7 for a display with colours, 1 for one without.
  virtual int displayType() const = 0;
  // The program's command line: the text after the program name, as given.
  virtual std::string commandTail() const = 0;
  // Bytes free in the program's string storage; sizes the file copy buffer.
  virtual std::int32_t freeStringStorage() const { return 1 << 20; }

  // The host path of the current directory, as code page 437 text for messages.
  std::string currentHostDirectoryText() const;

  // Runs one command line through the command interpreter and waits: the built-in "cls",
  // or a program found by the interpreter's search; "Bad command or file name" otherwise.
  void runCommand(const std::string& line);

 protected:
  // Told of every command line before it runs (the simulated host records them).
  virtual void commandGiven(const std::string& line) { (void)line; }
  // Rings the terminal's bell (or counts it).
  virtual void ringBell() = 0;
  // Runs a found program and waits for it.
  virtual void runProgram(const std::string& program, const std::vector<std::string>& args,
                          const std::string& line) = 0;
};

}  // namespace rm
