// The local screen's interpreter, layer by layer: tables of bytes fed in,
// with the cursor, rows, cells and colour expected after them.
#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "doorlayer/screen/localscreen.h"
#include "tests/doorlayer/screen/interpreterfixture.h"
#include "doorlayer/state.h"

namespace interptest {
namespace {

using namespace std::string_literals;

// Feeds strings of ANSI and AVATAR commands to the local interpreter and compares the text screen
// it leaves with the expected one. Most tests hand a table to Run, which plays a case twice, from
// a new screen and a reset interpreter, and passes the result to Check. The others call Feed
// themselves, to look at the state between steps or at the tune in the recorder. The interpreter
// reaches the screen, clock and speaker through the global doorlayer::devices and keeps its own
// state in doorlayer::state, so a test that changes either relies on SetUp to give the next one a
// known start.
#define ESC "\x1b"
// Macros rather than constants, so that the compiler joins them to the literals beside them. A hex
// escape takes in the hex digits that follow it, which is why the tables break strings in odd
// places: "\x02" "ab" is three bytes, while "\x02ab" would be one escape, too large for a char.
#define CTRL_V "\x16"
#define CTRL_Y "\x19"

// Needed where row text is not enough: RowText drops trailing blanks and knows no colour, so a
// blank painted blue and an untouched one look alike to it.
struct CellExpect {
    int row, col;  // screen, from 1
    uint8_t ch;
    uint8_t attr;
};

// The name, bytes and cursor are required; the rest default to "not checked". A {} in a table
// holds the place of a member that is skipped so that a later one can be given.
struct Case {
    const char* name;
    // A std::string, because some cases contain NUL bytes. Those need the s suffix on the literal;
    // without it the text would end at the first NUL.
    std::string bytes;
    // Window-relative, unlike the rows and cells. In a window that starts on screen row 5, cursor
    // row 3 goes with text on screen row 7.
    int col, row;                                      // cursor, window-relative
    // A row listed with "" must be blank; a row that is not listed is not looked at.
    std::vector<std::pair<int, std::string>> rows{};  // screen row from 1 and its text
    std::optional<uint8_t> colour{};                  // the current colour
    std::vector<CellExpect> cells{};
};

class InterpreterTest : public ScreenTest {
protected:
    // Feeds each case on a fresh screen with the given window rows, after
    // setup: once a byte at a time through InterpretLocal, once whole.
    void Run(const std::vector<Case>& cases, int top = 1, int bottom = 25, const std::string& setup = "") {
        // Nothing carries over from case to case except what the test set in doorlayer::state
        // before the call, such as the monochrome lock.
        for (const Case& c : cases) {
            for (bool whole : {false, true}) {
                SCOPED_TRACE(std::string(c.name) + (whole ? ", fed whole" : ", fed byte by byte"));
                // Assigned in place: devices.screen holds the address of this member, so the
                // object must stay the same while its contents start afresh.
                screen = platform::TextScreen();
                screen.SetWindow(1, top, 80, bottom);
                // Must come after the new screen is in place, because the reset takes the screen's
                // current attribute as the start colour, as TextModeReturnsToTheStartColour shows.
                doorlayer::ResetLocalInterpreter();
                doorlayer::ResetMusicPlayer();
                if (whole) {
                    doorlayer::InterpretLocalText(setup + c.bytes);
                } else {
                    Feed(setup);
                    Feed(c.bytes);
                }
                Check(c);
            }
        }
    }

