#include "common/cp437.h"

#include <gtest/gtest.h>

#include <string>

namespace common {
namespace {

TEST(Cp437Test, Glyphs) {
    struct Case {
        uint8_t code;
        char32_t unicode;
        const char* utf8;
    } cases[] = {
        {0xFE, 0x25A0, "\xE2\x96\xA0"}, {0x01, 0x263A, "\xE2\x98\xBA"}, {0xC4, 0x2500, "\xE2\x94\x80"},
        {0xDB, 0x2588, "\xE2\x96\x88"}, {0x41, 0x41, "A"},              {0x82, 0x00E9, "\xC3\xA9"},
        {0x7F, 0x2302, "\xE2\x8C\x82"}, {0xFF, 0x00A0, "\xC2\xA0"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Cp437ToUnicode(c.code), c.unicode) << int(c.code);
        EXPECT_EQ(UnicodeToCp437(c.unicode), c.code) << int(c.code);
        EXPECT_EQ(Cp437ToUtf8(std::string(1, static_cast<char>(c.code)), true), c.utf8) << int(c.code);
        EXPECT_EQ(Utf8ToCp437(c.utf8), std::string(1, static_cast<char>(c.code))) << int(c.code);
    }
}

TEST(Cp437Test, BlankMapsToBlank) {
    // Code 0 also shows as a blank, but a blank is code 32.
    EXPECT_EQ(UnicodeToCp437(U' '), 0x20);
    EXPECT_EQ(Cp437ToUnicode(0), U' ');
}

TEST(Cp437Test, ControlsPassThroughUnlessGlyphsAsked) {
    EXPECT_EQ(Cp437ToUtf8("A\r\n\x07\x7F", false), "A\r\n\x07\x7F");
    EXPECT_EQ(Cp437ToUtf8("\r\n", true), "\xE2\x99\xAA\xE2\x97\x99");
    EXPECT_EQ(Utf8ToCp437("\r\n"), "\r\n");
}

// Every code survives Cp437ToUtf8 with glyphs and Utf8ToCp437, except 0,
// whose glyph is a blank and so comes back as code 32.
TEST(Cp437Test, RoundTripOfAllCodes) {
    std::string all;
    for (int c = 0; c < 256; ++c) all.push_back(static_cast<char>(c));
    std::string back = Utf8ToCp437(Cp437ToUtf8(all, true));
    ASSERT_EQ(back.size(), 256u);
    EXPECT_EQ(back[0], ' ');
    EXPECT_EQ(back.substr(1), all.substr(1));
    // Without glyphs, control codes are themselves; then every code comes back.
    EXPECT_EQ(Utf8ToCp437(Cp437ToUtf8(all, false)), all);
}

TEST(Cp437Test, BadUtf8BecomesQuestionMarks) {
    EXPECT_EQ(Utf8ToCp437("\xE2\x82\xAC"), "?");  // the euro sign has no code
    EXPECT_EQ(Utf8ToCp437("A\xFF" "B"), "A?B");
    EXPECT_EQ(Utf8ToCp437("A\xE2\x96"), "A?");  // cut short
    // A sequence broken off by an ordinary character keeps that character.
    EXPECT_EQ(Utf8ToCp437("A\xC3" "B"), "A?B");
    EXPECT_EQ(Utf8ToCp437("\xE2\x96" "AB"), "?AB");
    EXPECT_EQ(Utf8ToCp437("\xE2" "\xC3\xA9"), "?\x82");
    // An overlong form is no character, not the character it spells.
    EXPECT_EQ(Utf8ToCp437("\xC0\xAF" "A"), "?A");
    EXPECT_EQ(Utf8ToCp437("\xC0\x80"), "?");
    EXPECT_EQ(Utf8ToCp437("\xED\xA0\x80" "A"), "?A");  // a surrogate
    EXPECT_EQ(UnicodeToCp437(0x20AC), -1);
}

}  // namespace
}  // namespace common
