// SPDX-License-Identifier: MIT
#pragma once
// The host layer: everything the program expects of the PC and of DOS, and nothing more.
// The shared parts (cell grid, console, mouse driver model, UART registers, disk) live here;
// a terminal host and a simulated host supply keys, the clock, the bell and program runs.

#include <cstdint>
#include <string>
#include <vector>

#include "host/base/cell_grid.h"
#include "host/command_interpreter.h"
#include "host/console.h"
#include "host/disk/disk.h"
#include "host/mouse_driver.h"
#include "host/uart_ports.h"

namespace rm {

// How a command line given to the command interpreter ended.
struct CommandEnd {
  enum class Kind {
    builtIn,     // "cls", or an empty line
    exited,      // the program ended with `status`
    signalled,   // the program was ended by signal `status`
    notFound,    // no program of that name
    notStarted,  // found, but it could not be started
  };
  Kind kind = Kind::builtIn;
  std::string program;  // the command word, as given
  int status = 0;
  std::string signalName;  // "SIGSEGV" and the like, for a signalled program
  std::string error;       // why a program found could not be started

  static CommandEnd exitedWith(int status) {
    CommandEnd end;
    end.kind = Kind::exited;
    end.status = status;
    return end;
  }

  // True unless the line was built in or the program ended with status 0.
  bool failed() const { return kind != Kind::builtIn && !(kind == Kind::exited && status == 0); }
  // The exit code a shell gives for such an end: the status, 128 + the signal, 127 for a
  // program not found, 126 for one that could not be started.
  int exitCode() const {
    switch (kind) {
      case Kind::builtIn:
        return 0;
      case Kind::exited:
        return status;
      case Kind::signalled:
        return 128 + status;
      case Kind::notFound:
        return 127;
      case Kind::notStarted:
        return 126;
    }
    return 1;
  }
};

// The end of a started program as the interpreter hands it back.
CommandEnd endOfSpawn(const SpawnResult& result);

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
  // The rows of the screen the display shows: all 25, or 24 on a terminal one row short,
  // which leaves out a row that holds no text.
  virtual int shownRows() const { return CellGrid::kRows; }
  // While the display is too small to show the screen, no key is acted on but Ctrl+C, which
  // ends the run (as a signal would), and the key given here ("" for none), which is passed
  // on; `name` ("Esc") is shown with Ctrl+C as the keys that still work.
  virtual void takeKeyWhileHidden(const std::string& key, const std::string& name) {
    (void)key;
    (void)name;
  }

  // The line that says which other live program holds the serial line of port 1..4 (0: no
  // port; the line handed on standard input and output counts whatever the port) and how to
  // free it, as code page 437 text; "" when nobody else holds it.
  virtual std::string lineInUse(int port) {
    (void)port;
    return "";
  }
  // True when keys come from a terminal, where a caller (a terminal program that ran this one
  // as its protocol program) would paint over the last lines once the program ends.
  virtual bool keysFromTerminal() const { return false; }

  // The host path of the current directory, as code page 437 text for messages.
  std::string currentHostDirectoryText() const;

  // Runs one command line through the command interpreter and waits: the built-in "cls",
  // or a program found by the interpreter's search; "Bad command or file name" (with the
  // name and where it was looked for) otherwise. A signal that ends the run while the
  // program runs is passed on to it and then thrown as Terminated.
  CommandEnd runCommand(const std::string& line);

  // Writes a line below what the last program left on the screen, in the current colours,
  // leaving that screen as it is.
  virtual void showAfterProgram(const std::string& line);
  // True while the screen shows what the last program left and nothing written since, so
  // that showAfterProgram keeps it.
  virtual bool showsProgramScreen() const { return false; }

 private:
  // The line for a command word that names no program: the name and where it was looked for.
  std::string notFoundLine(const std::string& word) const;

 protected:
  // Told of every command line before it runs (the simulated host records them).
  virtual void commandGiven(const std::string& line) { (void)line; }
  // Rings the terminal's bell (or counts it).
  virtual void ringBell() = 0;
  // Runs a found program and waits for it; says how it ended (exited, signalled or not
  // started, with `status`, `signalName` or `error` set).
  virtual CommandEnd runProgram(const std::string& program, const std::vector<std::string>& args,
                                const std::string& line) = 0;
};

// Passes one key on while the display is too small, for as long as it lives: a screen
// whose key ends the run keeps that way out open.
class KeyTakenWhileHidden {
 public:
  KeyTakenWhileHidden(Host& host, const std::string& key, const std::string& name) : host_(host) {
    host_.takeKeyWhileHidden(key, name);
  }
  ~KeyTakenWhileHidden() { host_.takeKeyWhileHidden("", ""); }
  KeyTakenWhileHidden(const KeyTakenWhileHidden&) = delete;
  KeyTakenWhileHidden& operator=(const KeyTakenWhileHidden&) = delete;

 private:
  Host& host_;
};

}  // namespace rm
