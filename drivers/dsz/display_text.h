// SPDX-License-Identifier: MIT
#pragma once
// Text from outside (file names from the far peer, a list file or lrzsz, lrzsz's messages)
// made fit to show: every byte becomes a code page 437 character that has a visible glyph,
// so that nothing in it can reach a terminal as a control sequence.

#include <string>
#include <string_view>

namespace dsz {

// The CP437 text shown for bytes from outside. UTF-8 characters that CP437 has become their
// code and others "?"; C0 controls and DEL show as their PC glyphs; C1 controls, raw or
// UTF-8 encoded, as the glyph of their code; bytes that are not valid UTF-8 one by one as
// their CP437 glyphs.
std::string displayText(std::string_view bytes);

// The UTF-8 glyphs of CP437 text, for a line written to a terminal or a file: printable
// ASCII stays as it is, every other code becomes its glyph.
std::string glyphText(std::string_view cp437);

}  // namespace dsz
