/*
 * Drives an in-memory text screen of 25 rows through writes, scrolls, line operations and mode
 * changes, then checks the cells, cursor and window left behind. Where a test needs both, it sets
 * the window before the cursor, because cursor positions are relative to the window. SetWindow,
 * GotoXY, WhereX and WhereY count from 1, while Put, At, GetWindow, CursorRow and CursorCol count
 * from 0, so many expected values differ by one from the arguments. Results are read back cell by
 * cell, as saved bytes, or as the dump text, which is checked first in memory and then on disk.
 */
#include "platform/terminal/screen.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace platform {
namespace {

// The characters of a screen row, trailing blanks kept.
std::string Row(const TextScreen& s, int row) {
    // Goes through At rather than the cells themselves, so a column outside the screen comes back
    // as a blank instead of failing.
    std::string out;
    for (int col = 0; col < TextScreen::kMaxColumns; ++col) out.push_back(static_cast<char>(s.At(row, col).ch));
    return out;
}

// Works on its own copy and strips only spaces, so a row of blanks becomes the empty string that
// the tables expect for an untouched row.
std::string Trimmed(std::string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

// Every byte goes in as a glyph, control codes included. The cast keeps bytes such as 0xC4 from
// turning negative where char is signed.
void Write(TextScreen& s, std::string_view text) {
    for (char c : text) s.WriteGlyph(static_cast<uint8_t>(c));
}

TEST(TextScreenTest, StartsBlankGreyOnBlackInMode3) {
    TextScreen s;
    EXPECT_EQ(s.Mode(), 3);
    EXPECT_EQ(s.Columns(), 80);
    EXPECT_EQ(s.At(24, 79), (Cell{' ', 0x07}));
    EXPECT_EQ(s.GetWindow(), (Window{0, 0, 79, 24}));
    EXPECT_EQ(s.WhereX(), 1);
    EXPECT_EQ(s.WhereY(), 1);
    // Outside the screen reads as a blank and writes nothing.
    s.Put(25, 0, Cell{'X', 0x1F});
    // Column 80 of row 0 would be the same offset as column 0 of row 1 if only the offset were
    // checked. The comparison with a new screen below would show such a stray write.
    s.Put(0, 80, Cell{'X', 0x1F});
    s.Put(-1, -1, Cell{'X', 0x1F});
    EXPECT_EQ(s.At(25, 0), (Cell{' ', 0x07}));
    EXPECT_EQ(s.At(-1, 3), (Cell{' ', 0x07}));
    EXPECT_EQ(s, TextScreen());
}

// Writing wraps at the window's right edge and scrolls at its bottom, and
// never touches cells outside the window.
TEST(TextScreenTest, WriteWrapsAndScrollsInsideTheWindow) {
    struct Case {
        const char* name;
        int x1, y1, x2, y2;      // window, from 1
        int gx, gy;              // GotoXY before writing
        std::string text;
        int wantX, wantY;        // cursor after, window-relative
        std::vector<std::pair<int, std::string>> rows;  // screen row from 0, trimmed text
    };
    // In "window wrap" the cursor starts at screen column 13, so "ab" fills columns 13 and 14 and
    // "cd" goes to columns 10 and 11 of the next row, leaving x at 3. In "bottom of window
    // scrolls" the wrap after "12345abcde" scrolls at once: "12345" is lost, "abcde" moves up and
    // "XY" follows below it. The empty rows 1 and 4 show that nothing left the window.
    const std::vector<Case> cases = {
        {"plain", 1, 1, 80, 25, 1, 1, "Hello", 6, 1, {{0, "Hello"}}},
        {"wrap at column 80", 1, 1, 80, 25, 79, 1, "abc", 2, 2, {{0, std::string(78, ' ') + "ab"}, {1, "c"}}},
        {"last cell wraps at once", 1, 1, 80, 25, 80, 1, "Z", 1, 2, {{0, std::string(79, ' ') + "Z"}}},
        {"window wrap", 11, 3, 15, 5, 4, 1, "abcd", 3, 2, {{2, std::string(13, ' ') + "ab"}, {3, std::string(10, ' ') + "cd"}}},
        {"bottom of window scrolls", 11, 3, 15, 4, 1, 1, "12345abcdeXY", 3, 2,
         {{2, std::string(10, ' ') + "abcde"}, {3, std::string(10, ' ') + "XY"}, {4, ""}, {1, ""}}},
        {"whole screen scrolls at 80,25", 1, 1, 80, 25, 80, 25, "Q", 1, 25, {{23, std::string(79, ' ') + "Q"}, {24, ""}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TextScreen s;
        s.SetWindow(c.x1, c.y1, c.x2, c.y2);
        s.GotoXY(c.gx, c.gy);
        Write(s, c.text);
        EXPECT_EQ(s.WhereX(), c.wantX);
        EXPECT_EQ(s.WhereY(), c.wantY);
        for (const auto& [row, text] : c.rows) EXPECT_EQ(Trimmed(Row(s, row)), text) << "row " << row;
    }
}

TEST(TextScreenTest, ScrolledInRowTakesTheCurrentAttribute) {
    TextScreen s;
    s.SetWindow(1, 1, 80, 2);
    s.SetTextAttr(0x1E);
    s.GotoXY(1, 2);
    // The cursor is on the window's last row, so the line feed scrolls instead of moving down.
    s.LineFeed();
    EXPECT_EQ(s.At(1, 0), (Cell{' ', 0x1E}));
    EXPECT_EQ(s.At(2, 0), (Cell{' ', 0x07}));  // below the window: untouched
}

TEST(TextScreenTest, GotoXYIsWindowRelativeAndIgnoredOutside) {
    TextScreen s;
    s.SetWindow(1, 2, 80, 24);
    EXPECT_EQ(s.CursorRow(), 1);
    s.GotoXY(10, 5);
    // Window row 5 is screen row 5 from 0, because the window starts one row down: (2 - 1) + (5 -
    // 1) = 5.
    EXPECT_EQ(s.CursorRow(), 5);
    EXPECT_EQ(s.CursorCol(), 9);
    // The window has 23 rows, so y = 24 is just outside it although the screen has such a row. A
    // pair with one bad half is dropped whole: the good half does not move the cursor either.
    for (auto [x, y] : std::vector<std::pair<int, int>>{{0, 1}, {1, 0}, {81, 1}, {1, 24}, {-3, 2}}) {
        s.GotoXY(x, y);
        EXPECT_EQ(s.WhereX(), 10) << x << "," << y;
        EXPECT_EQ(s.WhereY(), 5) << x << "," << y;
    }
    s.GotoXY(80, 23);
    EXPECT_EQ(s.CursorRow(), 23);
    EXPECT_EQ(s.CursorCol(), 79);
}

TEST(TextScreenTest, InvalidWindowsAreIgnored) {
    TextScreen s;
    s.SetWindow(5, 5, 10, 10);
    const Window before = s.GetWindow();
    // In turn: an edge at zero, left beyond right, top beyond bottom, and one column or row more
    // than the screen has.
    for (auto w : std::vector<std::array<int, 4>>{{0, 1, 10, 10}, {1, 0, 10, 10}, {11, 1, 10, 10}, {1, 11, 10, 10},
                                                  {1, 1, 81, 25}, {1, 1, 80, 26}}) {
        s.SetWindow(w[0], w[1], w[2], w[3]);
        EXPECT_EQ(s.GetWindow(), before);
    }
    // Equal edges are valid and give a window of a single cell.
    s.SetWindow(1, 1, 1, 1);
    EXPECT_EQ(s.GetWindow(), (Window{0, 0, 0, 0}));
}

// A screen whose every row names itself, for the line operations.
TextScreen Numbered() {
    // Rows run from 'A' to 'Y' in attribute 0x07. No cell is a blank, so any blank found later was
    // put there by the operation under test.
    TextScreen s;
    for (int row = 0; row < 25; ++row)
        for (int col = 0; col < 80; ++col) s.Put(row, col, Cell{static_cast<uint8_t>('A' + row), 0x07});
    return s;
}

TEST(TextScreenTest, LineOperationsStayInsideTheWindow) {
    struct Case {
        const char* name;
        void (*op)(TextScreen&);
        std::vector<std::string> rows;  // screen rows 1..5 and columns 8..12 (from 0); the window is columns 9..11
    };
    // Window columns 10..12, rows 2..4 (from 1); cursor at window row 2, column 2.
    const std::vector<Case> cases = {
        {"ClrEol", [](TextScreen& s) { s.ClrEol(); }, {"BBBBB", "CCCCC", "DD  D", "EEEEE", "FFFFF"}},
        {"InsLine", [](TextScreen& s) { s.InsLine(); }, {"BBBBB", "CCCCC", "D   D", "EDDDE", "FFFFF"}},
        {"DelLine", [](TextScreen& s) { s.DelLine(); }, {"BBBBB", "CCCCC", "DEEED", "E   E", "FFFFF"}},
        {"ScrollUp", [](TextScreen& s) { s.ScrollUp(); }, {"BBBBB", "CDDDC", "DEEED", "E   E", "FFFFF"}},
        {"ClrScr", [](TextScreen& s) { s.ClrScr(); }, {"BBBBB", "C   C", "D   D", "E   E", "FFFFF"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TextScreen s = Numbered();
        s.SetWindow(10, 3, 12, 5);
        s.GotoXY(2, 2);
        // Set after the screen is filled, so that 0x4F marks just the cells the operation blanks.
        // The cursor is then on the middle cell of a 3 x 3 window: InsLine pushes the D row down
        // and drops E, DelLine pulls E up, and ScrollUp starts from the window's top whatever the
        // cursor row.
        s.SetTextAttr(0x4F);
        c.op(s);
        for (int i = 0; i < 5; ++i) {
            std::string got;
            // Five columns are read for a window of three, so the first and last characters are
            // neighbours that must stay as they were.
            for (int col = 8; col < 13; ++col) got.push_back(static_cast<char>(s.At(i + 1, col).ch));
            EXPECT_EQ(got, c.rows[static_cast<size_t>(i)]) << "row " << i + 1;
        }
        EXPECT_EQ(s.At(0, 11).ch, 'A');
        EXPECT_EQ(s.At(3, 20).ch, 'D');
        // Blanks are in the current attribute, the rest keeps its own.
        for (int row = 2; row <= 4; ++row)
            for (int col = 9; col <= 11; ++col) {
                const Cell& cell = s.At(row, col);
                EXPECT_EQ(cell.attr, cell.ch == ' ' ? 0x4F : 0x07);
            }
    }
}

TEST(TextScreenTest, ClrScrHomesAndBackspaceStopsAtTheLeftEdge) {
    TextScreen s;
    s.SetWindow(5, 5, 20, 10);
    s.GotoXY(3, 4);
    s.ClrScr();
    EXPECT_EQ(s.WhereX(), 1);
    EXPECT_EQ(s.WhereY(), 1);
    s.GotoXY(2, 3);
    s.Backspace();
    EXPECT_EQ(s.WhereX(), 1);
    // A second step back at the left edge does nothing; it does not climb to the end of the row
    // above.
    s.Backspace();
    EXPECT_EQ(s.WhereX(), 1);
    EXPECT_EQ(s.WhereY(), 3);
    s.GotoXY(9, 3);
    s.CarriageReturn();
    EXPECT_EQ(s.WhereX(), 1);
    EXPECT_EQ(s.WhereY(), 3);
}

TEST(TextScreenTest, FortyColumnModes) {
    for (int mode : {0, 1, 2, 3}) {
        SCOPED_TRACE(mode);
        TextScreen s;
        // Attribute, text and window are all changed first, so the checks after SetMode show a
        // real reset and not the state of a new screen.
        s.SetTextAttr(0x1F);
        Write(s, "junk");
        s.SetWindow(2, 2, 10, 10);
        s.SetMode(mode);
        const int cols = mode <= 1 ? 40 : 80;
        EXPECT_EQ(s.Mode(), mode);
        EXPECT_EQ(s.Columns(), cols);
        EXPECT_EQ(s.GetWindow(), (Window{0, 0, cols - 1, 24}));
        EXPECT_EQ(s.CursorRow(), 0);
        EXPECT_EQ(s.CursorCol(), 0);
        EXPECT_EQ(s.At(0, 0), (Cell{' ', 0x07}));
        // Writing wraps at the mode's width.
        s.GotoXY(cols, 1);
        Write(s, "xy");
        EXPECT_EQ(s.At(0, cols - 1).ch, 'x');
        EXPECT_EQ(s.At(1, 0).ch, 'y');
        // Right edge 41 is too wide for 40 columns, so the call is ignored and right stays 39;
        // with 80 columns it is accepted and right becomes 40.
        s.SetWindow(1, 1, 41, 25);
        EXPECT_EQ(s.GetWindow().right, cols == 40 ? cols - 1 : 40);
    }
    TextScreen s;
    s.SetMode(7);  // not a text mode of this screen
    EXPECT_EQ(s.Mode(), 3);
}

TEST(TextScreenTest, SaveRestoreGivesTheSameCells) {
    TextScreen s;
    s.SetTextAttr(0x9C);
    // Both values wrap within a byte, which gives a varied pattern over all 80 x 25 cells.
    for (int i = 0; i < 2000; ++i) s.Put(i / 80, i % 80, Cell{static_cast<uint8_t>(i * 7), static_cast<uint8_t>(0x9C + i)});
    auto bytes = s.SaveBytes();
    // Each cell takes two bytes, character then attribute, row after row. Cell 1 is therefore
    // bytes 2 and 3, and cell 1999 starts at byte 3998 with 13993 mod 256 = 169.
    EXPECT_EQ(bytes[0], 0);
    EXPECT_EQ(bytes[1], 0x9C);
    EXPECT_EQ(bytes[2], 7);
    EXPECT_EQ(bytes[3], 0x9D);
    EXPECT_EQ(bytes[3998], static_cast<uint8_t>(1999 * 7));
    TextScreen other;
    other.RestoreBytes(bytes);
    EXPECT_EQ(other.SaveBytes(), bytes);
    for (int row = 0; row < 25; ++row)
        for (int col = 0; col < 80; ++col) EXPECT_EQ(other.At(row, col), s.At(row, col));
    // The cursor, window and attribute are not part of the copy.
    EXPECT_EQ(other.TextAttr(), 0x07);
}

// Scrolls, inserted and deleted rows in windows as wide as the screen (whose
// rows move whole) and narrower: the cells, the saved bytes and equality
// agree with rows moved one cell at a time in a plain copy.
TEST(TextScreenTest, RowMovesKeepCellsSavedBytesAndEqualityAgreed) {
    TextScreen s;
    std::vector<std::vector<Cell>> ref(25, std::vector<Cell>(80));
    for (int row = 0; row < 25; ++row)
        for (int col = 0; col < 80; ++col) {
            // The letter names the row and the attribute the column, so no two cells are equal and
            // a move off by one in either direction shows.
            const Cell cell{static_cast<uint8_t>('A' + row), static_cast<uint8_t>(col)};
            s.Put(row, col, cell);
            ref[row][col] = cell;
        }
    // window (x1, y1, x2, y2), cursor row within it (from 1), operation.
    struct Step {
        int x1, y1, x2, y2, row;
        char op;  // 'i' InsLine, 'd' DelLine, 's' ScrollUp
    };
    // The steps build on each other on one screen. The fourth inserts on the window's last row and
    // the eighth deletes in a window of one row; both only blank that row.
    const Step steps[] = {{1, 1, 80, 25, 1, 's'},  {1, 1, 80, 25, 5, 'i'},  {1, 3, 80, 20, 4, 'd'},
                          {1, 3, 80, 20, 18, 'i'}, {1, 1, 80, 25, 25, 'd'}, {11, 2, 70, 24, 3, 'i'},
                          {11, 2, 70, 24, 1, 's'}, {1, 10, 80, 10, 1, 'd'}, {1, 1, 80, 25, 1, 's'}};
    uint8_t attr = 0x10;
    for (const Step& step : steps) {
        s.SetWindow(step.x1, step.y1, step.x2, step.y2);
        s.GotoXY(1, step.row);
        // A new attribute for each step tells its blank row from those of earlier steps.
        s.SetTextAttr(++attr);
        const int left = step.x1 - 1, right = step.x2 - 1, top = step.y1 - 1, bottom = step.y2 - 1;
        // ScrollUp ignores the cursor and starts at the top of the window. For the third step, top
        // is 2 and the cursor row 4, so the deletion starts at row 5.
        const int at = step.op == 's' ? top : top + step.row - 1;
        const Cell blank{' ', attr};
        if (step.op == 'i') {
            s.InsLine();
            // Copies from the bottom up, so each row is read before it is overwritten; the
            // deletion below runs top down for the same reason.
            for (int row = bottom; row > at; --row)
                for (int col = left; col <= right; ++col) ref[row][col] = ref[row - 1][col];
            for (int col = left; col <= right; ++col) ref[at][col] = blank;
        } else {
            step.op == 'd' ? s.DelLine() : s.ScrollUp();
            for (int row = at; row < bottom; ++row)
                for (int col = left; col <= right; ++col) ref[row][col] = ref[row + 1][col];
            for (int col = left; col <= right; ++col) ref[bottom][col] = blank;
        }
    }
    // Filled by Put alone, so its rows have never been moved and the comparison with s does not
    // depend on how the cells got there.
    TextScreen plain;
    std::array<uint8_t, TextScreen::kSaveBytes> expected{};
    for (int row = 0; row < 25; ++row)
        for (int col = 0; col < 80; ++col) {
            ASSERT_EQ(s.At(row, col), ref[row][col]) << row << "," << col;
            EXPECT_EQ(s.RowCells(row)[col], ref[row][col]);
            plain.Put(row, col, ref[row][col]);
            expected[2 * (row * 80 + col)] = ref[row][col].ch;
            expected[2 * (row * 80 + col) + 1] = ref[row][col].attr;
        }
    EXPECT_EQ(s.SaveBytes(), expected);
    // Window and attribute are made the same on both screens, which leaves the cells to decide the
    // comparison.
    plain.SetWindow(1, 1, 80, 25);
    s.SetWindow(1, 1, 80, 25);
    plain.SetTextAttr(s.TextAttr());
    EXPECT_TRUE(s == plain);
    plain.Put(12, 40, Cell{'!', 0x4F});
    EXPECT_FALSE(s == plain);
}

TEST(TextScreenTest, GenerationMovesOnEveryChange) {
    TextScreen s;
    uint64_t g = s.Generation();
    // Stores the new value each time, so every check covers only the calls since the one before.
    auto changed = [&] {
        bool moved = s.Generation() != g;
        g = s.Generation();
        return moved;
    };
    s.WriteGlyph('a');
    EXPECT_TRUE(changed());
    s.GotoXY(5, 5);
    EXPECT_TRUE(changed());
    s.Put(3, 3, Cell{'x', 0x07});
    EXPECT_TRUE(changed());
    // Putting back the very same bytes still counts as a change.
    s.RestoreBytes(s.SaveBytes());
    EXPECT_TRUE(changed());
    s.ClrScr();
    EXPECT_TRUE(changed());
    (void)s.SaveBytes();
    (void)s.At(0, 0);
    EXPECT_FALSE(changed());
}

TEST(ScreenDumpTest, ExactTextOfASmallScreen) {
    TextScreen s;
    s.SetTextAttr(0x1E);
    Write(s, "Hi \x01\xC4");
    s.Put(2, 79, Cell{'z', 0x8F});
    s.Put(3, 0, Cell{0, 0x07});  // NUL shows as a blank
    s.SetWindow(1, 2, 80, 24);
    s.GotoXY(4, 2);

    // Trailing blanks are dropped from the text, so the NUL in row 3 leaves an empty line like the
    // untouched rows after it.
    std::string want = "Hi ☺─\n\n" + std::string(79, ' ') + "z\n";
    for (int i = 3; i < 25; ++i) want += "\n";
    want += "-- attributes\n";
    std::string a07;
    for (int i = 0; i < 80; ++i) a07 += "07";
    // Attribute rows are never shortened: 80 cells give 160 hex digits. The five glyphs written in
    // 0x1E replace the first ten digits.
    want += "1E1E1E1E1E" + a07.substr(10) + "\n";
    want += a07 + "\n";
    want += a07.substr(0, 158) + "8F\n";
    for (int i = 3; i < 25; ++i) want += a07 + "\n";
    // The cursor is given as screen row then column, from 1: window row 2 is screen row 3. The
    // window is given the other way round, column before row.
    want += "-- cursor 3 4 window 1 2 80 24\n";
    EXPECT_EQ(ScreenDumpText(s), want);
}

TEST(ScreenDumpTest, WritesAtomicallyAndReplaces) {
    // The process id keeps test runs at the same time out of each other's directory, which the
    // count of entries below relies on.
    auto dir = std::filesystem::temp_directory_path() / ("screendump-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    std::string path = (dir / "SCREEN.TXT").string();
    TextScreen s;
    Write(s, "first");
    ASSERT_TRUE(WriteScreenDump(s, path));
    Write(s, " second");
    ASSERT_TRUE(WriteScreenDump(s, path));
    std::ifstream in(path);
    std::stringstream got;
    got << in.rdbuf();
    EXPECT_EQ(got.str(), ScreenDumpText(s));
    // Nothing but the dump is left behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), std::filesystem::directory_iterator()), 1);
    // A missing directory is reported as failure and not created.
    EXPECT_FALSE(WriteScreenDump(s, (dir / "missing" / "SCREEN.TXT").string()));
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace platform
