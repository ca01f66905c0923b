// SPDX-License-Identifier: MIT
#pragma once
// Prompted input: the prompt, "? ", one typed line, and the answer cut from it.

#include <optional>
#include <string>
#include <string_view>

namespace rm {

class Host;

// Cuts the answer from a typed line: blanks and tabs in front dropped; a quoted answer runs to
// its closing quote (blanks after it allowed; an unclosed quote runs to the end); otherwise
// the answer ends at a comma and loses its trailing blanks. Empty optional when anything
// follows the answer (the line must be typed again).
std::optional<std::string> cutAnswer(std::string_view line);

// Shows prompt + "? ", reads one line with echo and Backspace, and returns its answer; a line
// with something after the answer is refused with "Redo from start" and the prompt asked
// again. The cursor ends at the start of the next line.
std::string promptInput(Host& host, const std::string& prompt);

}  // namespace rm
