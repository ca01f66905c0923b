// SPDX-License-Identifier: MIT
#include "dsz/display_text.h"

#include <cstdint>

#include "host/base/cp437.h"

namespace dsz {

namespace {

// The length of the UTF-8 sequence that starts `text` and the character it encodes; 0 when
// it is not a valid sequence (stray continuation byte, cut short, overlong, surrogate, or
// beyond U+10FFFF).
std::size_t decodeUtf8(std::string_view text, char32_t& ch) {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
  const std::uint8_t lead = byte(0);
  std::size_t length = 0;
  char32_t min = 0;
  if (lead < 0x80) {
    ch = lead;
    return 1;
  }
  if ((lead & 0xE0) == 0xC0) {
    length = 2;
    min = 0x80;
    ch = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3;
    min = 0x800;
    ch = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4;
    min = 0x10000;
    ch = lead & 0x07;
  } else {
    return 0;
  }
  if (text.size() < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
    ch = (ch << 6) | (byte(i) & 0x3F);
  }
  if (ch < min || ch > 0x10FFFF || (ch >= 0xD800 && ch <= 0xDFFF)) return 0;
  return length;
}

}  // namespace

std::string displayText(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    char32_t ch = 0;
    const std::size_t length = decodeUtf8(bytes, ch);
    if (length == 0) {
      out += bytes[0];  // not UTF-8: the byte's own CP437 glyph
      bytes.remove_prefix(1);
      continue;
    }
    bytes.remove_prefix(length);
    if (ch < 0x80) {
      out += static_cast<char>(ch);  // printable, or a control shown as its PC glyph
    } else if (ch < 0xA0) {
      out += static_cast<char>(ch);  // a C1 control: the glyph of its code, as raw
    } else if (const auto code = rm::cp437::fromUnicode(ch); code) {
      out += static_cast<char>(*code);
    } else {
      out += '?';
    }
  }
  return out;
}

std::string glyphText(std::string_view cp437) {
  std::string out;
  out.reserve(cp437.size());
  for (const char c : cp437) {
    const auto code = static_cast<std::uint8_t>(c);
    if (code >= 0x20 && code < 0x7F) {
      out += c;
    } else {
      rm::cp437::appendGlyph(out, code);
    }
  }
  return out;
}

}  // namespace dsz
