// SPDX-License-Identifier: MIT
#pragma once

namespace rm {

struct Program;

// Ask "Pathname" when the download directory (of the drivers, or of DSZ) is empty.
void askDownloadPath(Program& program);
void askDszDownloadPath(Program& program);

}  // namespace rm
