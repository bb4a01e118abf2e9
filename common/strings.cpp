/*
 * Cuts, pads, recases and converts ShortStrings, returning new values and leaving the arguments
 * alone. Word positions count from 1 so that 0 can mean "not found"; ExtractWords builds on two
 * WordStart calls. TextToLong does the strict number parsing, and TextToNumber narrows its result.
 */
#include "common/strings.h"

#include <string>

namespace common {

// The result has exactly the given width: "abc" becomes "abc  " at width 5 and "ab" at width 2.
ShortString PadRight(const ShortString& text, uint8_t width) {
    ShortString result = text;
    while (result.size() < width) result.push_back(' ');
    return LeftPart(result, width);
}

ShortString LeftPart(const ShortString& text, uint8_t n) {
    if (text.empty() || n == 0) return {};
    if (n >= text.size()) return text;
    return ShortString(text.view().substr(0, n));
}

ShortString RightPart(const ShortString& text, uint8_t n) {
    if (text.empty() || n == 0) return {};
    if (n >= text.size()) return text;
    return ShortString(text.view().substr(text.size() - n));
}

ShortString LowerCaseText(const ShortString& text) {
    ShortString result = text;
    for (size_t i = 0; i < result.size(); ++i) {
        // Only A to Z change; accented letters of the code page stay as they are.
        if (result[i] >= 'A' && result[i] <= 'Z') result[i] = static_cast<char>(result[i] + 32);
    }
    return result;
}

ShortString CapitalizeWords(const ShortString& text) {
    ShortString result = LowerCaseText(text);
    bool wordStart = true;
    for (size_t i = 0; i < result.size(); ++i) {
        char c = result[i];
        // A digit or sign does not use up the word start, so "2nd" becomes "2Nd".
        if (wordStart && c >= 'a' && c <= 'z') {
            result[i] = static_cast<char>(c - 32);
            wordStart = false;
        } else if (!wordStart && c == ' ') {
            wordStart = true;
        }
    }
    return result;
}

uint8_t WordStart(const ShortString& text, uint8_t start, uint8_t n) {
    if (text.empty() || n == 0 || start > text.size()) return 0;
    // Starting in this state makes a start inside a word count the rest of that word as the first.
    bool between = true;
    unsigned count = 0;
    // start is at least 1 for every caller; a 0 behaves as 1.
    size_t p = start == 0 ? 0 : start - 1u;
    while (count < n && p < text.size()) {
        ++p;
        char c = text[p - 1];
        if (between && c != ' ') {
            ++count;
            between = false;
        } else if (!between && c == ' ') {
            between = true;
        }
    }
    return count == n ? static_cast<uint8_t>(p) : 0;
}

ShortString ExtractWords(const ShortString& text, uint8_t first, uint8_t count) {
    if (text.empty()) return {};
    uint8_t a = WordStart(text, 1, first);
    if (a == 0) return {};
    // The word at a counts as the first, so count + 1 finds the word after the last wanted one. In
    // "red green blue", first 2 and count 1 give a = 5 and b = 11, and dropping the blank leaves
    // "green". A count of 255 wraps to 0 and takes the rest of the text.
    uint8_t b = WordStart(text, a, static_cast<uint8_t>(count + 1));
    size_t e;
    if (b != 0) {
        e = b - 1u;
        while (e > 0 && text[e - 1] == ' ') --e;
    } else {
        e = text.size();
    }
    if (e < a) return {};
    return ShortString(text.view().substr(a - 1u, e - a + 1u));
}

ShortString LongToText(int32_t x) { return ShortString(std::to_string(x)); }

std::optional<int32_t> TextToLong(std::string_view s) {
    size_t i = 0;
    while (i < s.size() && s[i] == ' ') ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
        negative = s[i] == '-';
        ++i;
    }
    unsigned base = 10;
    if (i < s.size() && s[i] == '$') {
        base = 16;
        ++i;
    }
    // A sign or "$" with no digit after it is no number.
    if (i >= s.size()) return std::nullopt;
    int64_t value = 0;
    for (; i < s.size(); ++i) {
        char c = s[i];
        int digit;
        if (c >= '0' && c <= '9') {
            digit = c - '0';
        } else if (base == 16 && c >= 'A' && c <= 'F') {
            digit = c - 'A' + 10;
        } else if (base == 16 && c >= 'a' && c <= 'f') {
            digit = c - 'a' + 10;
        } else {
            return std::nullopt;
        }
        value = value * base + digit;
        // Stops long before 64 bits could overflow. The exact range check waits for the sign,
        // since 2147483648 fits only as a negative.
        if (value > int64_t{1} << 32) return std::nullopt;
    }
    if (negative) value = -value;
    if (value < INT32_MIN || value > INT32_MAX) return std::nullopt;
    return static_cast<int32_t>(value);
}

int16_t TextToNumber(const ShortString& text) {
    std::optional<int32_t> value = TextToLong(text.view());
    if (!value) return 0;
    // Keeps the low 16 bits, so "65535" gives -1 and "40000" gives -25536.
    return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(*value) & 0xFFFFu));
}

ShortString RepeatChar(uint8_t count, char c) {
    ShortString result;
    result.Resize(count, c);
    return result;
}

ShortString AvatarAt(uint8_t row, uint8_t column) {
    ShortString s;
    s += char(0x16);
    s += char(0x08);
    // Row and column go out as raw bytes, not digits: row 5, column 10 ends in the bytes 5 and 10.
    s += char(row);
    s += char(column);
    return s;
}

}  // namespace common
