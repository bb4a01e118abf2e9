// Text routines on ShortString values: padding and cutting, parts, case,
// words, and conversions between numbers and decimal text. All pure.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "common/shortstring.h"

namespace common {

ShortString PadRight(const ShortString& text, uint8_t width);
ShortString LeftPart(const ShortString& text, uint8_t n);
ShortString RightPart(const ShortString& text, uint8_t n);
ShortString LowerCaseText(const ShortString& text);
ShortString CapitalizeWords(const ShortString& text);
// Position (from 1) of the first character of the n-th word from start on, or 0.
uint8_t WordStart(const ShortString& text, uint8_t start, uint8_t n);
ShortString ExtractWords(const ShortString& text, uint8_t first, uint8_t count);
ShortString LongToText(int32_t x);
// Signed 16-bit value of a decimal or $hex text; 0 for anything else.
int16_t TextToNumber(const ShortString& text);
// The full signed 32-bit value of a text in the syntax TextToNumber takes
// (leading blanks, an optional sign, digits or "$" and hex digits, nothing
// after); empty when the text is not such a number or does not fit.
std::optional<int32_t> TextToLong(std::string_view text);
ShortString RepeatChar(uint8_t count, char c);
// The AVATAR code that moves the cursor to a row and column (from 1) of the
// current window: ^V ^H row column.
ShortString AvatarAt(uint8_t row, uint8_t column);

}  // namespace common
