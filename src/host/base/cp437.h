// SPDX-License-Identifier: MIT
#pragma once
// Code page 437, the PC's character set, and Unicode: every one of the 256 codes has a glyph
// (0 to 31 and 127 included), so a CP437 byte never reaches a terminal as a control character.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace rm::cp437 {

// The Unicode character shown for a CP437 code.
char32_t toUnicode(std::uint8_t code);

// The CP437 code of a Unicode character typed at the keyboard, or none when CP437 lacks it.
// ASCII maps to itself (controls included); the PC glyphs of 1..31 and 127 map to their codes.
std::optional<std::uint8_t> fromUnicode(char32_t ch);

// The code page 437 text of a UTF-8 text (a host path, say) for the program's messages: a
// character CP437 lacks, a control character and a byte that is not UTF-8 become "?".
std::string fromUtf8Text(std::string_view utf8);

// Appends the UTF-8 encoding of a Unicode character.
void appendUtf8(std::string& out, char32_t ch);

// Appends the UTF-8 form of a CP437 code's glyph.
inline void appendGlyph(std::string& out, std::uint8_t code) { appendUtf8(out, toUnicode(code)); }

}  // namespace rm::cp437
