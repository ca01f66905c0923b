// SPDX-License-Identifier: MIT
#pragma once
// The upload list file RELMAT.LST, one line per file to send, written into the current
// directory: from the file chooser over the upload directory, or from typed path names.

#include <string>
#include <vector>

namespace rm {

struct Program;

// Name of the list file, as the chooser route spells it.
inline constexpr const char* kListFileName = "RELMAT.LST";

// Clears the screen, then lets the user choose the files of uploadPath when it is known, or
// type up to ten path names when it is empty. Returns the typed names (none on the chooser
// route). The list file is complete and closed when it returns.
std::vector<std::string> buildUploadList(Program& program);

// Creates RELMAT.LST in the current directory, lists the files of the upload directory
// (dszSendDir in a work-directory upload) for the user to mark up to ten of, writes the
// chosen ones as uploadPath + "\" + name + " " lines, appends each bare name and a blank to
// uploadNames, and closes the file. The home directory is current again afterwards unless
// workDirUpload is set. Never returns when the user quits with Q.
void chooseUploadFiles(Program& program, bool workDirUpload);

// Creates relmat.lst in the current directory and writes the answers to the prompts
// "Pathname\Filename1" .. "Pathname\Filename10" into it, up to the first empty answer.
// Returns the answers written, in order.
std::vector<std::string> typeUploadNames(Program& program);

}  // namespace rm
