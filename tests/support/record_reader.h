// SPDX-License-Identifier: MIT
#pragma once
// Reads the records the stand-in driver program (record_driver) appends to its record file;
// the format is described at the top of record_driver_main.cpp.

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace rm::test {

struct DriverRecord {
  std::vector<std::string> argv;       // every argument, argv[0] included
  std::optional<std::string> cmdline;  // the CMDLINE variable, empty optional when unset
  std::string cwd;                     // the working directory
  bool sigintDefault = false;
  bool sigquitDefault = false;
  std::string mask;  // "empty", or the blocked signal numbers
  int pid = 0;
  bool foreground = false;         // its process group had the terminal
  std::vector<std::string> stdio;  // where its standard input, output and error led
  std::string lineEnv;             // RELAYMATE_LINE, "unset" when it was not set
  // For each "@name" argument: name -> the file's bytes, empty optional when unreadable.
  std::map<std::string, std::optional<std::string>> lists;
};

// Parses the text of a record file into its complete records (one ended by "end").
std::vector<DriverRecord> parseDriverRecords(const std::string& text);

// Reads and parses a record file; no records when the file is missing.
std::vector<DriverRecord> readDriverRecords(const std::string& path);

}  // namespace rm::test
