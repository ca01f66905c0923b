// SPDX-License-Identifier: MIT
#pragma once
// DSZ runs from a work directory: dsz.com copied there from the home directory, dsz run there
// without a directory, the copy (and a send's list file) deleted afterwards.

namespace rm {

struct Program;

enum class DszKind { zmodem, ymodemG, zmodemRecovery, mobyTurbo };

// Both end the program.
[[noreturn]] void runDszReceiveInWorkDir(Program& program, DszKind kind);
[[noreturn]] void runDszSendInWorkDir(Program& program, DszKind kind);

}  // namespace rm
