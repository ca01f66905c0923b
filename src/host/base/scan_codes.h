// SPDX-License-Identifier: MIT
#pragma once
// PC scan codes of the extended keys: a key string is character 0 followed by one of these.

#include <string>

namespace rm {

namespace scan {
constexpr int kShiftTab = 15;
constexpr int kF1 = 59;
constexpr int kF2 = 60;
constexpr int kF3 = 61;
constexpr int kF4 = 62;
constexpr int kF5 = 63;
constexpr int kF6 = 64;
constexpr int kF7 = 65;
constexpr int kF8 = 66;
constexpr int kF9 = 67;
constexpr int kF10 = 68;
constexpr int kHome = 71;
constexpr int kUp = 72;
constexpr int kPgUp = 73;
constexpr int kLeft = 75;
constexpr int kRight = 77;
constexpr int kEnd = 79;
constexpr int kDown = 80;
constexpr int kPgDn = 81;
constexpr int kIns = 82;
constexpr int kDel = 83;
constexpr int kF11 = 133;
constexpr int kF12 = 134;
constexpr int kCtrlAt = 3;  // what the PC gives for Ctrl+@ (the NUL byte)
constexpr int kAltO = 24;
}  // namespace scan

// The key string of an extended key: character 0, then its scan code.
inline std::string extendedKey(int code) { return std::string{'\0', static_cast<char>(code)}; }

}  // namespace rm
