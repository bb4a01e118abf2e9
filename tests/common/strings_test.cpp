/*
 * Pins down the ShortString helpers with tables of edge cases for padding, cutting, letter case,
 * words and numbers. Word positions count from 1, and 0 means there is no such word. Text that is
 * not a valid number gives 0, which a caller cannot tell from a real zero. Results mostly pass
 * through S, so that they are compared as std::string.
 */
#include "common/strings.h"

#include <gtest/gtest.h>

#include <string>

namespace common {
namespace {

std::string S(const ShortString& s) { return s.str(); }

// The result has exactly the given width: short text is filled with blanks and long text loses its
// end.
TEST(PadRightTest, FillsOrCuts) {
    struct Case {
        const char* text;
        uint8_t width;
        const char* expected;
    } cases[] = {
        {"AB", 5, "AB   "}, {"ABCDEFG", 5, "ABCDE"}, {"ABC", 0, ""}, {"", 0, ""},
        {"", 3, "   "},     {"ABC", 3, "ABC"},
    };
    for (const Case& c : cases) EXPECT_EQ(S(PadRight(c.text, c.width)), c.expected) << c.text << "/" << int(c.width);
    EXPECT_EQ(PadRight("", 255).size(), 255u);
}

// An n above the length gives the whole text without padding, and RightPart keeps the order of the
// characters: the last two of ABCDE are DE.
TEST(LeftRightPartTest, Table) {
    struct Case {
        const char* text;
        uint8_t n;
        const char* left;
        const char* right;
    } cases[] = {
        {"ABC", 5, "ABC", "ABC"}, {"ABC", 3, "ABC", "ABC"}, {"ABC", 0, "", ""}, {"", 4, "", ""},
        {"ABC", 1, "A", "C"},     {"C:\\RA", 1, "C", "A"},  {"\\", 1, "\\", "\\"}, {"ABCDE", 2, "AB", "DE"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(S(LeftPart(c.text, c.n)), c.left) << c.text << "/" << int(c.n);
        EXPECT_EQ(S(RightPart(c.text, c.n)), c.right) << c.text << "/" << int(c.n);
    }
}

TEST(CaseTest, LowerCaseOnlyTouchesAToZ) {
    // The characters @ [ ` { are the direct neighbours of A, Z, a and z, so a range that is off by
    // one fails here.
    EXPECT_EQ(S(LowerCaseText("ABC xyz @[`{ 09")), "abc xyz @[`{ 09");
    // Letters above code 127 stay as they are.
    EXPECT_EQ(S(LowerCaseText("\x8E\x99Z")), "\x8E\x99z");
}

TEST(CaseTest, CapitalizeWords) {
    // The first letter after a blank becomes a capital and the letters after it small. A digit
    // does not use up the capital, hence 2Nd, while an apostrophe or hyphen does not start a new
    // word.
    struct Case {
        const char* text;
        const char* expected;
    } cases[] = {
        {"JOHN SMITH", "John Smith"},
        {"  mary   JONES", "  Mary   Jones"},
        {"o'brien", "O'brien"},
        {"anne-marie", "Anne-marie"},
        {"2nd street", "2Nd Street"},
        {"", ""},
        {"a\tb", "A\tb"},  // a tab is an ordinary character, not a word break
        {"   ", "   "},
    };
    for (const Case& c : cases) EXPECT_EQ(S(CapitalizeWords(c.text)), c.expected) << c.text;
}

TEST(WordsTest, WordStart) {
    // n counts words from position start, not from the beginning of the text. From 3 in "AB  CD"
    // two blanks are skipped, so the first word found is CD at 5.
    struct Case {
        const char* text;
        uint8_t start, n, expected;
    } cases[] = {
        {"AB  CD", 2, 1, 2},  // the word under way at the start counts
        {"AB  CD", 1, 3, 0},
        {"AB  CD", 1, 1, 1},
        {"AB  CD", 1, 2, 5},
        {"AB  CD", 3, 1, 5},
        {"AB  CD", 7, 1, 0},  // start beyond the text
        {"AB  CD", 1, 0, 0},
        {"", 1, 1, 0},
        {"   ", 1, 1, 0},
        {"  JOHN   SMITH ", 1, 2, 10},
    };
    for (const Case& c : cases)
        EXPECT_EQ(WordStart(c.text, c.start, c.n), c.expected) << c.text << " " << int(c.start) << " " << int(c.n);
}

TEST(WordsTest, ExtractWords) {
    // Blanks between the chosen words stay as they are, but those before the next unchosen word
    // are dropped: words 2 and 3 of "A B C D" give "B C".
    struct Case {
        const char* text;
        uint8_t first, count;
        const char* expected;
    } cases[] = {
        {"  JOHN   SMITH ", 1, 1, "JOHN"},
        {"  JOHN   SMITH ", 2, 1, "SMITH "},  // running to the end keeps the trailing blank
        {"  JOHN   SMITH ", 1, 2, "JOHN   SMITH "},
        {"  JOHN   SMITH ", 3, 1, ""},
        {"A B C D", 2, 2, "B C"},
        {"A B C D", 1, 255, "A B C D"},  // count + 1 wraps to 0: everything to the end
        {"", 1, 1, ""},
        {"ONE", 1, 1, "ONE"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(S(ExtractWords(c.text, c.first, c.count)), c.expected)
            << c.text << " " << int(c.first) << " " << int(c.count);
}

TEST(NumbersTest, LongToText) {
    EXPECT_EQ(S(LongToText(0)), "0");
    EXPECT_EQ(S(LongToText(42)), "42");
    EXPECT_EQ(S(LongToText(-7)), "-7");
    EXPECT_EQ(S(LongToText(2147483647)), "2147483647");
    // This value has no positive counterpart in 32 bits, so it cannot simply be negated before its
    // digits are formed.
    EXPECT_EQ(S(LongToText(INT32_MIN)), "-2147483648");
}

TEST(NumbersTest, TextToNumber) {
    // Text is read as a 32-bit number, of which the low 16 bits are kept as a signed value: 70000
    // - 65536 = 4464, and 40000 - 65536 = -25536. Beyond 32 bits the result is 0, so -2147483649
    // does not give the -1 of its low bits. Leading blanks are skipped; a trailing one makes the
    // text invalid.
    struct Case {
        const char* text;
        int16_t expected;
    } cases[] = {
        {"  42", 42},    {"42 ", 0},       {"-7", -7},          {"$1F", 31},       {"08", 8},
        {"a", 0},        {"", 0},          {"   ", 0},         {"-", 0},          {"+", 0},
        {"$", 0},        {"+5", 5},        {"--5", 0},         {"+-5", 0},        {"- 5", 0},
        {"$ff", 255},    {"-$10", -16},    {"$G", 0},          {"1F", 0},         {"70000", 4464},
        {"40000", -25536}, {"32767", 32767}, {"-32768", -32768}, {"65535", -1},    {"2147483647", -1},
        {"2147483648", 0}, {"-2147483648", 0}, {"-2147483649", 0}, {"$7FFFFFFF", -1}, {"$80000000", 0},
        {"99999999999999999999", 0}, {"\t5", 0}, {"5\t", 0}, {"1 2", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(TextToNumber(c.text), c.expected) << "'" << c.text << "'";
    // -2147483648 is valid (its low 16 bits are 0); the neighbour shows it is not rejected.
    EXPECT_EQ(TextToNumber("-2147483647"), 1);
}

TEST(NumbersTest, RepeatChar) {
    EXPECT_EQ(S(RepeatChar(0, 'x')), "");
    EXPECT_EQ(S(RepeatChar(3, '\xC4')), "\xC4\xC4\xC4");
    EXPECT_EQ(RepeatChar(255, '=').size(), 255u);
}

TEST(ShortStringTest, CutsAt255) {
    ShortString s(std::string(300, 'x'));
    EXPECT_EQ(s.size(), 255u);
    // Appending to a full text drops the addition; the length must not wrap round to a small
    // number.
    s += "more";
    EXPECT_EQ(s.size(), 255u);
    ShortString t("AB");
    t.Resize(4, '.');
    EXPECT_EQ(S(t), "AB..");
    t.Resize(1);
    EXPECT_EQ(S(t), "A");
}

}  // namespace
}  // namespace common
