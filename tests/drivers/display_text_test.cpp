// SPDX-License-Identifier: MIT
// Names and messages from outside shown safely: nothing in them reaches a terminal as a
// control, and each byte stays visible.

#include "dsz/display_text.h"

#include <gtest/gtest.h>

#include <string>

namespace dsz {
namespace {

struct TextCase {
  const char* what;
  std::string bytes;
  std::string shown;  // CP437
};

const TextCase kTexts[] = {
    {"plain ASCII", "LONGFI~1.TEX", "LONGFI~1.TEX"},
    {"window title sequence", "t\x1b]0;x\x07itle", "t\x1b]0;x\x07itle"},  // as the glyphs ← and •
    {"clear screen", "c\x1b[2Jlear", "c\x1b[2Jlear"},
    {"CR, LF, TAB and DEL", "a\rb\nc\td\x7f", "a\rb\nc\td\x7f"},
    {"raw C1 byte", "c1\x9bx", "c1\x9bx"},               // CSI as ¢
    {"UTF-8 encoded C1", "u8c1\xc2\x9bz", "u8c1\x9bz"},  // the same glyph as raw
    {"invalid UTF-8 byte by byte", "bad\xff\xfeutf", "bad\xff\xfeutf"},
    {"UTF-8 CP437 has", "caf\xc3\xa9", "caf\x82"},  // é
    {"UTF-8 CP437 lacks", "\xe2\x82\xac", "?"},     // €
    {"cut-short sequence", "x\xe2\x82", "x\xe2\x82"},
    {"overlong encoding", "\xc0\xaf", "\xc0\xaf"},
    {"surrogate", "\xed\xa0\x80", "\xed\xa0\x80"},
};

TEST(DisplayTextTest, EveryByteBecomesAVisibleCp437Character) {
  for (const TextCase& c : kTexts) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(displayText(c.bytes), c.shown);
  }
}

// True when the text is valid UTF-8 free of C0 controls, DEL and C1 controls.
bool controlFreeUtf8(const std::string& text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const std::size_t length = lead < 0x80    ? 1
                               : lead >= 0xf0 ? 4
                               : lead >= 0xe0 ? 3
                               : lead >= 0xc0 ? 2
                                              : 0;
    if (length == 0 || i + length > text.size()) return false;
    char32_t ch = length == 1 ? lead : lead & (0x7f >> length);
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xc0) != 0x80) return false;
      ch = (ch << 6) | (next & 0x3f);
    }
    if (ch < 0x20 || ch == 0x7f || (ch >= 0x80 && ch < 0xa0)) return false;
    i += length;
  }
  return true;
}

TEST(DisplayTextTest, TheGlyphsOfAnyBytesHoldNoControl) {
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  for (const std::string& bytes :
       {all, std::string("\xc2\x80\xc2\x9b\xc2\x9f"), std::string("\x1b]0;x\x07")}) {
    const std::string out = glyphText(displayText(bytes));
    EXPECT_TRUE(controlFreeUtf8(out)) << out;
  }
  EXPECT_EQ(glyphText("\x1b[2J"), "\xe2\x86\x90[2J");  // ←[2J
}

}  // namespace
}  // namespace dsz