    // Uses EXPECT throughout, so one run of a case reports the cursor, text and colour mismatches
    // together.
    void Check(const Case& c) {
        EXPECT_EQ(screen.WhereX(), c.col) << "column";
        EXPECT_EQ(screen.WhereY(), c.row) << "row";
        for (const auto& [row, text] : c.rows) EXPECT_EQ(RowText(row), text) << "row " << row;
        if (c.colour) {
            EXPECT_EQ(screen.TextAttr(), *c.colour) << "colour";
        }
        for (const CellExpect& cell : c.cells) {
            // At counts rows and columns from 0 and AttrAt from 1, hence the subtraction here and
            // not in the next check.
            EXPECT_EQ(screen.At(cell.row - 1, cell.col - 1).ch, cell.ch) << "cell " << cell.row << "," << cell.col;
            EXPECT_EQ(AttrAt(cell.row, cell.col), cell.attr) << "cell " << cell.row << "," << cell.col;
        }
        // A case must finish its last sequence. One that stops halfway fails here even if the
        // screen looks right.
        EXPECT_FALSE(doorlayer::InterpreterBusy());
    }
};

// An attribute holds the foreground in its low three bits, intensity in 0x08, the background in
// 0x70 and blink in 0x80. So 1;33;44 gives 8 + 6 and background 1, which is 0x1E. Reverse swaps
// the two halves on the way out: red is 0x04 inside and 0x40 on the screen, and 0x0F shows as
// 0xF0. 65567 wraps to 65567 - 65536 = 31, red. With eleven parameters, 32 replaces the 31 in the
// tenth place, so green is left.
TEST_F(InterpreterTest, Colours) {
    Run({
        {"bold yellow on blue", ESC "[1;33;44m", 1, 1, {{1, ""}}, 0x1E},
        {"reset by 0", ESC "[1;33;44m" ESC "[0m", 1, 1, {}, 0x07},
        {"reset by no parameter", ESC "[1;33;44m" ESC "[m", 1, 1, {}, 0x07},
        {"reverse then red makes a red background", ESC "[7m" ESC "[31m", 1, 1, {}, 0x40},
        {"reverse trades blink and intensity", ESC "[7m" ESC "[1m", 1, 1, {}, 0xF0},
        {"reverse off puts the halves back", ESC "[7m" ESC "[27m", 1, 1, {}, 0x07},
        {"reset ends reverse", ESC "[7m" ESC "[0m" ESC "[31m", 1, 1, {}, 0x04},
        {"24 is red", ESC "[24m", 1, 1, {}, 0x04},
        {"4 is blue", ESC "[4m", 1, 1, {}, 0x01},
        {"blink kept by a colour", ESC "[5m" ESC "[32m", 1, 1, {}, 0x82},
        {"blink off", ESC "[5;25m", 1, 1, {}, 0x07},
        {"intensity off by 2 and 22", ESC "[1;31;2m" ESC "[1;22m", 1, 1, {}, 0x04},
        {"white on red", ESC "[37;41m", 1, 1, {}, 0x47},
        {"unknown codes change nothing", ESC "[1;99;34m", 1, 1, {}, 0x09},
        {"the eleventh parameter overwrites the tenth", ESC "[0;0;0;0;0;0;0;0;0;31;32m", 1, 1, {}, 0x02},
        {"numbers wrap at 16 bits", ESC "[65567m", 1, 1, {}, 0x04},
        {"text takes the colour", ESC "[1;33;44mHi", 3, 1, {{1, "Hi"}}, 0x1E, {{1, 1, 'H', 0x1E}, {1, 3, ' ', 0x07}}},
    });
}

// The form feed case would end in 0x03 without the lock, since a form feed turns the foreground
// cyan. The area case shows that the fill still happens, with its attribute byte read but not
// applied.
TEST_F(InterpreterTest, MonochromeLocksTheColour) {
    // Set before Run and kept in the configuration, so it has to outlast the resets made for the
    // cases.
    doorlayer::state.files.Config.SetMonochromeLocal(true);
    Run({
        {"ANSI colour", ESC "[31m", 1, 1, {{1, ""}}, 0x07},
        {"AVATAR attribute", CTRL_V "\x01\x1F", 1, 1, {{1, ""}}, 0x07},
        {"AVATAR blink", CTRL_V "\x02", 1, 1, {{1, ""}}, 0x07},
        {"reverse is not taken either", ESC "[7m" ESC "[m" "A", 2, 1, {{1, "A"}}, 0x07, {{1, 1, 'A', 0x07}}},
        {"form feed clears but keeps the colour", "AB\f", 1, 1, {{1, ""}}, 0x07},
        {"AVATAR area keeps the colour", CTRL_V "\x0D\x1F#\x01\x01", 1, 1, {}, 0x07, {{1, 1, '#', 0x07}}},
    });
}

// ANSI colours 0 to 7 are the PC colours black, red, green, brown, blue,
// magenta, cyan and white, in the foreground by 30-37 and the background by 40-47.
TEST_F(InterpreterTest, AnsiColoursMapToPcColours) {
    // Both sets use one bit each for red, green and blue, but ANSI has red in bit 0 and blue in
    // bit 2, and the PC the other way round. Swapping those bits gives the table: ANSI 3 (011)
    // becomes 6 (110), while 2, 5 and 7 stay as they are.
    const uint8_t pc[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    for (int i = 0; i < 8; ++i) {
        SCOPED_TRACE(i);
        // Blink and intensity set, both colours 0: the result shows the new foreground and that
        // the two flags survive. For i = 3 that is 0x88 | 6 = 0x8E.
        screen.SetTextAttr(0x88);
        Feed(ESC "[3" + std::to_string(i) + "m");
        EXPECT_EQ(screen.TextAttr(), 0x88 | pc[i]);
        // The background starts at 0 and the foreground full, so a background code that touched
        // the low half would show. For i = 3 the result is 0x6F.
        screen.SetTextAttr(0x0F);
        Feed(ESC "[4" + std::to_string(i) + "m");
        EXPECT_EQ(screen.TextAttr(), 0x0F | (pc[i] << 4));
    }
}

// The lock the start-up switches on from the configuration holds by itself.
TEST_F(InterpreterTest, MonochromeFlagLocksTheColour) {
    // The configuration keeps the default that SetUp gave it, so nothing but this flag can hold
    // the colour.
    doorlayer::state.files.MonochromeLocal = true;
    Run({
        {"ANSI colour", ESC "[31m", 1, 1, {{1, ""}}, 0x07},
        {"AVATAR attribute", CTRL_V "\x01\x1F", 1, 1, {{1, ""}}, 0x07},
        {"AVATAR blink", CTRL_V "\x02", 1, 1, {{1, ""}}, 0x07},
        {"form feed keeps the colour", "AB\f", 1, 1, {{1, ""}}, 0x07},
    });
}

// The door's usual window, rows 1 to 23: B is 22, R is 79.
TEST_F(InterpreterTest, CursorMovesInTheDoorWindow) {
    // Moves up and down wrap instead of stopping: row 3 up 5 would be row -2 and becomes 22, and
    // going down past 22 lands on row 1. Left and right stop at columns 1 and 79. A goto outside
    // the window is dropped whole, after its numbers are cut to 8 bits: 266;261 becomes row 10,
    // column 5, and 256 becomes 0, which is no row.
    Run(
        {
            {"up past the top goes to row B", ESC "[3;1H" ESC "[5A", 1, 22},
            {"up by as much as the row goes to row B", ESC "[3;1H" ESC "[3A", 1, 22},
            {"up within the window", ESC "[3;1H" ESC "[2A", 1, 1},
            {"up by 0 is up by 1", ESC "[3;7H" ESC "[0A", 7, 2},
            {"down from row B goes to row 1", ESC "[22;4H" ESC "[B", 4, 1},
            {"down from the last row goes to row 1", ESC "[23;4H" ESC "[B", 4, 1},
            {"down within the window", ESC "[20;4H" ESC "[2B", 4, 22},
            {"left past the edge goes to column 1", ESC "[1;10H" ESC "[255D", 1, 1},
            {"left within the row", ESC "[1;10H" ESC "[3D", 7, 1},
            {"right past R goes to column R", ESC "[1;78H" ESC "[5C", 79, 1},
            {"right within the row", ESC "[1;10H" ESC "[C", 11, 1},
            {"goto", ESC "[10;20H", 20, 10},
            {"goto by f", ESC "[10;20f", 20, 10},
            {"goto home", ESC "[5;5H" ESC "[H", 1, 1},
            {"goto with one parameter", ESC "[5;5H" ESC "[7H", 1, 7},
            {"goto below the window does nothing", ESC "[5;5H" ESC "[30;1H", 5, 5},
            {"goto right of the window does nothing", ESC "[5;5H" ESC "[1;81H", 5, 5},
            {"goto by the low 8 bits", ESC "[266;261H", 5, 10},
            {"goto to a low byte of 0 does nothing", ESC "[5;5H" ESC "[256;1H", 5, 5},
            {"save and restore", ESC "[5;7H" ESC "[s" "hello" ESC "[12;1H" ESC "[u", 7, 5, {{5, "      hello"}}},
            {"report sets the saved position", ESC "[12;34R" ESC "[u", 34, 12},
        },
        1, 23);
}

// Reads the saved position straight from the interpreter's state, where ESC [u alone would show it
// only through the cursor.
TEST_F(InterpreterTest, SavedPositionIsReadable) {
    Feed(ESC "[s");
    EXPECT_EQ(doorlayer::state.screen.interpreter.SavedColumn, 1);
    EXPECT_EQ(doorlayer::state.screen.interpreter.SavedRow, 1);
    Feed(ESC "[4;9H" ESC "[s");
    EXPECT_EQ(doorlayer::state.screen.interpreter.SavedColumn, 9);
    EXPECT_EQ(doorlayer::state.screen.interpreter.SavedRow, 4);
    // The report gives the row first, then the column. The column is stored uncut, 300 and not 300
    // - 256 = 44, although a goto would use the low 8 bits.
    Feed(ESC "[7;300R");
    EXPECT_EQ(doorlayer::state.screen.interpreter.SavedColumn, 300);
    EXPECT_EQ(doorlayer::state.screen.interpreter.SavedRow, 7);
}

// The limit B comes from the window's bottom on the screen, 10 - 1 = 9, while the cursor counts
// within the window's six rows. Row 2 up 5 therefore aims at row 9, which the window lacks, and
// the cursor stays. Row 6 down 1 aims at 7, not past B, and stays too; down 4 makes 10, past B,
// and goes to row 1.
TEST_F(InterpreterTest, CursorMovesInAWindowBelowTheTop) {
    // Rows 5 to 10 of the screen: B is 9, so up past the top lands outside.
    Run(
        {
            {"goto is window-relative", ESC "[3;2H" "x", 3, 3, {{7, " x"}}},
            {"up past the top to row B is outside: stays", ESC "[2;1H" ESC "[5A", 1, 2},
            {"down to a row up to B but below the window stays", ESC "[6;1H" ESC "[B", 1, 6},
            {"down past B goes to row 1", ESC "[6;1H" ESC "[4B", 1, 1},
            {"text scrolls inside the window", "a\r\nb\r\nc\r\nd\r\ne\r\nf\r\ng", 2, 6, {{5, "b"}, {10, "g"}, {11, ""}}},
        },
        5, 10);
}

TEST_F(InterpreterTest, Erasing) {
    // Setup for the cases below: three full rows with the cursor inside the middle one, so that
    // erasing too much on either side shows. The cursor stands on the fifth B. K1 stops before it
    // and leaves six Bs, while J1 includes it and leaves five.
    const std::string rows = "AAAAAAAAAA\r\nBBBBBBBBBB\r\nCCCCCCCCCC" ESC "[2;5H";
    Run(
        {
            {"K0: cursor to end of row", ESC "[K", 5, 2, {{1, "AAAAAAAAAA"}, {2, "BBBB"}, {3, "CCCCCCCCCC"}}},
            {"K1: row start up to the cursor", ESC "[1K", 5, 2, {{2, "    BBBBBB"}}},
            {"K2: whole row", ESC "[2K", 5, 2, {{1, "AAAAAAAAAA"}, {2, ""}, {3, "CCCCCCCCCC"}}},
            {"K3: nothing", ESC "[3K", 5, 2, {{2, "BBBBBBBBBB"}}},
            {"J0: cursor to end of window", ESC "[J", 5, 2, {{1, "AAAAAAAAAA"}, {2, "BBBB"}, {3, ""}}},
            {"J1: window start through the cursor", ESC "[1J", 5, 2, {{1, ""}, {2, "     BBBBB"}, {3, "CCCCCCCCCC"}}},
            {"J2: whole window, cursor home", ESC "[2J", 1, 1, {{1, ""}, {2, ""}, {3, ""}}},
            {"J5: nothing", ESC "[5J", 5, 2, {{1, "AAAAAAAAAA"}}},
            {"blanks take the current colour", ESC "[44m" ESC "[2K", 5, 2, {}, 0x17, {{2, 1, ' ', 0x17}, {2, 80, ' ', 0x17}}},
            {"AVATAR clear to end of row", CTRL_V "\x07", 5, 2, {{2, "BBBB"}, {3, "CCCCCCCCCC"}}},
            {"insert a row", ESC "[1L", 5, 2, {{1, "AAAAAAAAAA"}, {2, ""}, {3, "BBBBBBBBBB"}, {4, "CCCCCCCCCC"}}},
            {"insert 0 rows", ESC "[0L", 5, 2, {{2, "BBBBBBBBBB"}, {3, "CCCCCCCCCC"}}},
            {"insert more rows than the window holds", ESC "[999L", 5, 2, {{1, "AAAAAAAAAA"}, {2, ""}, {25, ""}}},
            {"delete a row", ESC "[1M", 5, 2, {{1, "AAAAAAAAAA"}, {2, "CCCCCCCCCC"}, {3, ""}}},
            {"delete 0 rows", ESC "[0M", 5, 2, {{2, "BBBBBBBBBB"}}},
        },
        1, 25, rows);
}

// Tab stops are columns 1, 9, 17 and so on. Eight letters put the cursor on stop 9, and two tabs
// take it to 17 and 25. In the form feed case 1;5;44 makes 0x9F, and the cyan foreground turns
// that into 0x9B with intensity, blink and background kept.
TEST_F(InterpreterTest, ControlBytes) {
    Run({
        {"CR LF", "AB\r\nC", 2, 2, {{1, "AB"}, {2, "C"}}},
        {"backspace erases the character before the cursor", "ABC\b", 3, 1, {{1, "AB"}}},
        {"backspace in column 1 does nothing", "\b", 1, 1},
        {"tab to the next stop", "\t", 9, 1},
        {"tab from a stop moves a whole stop", "ABCDEFGH" "\t" "\t", 25, 1},
        {"tab from column 70 to 73", ESC "[1;70H\t", 73, 1},
        {"tab from column 71 does nothing", ESC "[1;71H\t", 71, 1},
        {"form feed turns the foreground cyan and clears", ESC "[1;5;44mAB\f", 1, 1, {{1, ""}}, 0x9B, {{1, 1, ' ', 0x9B}}},
        {"NUL is written as its glyph", "\0A"s, 3, 1, {}, {}, {{1, 1, 0, 0x07}, {1, 2, 'A', 0x07}}},
        {"other controls are glyphs", "\x01\x1A", 3, 1, {}, {}, {{1, 1, 0x01, 0x07}, {1, 2, 0x1A, 0x07}}},
        {"wrap at the right edge", std::string(81, 'x'), 2, 2, {{1, std::string(80, 'x')}, {2, "x"}}},
    });
}

// Ten letters leave the cursor in column 11. The next stop, 17, lies outside the 12 columns, so
// the cursor ends in the last one instead of wrapping.
TEST_F(InterpreterTest, TabStopsAtANarrowWindowsEdge) {
    screen.SetWindow(1, 1, 12, 25);
    Feed("ABCDEFGHIJ\t");
    EXPECT_EQ(screen.WhereX(), 12);
}

// A final byte ends a sequence whether or not it is known, so what follows is text again. An
// unknown one is then handled as an ordinary byte: X is written and CR returns the cursor. M
// depends on its parameters: with a number it deletes rows, without one it opens a music text that
// runs to 0x0E or ^C. Inside quotes m and p are plain data, and the other kind of quote does not
// close the string.
TEST_F(InterpreterTest, Sequences) {
    Run({
        {"ESC and another byte shows only that byte", ESC "x" ESC "\r", 1, 1, {{1, "x"}}},
        {"ESC twice, then a sequence", ESC ESC "[31m", 1, 1, {{1, ""}}, 0x04},
        {"unknown final is written", ESC "[5X", 2, 1, {{1, "X"}}},
        {"unknown control final is handled", ESC "[5\r" "A", 2, 1, {{1, "A"}}},
        {"finals that show nothing", ESC "[5P" ESC "[6n" ESC "[p" ESC "[@", 1, 1, {{1, ""}}},
        {"private mode 7 does nothing", "AB" ESC "[?7h" ESC "[=7h" ESC "[7l", 3, 1, {{1, "AB"}}},
        {"quoted strings hold any byte", ESC "[\"a;m\"p" ESC "['x\"y'p", 1, 1, {{1, ""}}},
        {"ESC ends a string", ESC "[\"abc" ESC "[31mZ", 2, 1, {{1, "Z"}}, 0x04},
        {"split sequence", ESC "[" "1;" "31" "m" "A", 2, 1, {{1, "A"}}, 0x0C},
        {"music is collected, not written", ESC "[MT120L8CDE\x0E" "A", 2, 1, {{1, "A"}}},
        {"music ended by ^C", ESC "[ML8C\x03" "A", 2, 1, {{1, "A"}}},
        {"M with a parameter deletes a row", "A" ESC "[1M", 2, 1, {{1, ""}}},
    });
}

TEST_F(InterpreterTest, TextModeSwitch) {
    Feed(ESC "[1;33;44m" "Hello");
    // A coloured text and a small window, so that the mode switch has a screen, a colour and a
    // window to put back.
    screen.SetWindow(1, 3, 80, 10);
    Feed(ESC "[=3h");
    EXPECT_EQ(screen.Mode(), 3);
    EXPECT_EQ(RowText(1), "");
    EXPECT_EQ(screen.TextAttr(), 0x07) << "the colour at program start";
    // GetWindow counts from 0, SetWindow from 1: this is the whole 80 by 25 screen.
    EXPECT_EQ(screen.GetWindow(), (platform::Window{0, 0, 79, 24}));
    EXPECT_EQ(AttrAt(1, 1), 0x07);

    Feed(ESC "[1h");
    EXPECT_EQ(screen.Mode(), 1);
    EXPECT_EQ(screen.Columns(), 40);
    // The goto reaches column 40, but R is 40 - 1 = 39, so the move to the right brings the cursor
    // back by one.
    Feed(ESC "[2;40H" ESC "[5C");
    EXPECT_EQ(screen.WhereX(), 39) << "R follows the 40-column window";
    Feed(ESC "[4l");
    EXPECT_EQ(screen.Mode(), 1) << "modes above 3 do nothing";
}

TEST_F(InterpreterTest, TextModeReturnsToTheStartColour) {
    // Set before the reset, which is when the start colour is read. The red fed afterwards must
    // not be what the mode switch returns to.
    screen.SetTextAttr(0x1F);
    doorlayer::ResetLocalInterpreter();
    Feed(ESC "[31m" ESC "[=2h");
    EXPECT_EQ(screen.TextAttr(), 0x1F);
    // The far corner shows that the cleared cells carry the start colour too, not just the current
    // attribute.
    EXPECT_EQ(AttrAt(25, 80), 0x1F);
}

// Unlike the ANSI moves, the AVATAR ones stop at the limits and do not wrap: down from row 22
// stays on 22. Bytes after the attribute and goto commands are plain data, so ESC there is
// attribute 0x1B, and 0x18 is row 24, outside the 23 rows. The parameter case relies on leftovers:
// ESC [2D moves from column 3 to 1 and leaves its 2 behind, and ^V C then moves right by that 2,
// back to 3.
TEST_F(InterpreterTest, Avatar) {
    Run(
        {
            {"attribute", CTRL_V "\x01\x1E", 1, 1, {}, 0x1E},
            {"attribute bytes are data, ESC too", CTRL_V "\x01" ESC "A", 2, 1, {{1, "A"}}, 0x1B},
            {"blink", CTRL_V "\x02", 1, 1, {}, 0x87},
            {"up", ESC "[5;5H" CTRL_V "\x03", 5, 4},
            {"up in row 1 stays", CTRL_V "\x03", 1, 1},
            {"down", ESC "[21;5H" CTRL_V "\x04", 5, 22},
            {"down stops at row B", ESC "[22;5H" CTRL_V "\x04", 5, 22},
            {"left", ESC "[5;5H" CTRL_V "\x05", 4, 5},
            {"left in column 1 stays", CTRL_V "\x05", 1, 1},
            {"right", ESC "[5;5H" CTRL_V "\x06", 6, 5},
            {"right stops at column R", ESC "[5;79H" CTRL_V "\x06", 79, 5},
            {"goto row 5 column 10", CTRL_V "\x08\x05\x0A", 10, 5},
            {"goto bytes are data", CTRL_V "\x08\x16\x19", 25, 22},
            {"goto outside the window does nothing", ESC "[2;2H" CTRL_V "\x08\x18\x01", 2, 2},
            {"ignored commands", CTRL_V "\x09" CTRL_V "\x0A" CTRL_V "\x0B" CTRL_V "\x0C" CTRL_V "\x0E", 1, 1, {{1, ""}}},
            {"unknown command is a final byte", CTRL_V "Z", 2, 1, {{1, "Z"}}},
            {"unknown command uses the parameters as they stand", ESC "[3;3H" ESC "[2D" CTRL_V "C", 3, 3},
            {"ESC after ^V starts a sequence", CTRL_V ESC "[31mA", 2, 1, {{1, "A"}}, 0x04},
            {"^V ^V writes the ^V glyph", CTRL_V CTRL_V, 2, 1, {}, {}, {{1, 1, 0x16, 0x07}}},
        },
        1, 23);
}

// ^Y takes a byte and a count; ^V ^Y takes a length, that many bytes and a count. The repeated
// bytes go through the interpreter again, so the 6-byte pattern ESC [31mX colours as well as
// writes, and a pattern of "^Y + 2" played twice writes four plus signs. In the length's place
// ESC, ^V and ^Y start a command of their own instead of meaning 27, 22 or 25. Other control bytes
// do count, such as 0x1A for 26.
TEST_F(InterpreterTest, AvatarRepetition) {
    Run({
        {"^Y repeats a character", CTRL_Y "*\x05", 6, 1, {{1, "*****"}}},
        {"^Y count 0 writes nothing", CTRL_Y "*\x00"s, 1, 1, {{1, ""}}},
        {"^Y repeats a control through the control handler", CTRL_Y "\n\x03" "A", 2, 4, {{4, "A"}}},
        {"^Y repeats ESC as its glyph", CTRL_Y ESC "\x02", 3, 1, {}, {}, {{1, 1, 0x1B, 0x07}, {1, 2, 0x1B, 0x07}}},
        {"^Y inside a sequence starts over", ESC "[31" CTRL_Y "-\x03", 4, 1, {{1, "---"}}, 0x07},
        {"^V ^Y repeats a pattern", CTRL_V CTRL_Y "\x02" "ab\x03", 7, 1, {{1, "ababab"}}},
        {"a pattern is interpreted", CTRL_V CTRL_Y "\x06" ESC "[31mX\x02", 3, 1, {{1, "XX"}}, 0x04, {{1, 2, 'X', 0x04}}},
        {"a pattern holds ^V and ^Y as data", CTRL_V CTRL_Y "\x03" CTRL_Y "+\x02" "\x02", 5, 1, {{1, "++++"}}},
        {"an empty pattern", CTRL_V CTRL_Y "\x00\x09"s "A", 2, 1, {{1, "A"}}},
        {"a control byte as the length is data", CTRL_V CTRL_Y "\x1A" + std::string(26, '=') + "\x01", 27, 1,
         {{1, std::string(26, '=')}}},
        {"ESC as the length starts a sequence", CTRL_V CTRL_Y ESC "[31mX", 2, 1, {{1, "X"}}, 0x04, {{1, 1, 'X', 0x04}}},
        {"^V as the length starts a command", CTRL_V CTRL_Y CTRL_V "\x01\x1E" "X", 2, 1, {{1, "X"}}, 0x1E},
        {"^Y as the length starts a repeat", CTRL_V CTRL_Y CTRL_Y "*\x03", 4, 1, {{1, "***"}}, 0x07},
    });
}

// Three bytes times 255 would be 765; the output stops at 255. That fills three rows of 80 and 15
// columns of the fourth, which puts the cursor in column 16.
TEST_F(InterpreterTest, PatternCutAt255Bytes) {
    Feed(CTRL_V CTRL_Y "\x03" "abc\xFF");
    std::string all;
    for (int row = 1; row <= 4; ++row) all += RowText(row);
    std::string expected;
    while (expected.size() < 255) expected += "abc";
    EXPECT_EQ(all, expected.substr(0, 255));
    EXPECT_EQ(screen.WhereY(), 4);
    EXPECT_EQ(screen.WhereX(), 16);
}

// A pattern whose repetition holds a pattern command that reproduces itself
// would nest for ever; the nesting and the re-fed bytes are bounded.
int deepestPattern = 0;
// Counts calls of the trace, which the bound in the next test takes as one for a byte, whether it
// comes from outside or from a repetition. The callback is a plain function without a context
// argument, so its results go into globals that a test must set to 0 first.
long tracedBytes = 0;
void NoteDepth(uint8_t, doorlayer::InterpreterState, const char*, doorlayer::InterpreterState, int depth) {
    deepestPattern = std::max(deepestPattern, depth);
    ++tracedBytes;
}

// The outer pattern is the five bytes ^V ^Y 5 ^V ^Y. Played back to back, its own rounds supply
// the body and count of the pattern it opens, so one level starts the next.
TEST_F(InterpreterTest, SelfReproducingPatternEnds) {
    deepestPattern = 0;
    tracedBytes = 0;
    doorlayer::SetInterpreterTrace(NoteDepth);
    Feed(CTRL_V CTRL_Y "\x05" CTRL_V CTRL_Y "\x05" CTRL_V CTRL_Y "\xFF");
    // Detached here because neither SetUp nor TearDown does so, and the trace is not tied to this
    // test.
    doorlayer::SetInterpreterTrace(nullptr);
    EXPECT_EQ(deepestPattern, doorlayer::kMaxPatternDepth);
    // 9 is the number of bytes fed from outside: three for the command, five of pattern and the
    // count.
    EXPECT_LE(tracedBytes, 9 + doorlayer::kMaxRepeatedBytes);

    // The cut may leave the interpreter in the middle of a command, so it is reset before the
    // check that it still works.
    doorlayer::ResetLocalInterpreter();
    Feed(ESC "[2J" "ok");
    EXPECT_EQ(RowText(1), "ok");
}

// Repetition that one outside byte sets off is bounded; any single pattern
// fits, even one made of ^Y repeats. BEL makes each repeat countable.
TEST_F(InterpreterTest, RepetitionIsBoundedButAPatternOfRepeatsFits) {
    // Seven bytes that set off 85 * 255 = 21675 bells. A bell makes three Sound calls, so 65025
    // are expected if nothing is cut.
    const std::string repeats = CTRL_V CTRL_Y "\x03" CTRL_Y "\a\xFF" "\x55";  // 85 x 255 BELs
    Feed(repeats);
    EXPECT_EQ(recorder.ToneCalls(), 3 * 85 * 255);

    recorder.Clear();
    // As many copies as a one-byte length can cover: 36 * 7 = 252 bytes. Uncut they would ring 36
    // times as often as a single one.
    std::string nested;
    while (nested.size() + repeats.size() <= 255) nested += repeats;
    Feed(CTRL_V CTRL_Y + std::string(1, static_cast<char>(nested.size())) + nested + "\x01");
    EXPECT_GT(recorder.ToneCalls(), 3 * 85 * 255);
    EXPECT_LE(recorder.ToneCalls(), 3 * doorlayer::kMaxRepeatedBytes);
    // Running into the bound must still end in plain text, or the bytes that follow would be taken
    // for parts of a command.
    EXPECT_FALSE(doorlayer::InterpreterBusy());
}

// The credit bounds the repetition of a whole stream, not of one byte:
// nested patterns that each spend the full credit, back to back, get the
// credit of their bytes only. Through InterpretLocal and InterpretLocalText
// alike, every byte counts.
TEST_F(InterpreterTest, BackToBackNestedPatternsGetTheCreditOfTheirBytes) {
    const std::string nested = CTRL_V CTRL_Y "\x05" CTRL_V CTRL_Y "\x05" CTRL_V CTRL_Y "\xFF";
    // 200 times 9 + 2 bytes, 2200 in all. The "ok" between the patterns is ordinary text that may
    // be swallowed by a nested command.
    std::string stream;
    for (int i = 0; i < 200; ++i) stream += nested + "ok";
    const doorlayer::Interpreter& in = doorlayer::state.screen.interpreter;
    // Filled by the first pass and compared in the second, so the order false, true in the loop
    // matters.
    platform::TextScreen byByte;
    for (bool whole : {false, true}) {
        SCOPED_TRACE(whole ? "whole" : "byte by byte");
        screen = platform::TextScreen();
        doorlayer::ResetLocalInterpreter();
        if (whole) {
            doorlayer::InterpretLocalText(stream);
        } else {
            Feed(stream);
        }
        // Repeated bytes are not counted as bytes in. The count also has to start from 0 in both
        // passes, which is the reset's work.
        EXPECT_EQ(in.bytesIn, stream.size());
        // Without this the upper bound would prove little: the stream has to use more than the
        // fixed allowance before the credit earned per byte comes into play.
        EXPECT_GT(in.repeated, static_cast<uint64_t>(doorlayer::kMaxRepeatedBytes));
        EXPECT_LE(in.repeated, doorlayer::kMaxRepeatedBytes + doorlayer::kRepeatCreditPerByte * in.bytesIn);
        if (whole) {
            EXPECT_TRUE(screen == byByte);
        } else {
            byByte = screen;
        }
    }
}

// Real text never runs the credit dry: ^Y runs back to back, the densest
// flat repetition, are all shown, however long the text.
TEST_F(InterpreterTest, RunsBackToBackAreNeverCut) {
    std::string runs;
    for (int i = 0; i < 3000; ++i) runs += CTRL_Y "-\xFF";
    runs += CTRL_V CTRL_Y "\x03" CTRL_Y "\a\xFF" "\x55";  // and then a pattern of 85 runs of BEL
    Feed(runs);
    // Pattern bytes and the runs they set off both count as repeated: 3000 * 255 dashes, 85 rounds
    // of a 3-byte pattern (255), and 85 * 255 bells, together 786930. An exact match means that
    // nothing was cut.
    EXPECT_EQ(doorlayer::state.screen.interpreter.repeated, 3000u * 255 + 255 + 85 * 255);
    EXPECT_EQ(recorder.ToneCalls(), 3 * 85 * 255);
}

TEST_F(InterpreterTest, NestedPatternsWithinTheBoundStillRepeat) {
    // The outer pattern holds "^V ^Y 1 x 3" and is repeated twice: xxx xxx.
    Feed(CTRL_V CTRL_Y "\x05" CTRL_V CTRL_Y "\x01" "x\x03" "\x02");
    EXPECT_EQ(RowText(1), "xxxxxx");
}

// The command takes attribute, character, lines and columns. The attribute becomes the current
// colour and the cursor stays at the area's corner. From row 22, column 79, a 5 by 5 area shrinks
// to one row of two cells. A command byte in the place of an argument breaks the area off, but an
// attribute already read stays: 0x1F followed by ESC [32m gives 0x1A, green with the old
// background and intensity.
TEST_F(InterpreterTest, AvatarArea) {
    Run(
        {
            {"fills lines x columns from the cursor", ESC "[2;3H" CTRL_V "\x0D\x1F#\x02\x03", 3, 2,
             {{1, ""}, {2, "  ###"}, {3, "  ###"}, {4, ""}}, 0x1F, {{2, 3, '#', 0x1F}, {3, 5, '#', 0x1F}, {2, 6, ' ', 0x07}}},
            {"clipped to the window", ESC "[22;79H" CTRL_V "\x0D\x1E*\x05\x05", 79, 22,
             {{22, std::string(78, ' ') + "**"}, {23, ""}}, 0x1E},
            {"other control bytes are data", CTRL_V "\x0D\x4E\x0D\x02\x02", 1, 1, {{3, ""}}, 0x4E,
             {{1, 1, 0x0D, 0x4E}, {2, 2, 0x0D, 0x4E}, {1, 3, ' ', 0x07}}},
            {"ESC as the attribute starts a sequence", CTRL_V "\x0D" ESC "[31mX", 2, 1, {{1, "X"}, {2, ""}}, 0x04,
             {{1, 1, 'X', 0x04}}},
            {"ESC after the attribute starts a sequence", CTRL_V "\x0D\x1F" ESC "[32mX", 2, 1, {{1, "X"}, {2, ""}}, 0x1A},
            {"^V as the line count starts a command", CTRL_V "\x0D\x1F#" CTRL_V "\x01\x4E" "X", 2, 1, {{1, "X"}, {2, ""}},
             0x4E},
            {"^Y as the column count starts a repeat", CTRL_V "\x0D\x1F#\x02" CTRL_Y "-\x03", 4, 1, {{1, "---"}, {2, ""}},
             0x1F},
            {"zero lines fill nothing", CTRL_V "\x0D\x1F#\x00\x05"s, 1, 1, {{1, ""}}, 0x1F},
        },
        1, 22);
    // Holds for the last case run: rows 1 to 22, counted from 0 here.
    EXPECT_EQ(screen.GetWindow(), (platform::Window{0, 0, 79, 21})) << "the window stays";
}

TEST_F(InterpreterTest, BellSoundsThreeTones) {
    Feed("\a");
    EXPECT_EQ(recorder.Tune(), (std::vector<Sound>{{600, 40}, {800, 40}, {1000, 40}}));
    // The tune ends with the third tone, so the speaker is switched off without a further delay.
    EXPECT_EQ(recorder.Tone(), 0u) << "silent afterwards";
    EXPECT_EQ(RowText(1), "");
    EXPECT_EQ(screen.WhereX(), 1);
}

TEST_F(InterpreterTest, QuietBellSilencesBellAndMusic) {
    doorlayer::state.files.QuietBell = true;
    Feed("\a" ESC "[MT120L8CDE\x0E");
    // An empty tune also means that no time passed, since the recorder enters a delay even when
    // the speaker is silent.
    EXPECT_TRUE(recorder.Tune().empty());
    EXPECT_EQ(recorder.ToneCalls(), 0);
    EXPECT_EQ(RowText(1), "");
    EXPECT_EQ(screen.WhereX(), 1);
}

TEST_F(InterpreterTest, MusicGoesToThePlayer) {
    Feed(ESC "[MT120L8CDE\x0E");
    // An eighth at tempo 120 lasts 250 ms, of which 7/8 sounds: 218.75, rounded to 219, and 31 ms
    // of silence.
    EXPECT_EQ(recorder.Tune(),
              (std::vector<Sound>{{523, 219}, {0, 31}, {587, 219}, {0, 31}, {659, 219}, {0, 31}}));
    EXPECT_EQ(RowText(1), "");
}

TEST_F(InterpreterTest, MusicTextStartsAfterTheM) {
    // "FT120C": F is the first note.
    Feed(ESC "[MFT120C\x0E");
    // An ASSERT, because the lines below index the tune. Entry 1 is the gap after the first note.
    ASSERT_GE(recorder.Tune().size(), 3u);
    EXPECT_EQ(recorder.Tune()[0], (Sound{698, 438}));
    EXPECT_EQ(recorder.Tune()[2], (Sound{523, 438}));
}

TEST_F(InterpreterTest, BusyInsideASequence) {
    using S = doorlayer::InterpreterState;
    // The steps run on from one another without a reset, so an entry's state depends on those
    // before it. Several pairs show a command waiting for more: after ^Y and x the interpreter
    // still needs the count, and an area is not over until its column count arrives.
    const std::vector<std::pair<std::string, S>> steps = {
        {ESC, S::Escape}, {"[", S::CsiStart}, {"1", S::Number}, {";", S::Params},
        {"'", S::String}, {";m", S::String}, {"'", S::Params}, {"m", S::Text},
        {CTRL_V, S::AvatarCommand}, {"\x08", S::AvatarGoto}, {"\x01", S::AvatarGoto}, {"\x01", S::Text},
        {CTRL_V "\x01", S::AvatarAttribute}, {"\x07", S::Text},
        {CTRL_Y, S::RepeatByte}, {"x", S::RepeatByte}, {"\x01", S::Text},
        {CTRL_V CTRL_Y, S::PatternLength}, {"\x01", S::PatternCollect}, {"a", S::PatternCollect}, {"\x01", S::Text},
        {CTRL_V "\x0D", S::AvatarArea}, {"\x07..", S::AvatarArea}, {"\x01", S::Text},
        {CTRL_V CTRL_Y, S::PatternLength}, {ESC, S::Escape}, {"[m", S::Text},
        {CTRL_V "\x0D\x07", S::AvatarArea}, {CTRL_Y, S::RepeatByte}, {"x\x01", S::Text},
        {CTRL_V "\x0D\x07#", S::AvatarArea}, {CTRL_V, S::AvatarCommand}, {"\x05", S::Text},
        {ESC "[M", S::Music}, {"C", S::Music}, {"\x0E", S::Text},
    };
    for (const auto& [bytes, state] : steps) {
        Feed(bytes);
        EXPECT_EQ(doorlayer::LocalInterpreterState(), state)
            << "after " << bytes << ": " << doorlayer::InterpreterStateName(doorlayer::LocalInterpreterState());
        EXPECT_EQ(doorlayer::InterpreterBusy(), state != S::Text);
    }
}

// Feeding a text whole, byte by byte through InterpretLocal, or in odd
// pieces with other calls between them gives the same screen and tune.
TEST_F(InterpreterTest, SplitFeedingGivesTheSameScreen) {
    // Mixes colours, AVATAR commands, patterns, music, strings and broken-off commands, so that
    // the pieces cut them at awkward points: between parameters, inside a pattern or before a
    // count.
    const std::string art =
        ESC "[2J" ESC "[1;33;44m" "Title" ESC "[0m\r\n" ESC "[7m" ESC "[31mrev" ESC "[0m " CTRL_V "\x01\x1E" "av"
        CTRL_Y "\xDB\x07" CTRL_V CTRL_Y "\x02" "ab\x03" CTRL_V "\x08\x05\x0A" "goto" ESC "[3;5H" ESC "[K"
        ESC "[s" ESC "[10C!" ESC "[u?" "\t|" ESC "[MT200L16CDEFG\x0E" "end" CTRL_V "\x0D\x4E\xB1\x02\x04"
        ESC "[;;5;;31;;;44;1;0;0;0;0;36m" "x" ESC "[0;0;0;0;0;0;0;0;0;31;32m" "w" ESC "[12;;H" "y" ESC "[=" "3;" "1m" ESC ESC "[" ESC "[32m" "z"
        CTRL_V CTRL_Y ESC "[35m" "p" CTRL_V "\x0D\x1F" ESC "[36m" "q" CTRL_V "\x0D\x1F#" CTRL_Y "r\x04"
        CTRL_V CTRL_Y CTRL_V "\x01\x2E" "s";

    doorlayer::InterpretLocalText(art);
    // A copy, since the screen is replaced in the loop. It comes from InterpretLocalText with the
    // text in one call.
    const platform::TextScreen whole = screen;
    const std::vector<Sound> wholeTune = recorder.Tune();

    // 0 stands for InterpretLocal, byte by byte; the others are piece lengths, which cut the text
    // at different places.
    for (size_t piece : {0u, 2u, 3u, 7u}) {
        SCOPED_TRACE(piece);
        screen = platform::TextScreen();
        recorder.Clear();
        doorlayer::ResetLocalInterpreter();
        doorlayer::ResetMusicPlayer();
        if (piece == 0) {
            Feed(art);  // one InterpretLocal call a byte
        } else {
            for (size_t i = 0; i < art.size(); i += piece) {
                // The last piece may be shorter; substr stops at the end of the text.
                doorlayer::InterpretLocalText(std::string_view(art).substr(i, piece));
                (void)doorlayer::InterpreterBusy();
            }
        }
        EXPECT_TRUE(screen == whole);
        // Adds a readable difference when the comparison above fails.
        EXPECT_EQ(platform::ScreenDumpText(screen), platform::ScreenDumpText(whole));
        EXPECT_EQ(recorder.Tune(), wholeTune);
    }
}

TEST_F(InterpreterTest, NoScreenNoCrash) {
    // Clears, writes and sets a colour with no screen to do it on; getting to the end is the whole
    // test. TearDown clears the devices anyway.
    doorlayer::devices.screen = nullptr;
    Feed(ESC "[2J" "text" CTRL_V "\x01\x1F");
    SUCCEED();
}

}  // namespace
}  // namespace interptest
