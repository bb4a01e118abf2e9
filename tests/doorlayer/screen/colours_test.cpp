/*
 * Checks the byte strings that select text colours for the caller, in ANSI form, in AVATAR form,
 * or empty when neither is on. The mode flags live in the global state, so a test sets them
 * through a guard before asking for codes. The ANSI codes also depend on the colour asked for
 * before, which makes the order of calls part of what is tested. The last test goes the other way
 * and reads the colours back from a local screen.
 */
#include <gtest/gtest.h>

#include <string>

#include "doorlayer/screen/colours.h"
#include "doorlayer/devices.h"
#include "platform/terminal/screen.h"
#include "doorlayer/state.h"

namespace doorlayer {
namespace {

std::string Esc(const std::string& body) { return "\x1b[" + body; }
std::string Avt(int attribute) { return std::string("\x16\x01") + char(attribute); }

// Sets both mode flags for one scope. StartColours runs when the scope ends, so a block that
// follows has to set up its own modes.
struct ModeGuard {
    ModeGuard(bool ansi, bool avatar) {
        state.screen.AnsiGraphics = ansi;
        state.screen.AvatarGraphics = avatar;
    }
    ~ModeGuard() { StartColours(); }
};

TEST(ColourCodeTest, AnsiSequencesSwapThePcBlueAndRedBits) {
    ModeGuard mode(true, false);
    // PC colours keep blue in bit 0 and red in bit 2, ANSI the other way round. So 4 on 1, red on
    // blue, becomes 31;44, while 2 and 5 keep their numbers.
    struct Case {
        int fg, bg;
        std::string code;
    } cases[] = {
        {7, 0, Esc("0;37;40m")},  {15, 7, Esc("1;37;47m")}, {1, 7, Esc("0;34;47m")},  {4, 1, Esc("0;31;44m")},
        {3, 6, Esc("0;36;43m")},  {6, 3, Esc("0;33;46m")},  {0, 0, Esc("0;30;40m")},  {8, 2, Esc("1;30;42m")},
        {9, 4, Esc("1;34;41m")},  {12, 5, Esc("1;31;45m")}, {14, 0, Esc("1;33;40m")}, {11, 0, Esc("1;36;40m")},
        {13, 0, Esc("1;35;40m")}, {10, 0, Esc("1;32;40m")}, {2, 0, Esc("0;32;40m")},  {5, 0, Esc("0;35;40m")},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ColourCode(c.fg, c.bg).str(), c.code) << c.fg << " on " << c.bg;
    }
}

TEST(ColourCodeTest, AvatarWinsOverAnsiAndPlainGivesNothing) {
    {
        ModeGuard mode(true, true);
        // The attribute is background * 16 + foreground, here 1 * 16 + 15 = 31.
        EXPECT_EQ(ColourCode(15, 1).str(), Avt(31));
        EXPECT_EQ(ColourCode(0, 0).str(), Avt(0));
        EXPECT_EQ(ColourCode(14, 7).str(), Avt(0x7E));
    }
    {
        ModeGuard mode(false, true);
        EXPECT_EQ(ColourCode(7, 0).str(), Avt(7));
    }
    {
        ModeGuard mode(false, false);
        for (int fg = 0; fg < 16; ++fg)
            for (int bg = 0; bg < 8; ++bg) EXPECT_TRUE(ColourCode(fg, bg).empty());
        EXPECT_TRUE(HexColourCode('F', '1').empty());
        EXPECT_TRUE(AttributeColourCode(0x1F).empty());
    }
}

TEST(ColourCodeTest, BrightAfterBrightStaysBrightAndNormalResets) {
    ModeGuard mode(true, false);
    // 14 after 15 carries no reset; 7 after 15 starts with the reset "0;".
    EXPECT_EQ(ColourCode(14, 0).str().substr(2, 2), "1;");
    // Offset 2 skips ESC and the bracket. Without the reset the bright attribute would stay on, as
    // 37 alone does not clear it.
    EXPECT_EQ(ColourCode(7, 0).str().substr(2, 2), "0;");
}

TEST(ColourCodeTest, HexDigitsForegroundFirstBlinkBitDropped) {
    ModeGuard mode(true, true);
    // Only the low three bits of the background digit count: 9 becomes 1, A becomes 2 and 8
    // becomes 0.
    struct Case {
        char f, b;
        int fg, bg;
    } cases[] = {
        {'1', 'F', 1, 7},   // blue on light grey
        {'F', '9', 15, 1},  // white on blue
        {'f', '1', 0, 1},   // lower case is no digit: black
        {'0', '0', 0, 0},   {'9', '7', 9, 7}, {'A', '8', 10, 0}, {'E', 'A', 14, 2},
        {'C', 'C', 12, 4},  {'7', 'x', 7, 0}, {'B', 'a', 11, 0}, {' ', '3', 0, 3},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(HexColourCode(c.f, c.b), ColourCode(c.fg, c.bg)) << c.f << c.b;
    }
}

TEST(ColourCodeTest, AttributeByteDropsBlink) {
    ModeGuard mode(true, false);
    EXPECT_EQ(AttributeColourCode(31), ColourCode(15, 1));
    // 159 is 128 + 31, so without the blink bit it is the same white on blue.
    EXPECT_EQ(AttributeColourCode(159), ColourCode(15, 1));
    EXPECT_EQ(AttributeColourCode(3).str(), Esc("0;36;40m"));
    EXPECT_EQ(AttributeColourCode(0xFF), ColourCode(15, 7));
}

TEST(ColourCodeTest, SaveLocalColourTakesTheScreenAttribute) {
    platform::TextScreen screen;
    devices.screen = &screen;
    screen.SetTextAttr(0x9E);  // blinking yellow on blue
    SaveLocalColour();
    EXPECT_EQ(state.screen.SavedForeground, 14);
    EXPECT_EQ(state.screen.SavedBackground, 1);
    screen.SetTextAttr(0x70);
    SaveLocalColour();
    EXPECT_EQ(state.screen.SavedForeground, 0);
    EXPECT_EQ(state.screen.SavedBackground, 7);
    // The screen is local to this test, so the global pointer must not outlive it.
    devices.screen = nullptr;
}

}  // namespace
}  // namespace doorlayer
