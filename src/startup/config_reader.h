// SPDX-License-Identifier: MIT
#pragma once
// Reading param.dat: eight items cut by the rules of a sequential-file input statement.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace rm {

struct Program;

// Cuts up to `count` items from the file's bytes. Returns fewer than `count` items when the
// file ends before an item begins.
std::vector<std::string> parseConfigItems(std::string_view bytes, std::size_t count);

// Opens "param.dat" in the current directory and reads its eight items into the
// configuration. A missing file ends the run with "File not found" and the host folder it was
// looked for in, a short one with "Input past end of file" and how many items it holds (and
// that its lines end in LF alone, where they do).
void loadConfig(Program& program);

}  // namespace rm
