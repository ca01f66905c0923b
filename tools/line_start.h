// SPDX-License-Identifier: MIT
#pragma once
// What the line peer starts for the first bytes the other end sends.

#include <string>

enum class Start { none, zmodemUpload, zmodemDownload, ymodemDownload, ymodemUpload };

// What the first bytes from the other end ask for; `pinged` tells that the last thing the
// peer sent was its "C".
inline Start startFor(const std::string& got, bool pinged) {
  if (got.find("\x18"
               "B00") != std::string::npos ||
      got.rfind("rz\r", 0) == 0)
    return Start::zmodemUpload;
  if (got.find("\x18"
               "B01") != std::string::npos)
    return Start::zmodemDownload;
  // A block that answers the "C" is a Ymodem sender's first, whatever bytes it holds: its
  // check bytes may be a "*" or a "C" as well as anything else.
  if (pinged && !got.empty() && (got[0] == '\x01' || got[0] == '\x02')) {
    return Start::ymodemUpload;
  }
  if (got.find('*') != std::string::npos) return Start::none;  // a Zmodem header still coming
  if (got.find_first_of("CG\x15") != std::string::npos) return Start::ymodemDownload;
  return Start::none;
}
