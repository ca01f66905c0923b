// SPDX-License-Identifier: MIT
#pragma once
// The multiple-choice file list: the entries of a string array in the list window, each
// with a mark column; Enter, Space (or a mouse double click) toggle the highlighted entry's
// check mark, Esc ends the choice, Q ends the whole program.

#include <cstdint>
#include <string>
#include <vector>

#include "state/program.h"

namespace rm {

class ListFile;
class LongNames;

// Character of the mark column of a marked entry (a check mark).
inline constexpr unsigned char kCheckMark = 251;

// Lets the user mark up to chosenIndexes.size() - 1 entries of fileNames[1..]. The window
// opens at the cursor; the caller shows the mouse pointer. On Esc: the window is closed,
// chosenIndexes[1..chosenCount] hold the marked indexes in ascending order, each marked entry
// holds its bare name, and `key` is Esc. On Q the program ends inside the call: `openList`
// (when given) is closed, a work-directory upload from another directory than homeDir has
// DSZ.COM and RELMAT.LST deleted there and homeDir made current again, the screen is cleared,
// three bells sound, and ProgramExit{0} is thrown. While the highlight is on an entry that
// `longNames` (when given) has a host name for, that name stands on the row below the window.
void chooseFromList(Program& program, std::vector<std::string>& fileNames,
                    std::vector<std::int16_t>& chosenIndexes, std::int16_t& chosenCount,
                    const ColourScheme& colours, bool workDirUpload, const std::string& homeDir,
                    std::string& key, ListFile* openList, const LongNames* longNames = nullptr);

}  // namespace rm
