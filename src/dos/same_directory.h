// SPDX-License-Identifier: MIT
#pragma once
// Whether two DOS paths name the same directory, however each is written.

#include <string>

namespace rm {

struct System;

// True when the texts are identical, or when both paths lead to one existing host
// directory: another letter case, a trailing backslash, a relative form or a linked
// directory all count. A path that does not resolve equals only its own text.
bool sameDirectory(System& sys, const std::string& a, const std::string& b);

}  // namespace rm
