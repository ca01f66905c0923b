#pragma once
// Making a directory current, with its drive where the path carries a drive letter.

#include <string>

namespace rm {

struct Program;

// Makes dosDir the current directory (and its drive the current drive); a directory that
// cannot be made current ends the run as an unhandled failure.
void enterDirectory(Program& program, const std::string& dosDir);
// Deletes a file; a file that cannot be deleted ends the run as an unhandled failure.
void deleteFile(Program& program, const std::string& dosPath);

}  // namespace rm
