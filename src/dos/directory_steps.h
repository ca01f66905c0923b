// SPDX-License-Identifier: MIT
#pragma once
// Making a directory current and deleting a file, as steps that end the run when they fail.

#include <string>

namespace rm {

struct System;

// Makes dosDir the current directory, and its drive the current drive when it carries a
// drive letter; a directory that cannot be made current ends the run ("Path not found: " and
// the path, with the host folder it stands for).
void makeDirectoryCurrent(System& sys, const std::string& dosDir);
// Deletes a file; one that cannot be deleted ends the run ("File not found" and the like, with
// the name and the host folder it was looked for in).
void deleteFileOrFail(System& sys, const std::string& dosPath);

// The same two steps on the way out of a run that a signal ends: a step that fails is passed
// over, as nothing can be shown or waited for any more.
void makeDirectoryCurrentIfPossible(System& sys, const std::string& dosDir);
void deleteFileIfPossible(System& sys, const std::string& dosPath);

}  // namespace rm
