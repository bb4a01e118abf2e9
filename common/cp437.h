// Code page 437, the PC's character set, to and from Unicode.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace common {

// The glyph the PC shows for a code; control codes have glyphs too (1 is a
// smiling face), 0 shows as a blank.
char32_t Cp437ToUnicode(uint8_t c);
// The code of a glyph, or -1 when code page 437 has none.
int UnicodeToCp437(char32_t u);
void AppendUtf8(std::string& out, char32_t u);
// The length of the UTF-8 sequence at text[i] with its code in *code, or 0
// when none starts there: a byte that starts no sequence, one cut short by
// the end or by a byte that is no continuation byte, an overlong form, a
// surrogate or a code beyond Unicode.
size_t DecodeUtf8(std::string_view text, size_t i, char32_t* code);
// With glyphsForControls off, codes below 32 and 127 pass through as they are
// (for console text with CR and LF); on, they become their glyphs.
std::string Cp437ToUtf8(std::string_view text, bool glyphsForControls = false);
// UTF-8 back to code page 437; what has no code becomes "?".
std::string Utf8ToCp437(std::string_view text);

}  // namespace common
