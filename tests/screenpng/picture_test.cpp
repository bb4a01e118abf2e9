// The picture of a screen, dot by dot against the cells and the font; the
// nine-dot rule; scaling; 40 columns; bit 7; cropping; the dump read back.
#include <gtest/gtest.h>

#include "pngread.h"
#include "tools/screenpng/picture.h"
#include "tools/screenpng/screendump.h"

namespace {

using platform::Cell;
using platform::TextScreen;

// A screen with something in every corner and many colours: every code in
// every attribute's place somewhere, so each glyph and colour is drawn.
TextScreen KnownScreen() {
    TextScreen screen;
    for (int i = 0; i < TextScreen::kRows * TextScreen::kMaxColumns; ++i) {
        int row = i / TextScreen::kMaxColumns, col = i % TextScreen::kMaxColumns;
        // Both values wrap at 256. Since 7 is odd, any 256 cells in a row hold every code once.
        // Cell 81, at row 1, column 1, gets code 567 - 512 = 55 and attribute 81 * 13 + 1 = 1054,
        // which wraps to 1Eh.
        screen.Put(row, col, Cell{static_cast<uint8_t>(i * 7), static_cast<uint8_t>(i * 13 + row)});
    }
    return screen;
}

// Encodes the page and decodes it again, so the tests see colour numbers as a PNG reader would.
// Errors are recorded without stopping the caller.
pngtest::Indexed Picture(const screenpng::CellPage& page, const screenpng::PictureOptions& options,
                         const screenpng::Font& font = pngtest::TestFont()) {
    std::string png;
    EXPECT_EQ(screenpng::EncodePng(page, font, options, png), "");
    pngtest::Indexed picture;
    EXPECT_EQ(pngtest::DecodeIndexed(png, picture), "");
    return picture;
}

// What a VGA shows at dot (x, y) of a screen, from its cells and the font.
uint8_t ExpectedDot(const TextScreen& screen, const screenpng::Font& font, bool nine, bool bright, int x, int y) {
    const int dots = nine ? 9 : 8;
    // With nine dots, x = 20, y = 35 falls in row 2, column 2, at dot 2 of glyph row 3.
    const Cell cell = screen.At(y / 16, x / dots);
    const int dot = x % dots;
    const uint8_t bits = font.glyphs[cell.ch][static_cast<size_t>(y % 16)];
    // Bit 7 is the leftmost dot. A ninth dot has no bit of its own: it copies bit 0 for codes C0h
    // to DFh and is background for the others.
    bool on = dot < 8 ? (bits & (0x80 >> dot)) != 0 : (cell.ch >= 0xC0 && cell.ch <= 0xDF && (bits & 1) != 0);
    // The low four bits are the foreground. Without bright backgrounds bit 7 means blink and is
    // dropped: attribute 87h has background 0, but 8 with bright on.
    return on ? cell.attr & 0x0F : (cell.attr >> 4) & (bright ? 0x0F : 0x07);
}

TEST(ScreenPicture, EveryDotIsTheCellsGlyphInItsColours) {
    const TextScreen screen = KnownScreen();
    const screenpng::Font font = pngtest::TestFont();
    for (bool nine : {false, true}) {
        for (bool bright : {false, true}) {
            SCOPED_TRACE(std::string(nine ? "nine dots" : "eight dots") + (bright ? ", bright backgrounds" : ", blink"));
            screenpng::PictureOptions options;
            options.nineDots = nine;
            options.brightBackground = bright;
            pngtest::Indexed picture = Picture(screenpng::ScreenPage(screen), options, font);
            ASSERT_EQ(picture.width, nine ? 720 : 640);
            ASSERT_EQ(picture.height, 400);
            // Sixteen colours fit in four bits, two pixels to a byte.
            EXPECT_EQ(picture.bitDepth, 4);
            EXPECT_EQ(picture.colourType, 3);  // palette
            // Counts every wrong dot but reports only the first four, so that one mistake doesn't
            // print a message for each of thousands of dots.
            int wrong = 0;
            for (int y = 0; y < picture.height; ++y)
                for (int x = 0; x < picture.width; ++x)
                    if (picture.At(x, y) != ExpectedDot(screen, font, nine, bright, x, y) && ++wrong < 5)
                        ADD_FAILURE() << "dot " << x << "," << y;
            EXPECT_EQ(wrong, 0);
        }
    }
}

TEST(ScreenPicture, ThePaletteIsTheSixteenVgaColours) {
    pngtest::Indexed picture = Picture(screenpng::ScreenPage(TextScreen()), {});
    // Red, green and blue for colours 0 to 15. Colour 6 is the odd one, brown (AA 55 00) where the
    // pattern of the others would give dark yellow. Comparing whole vectors also checks that there
    // are exactly 16 entries.
    const std::vector<uint8_t> vga = {0x00, 0x00, 0x00, 0x00, 0x00, 0xAA, 0x00, 0xAA, 0x00, 0x00, 0xAA, 0xAA,
                                      0xAA, 0x00, 0x00, 0xAA, 0x00, 0xAA, 0xAA, 0x55, 0x00, 0xAA, 0xAA, 0xAA,
                                      0x55, 0x55, 0x55, 0x55, 0x55, 0xFF, 0x55, 0xFF, 0x55, 0x55, 0xFF, 0xFF,
                                      0xFF, 0x55, 0x55, 0xFF, 0x55, 0xFF, 0xFF, 0xFF, 0x55, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(picture.palette, vga);
}

// The ninth dot repeats the eighth only for C0h-DFh; the codes at the edges
// of that range, with a glyph whose eighth dot is set in every row.
TEST(ScreenPicture, NinthDotRepeatsTheEighthForLineDrawingCodesOnly) {
    screenpng::Font font;
    for (auto& glyph : font.glyphs) glyph.fill(0x01);
    TextScreen screen;
    const int codes[] = {0xBF, 0xC0, 0xC4, 0xDF, 0xE0, 0x41};
    // Attribute 1Eh is colour 0Eh on colour 01h, so a dot that is on can be told from one that is
    // off.
    for (int i = 0; i < 6; ++i) screen.Put(0, i, Cell{static_cast<uint8_t>(codes[i]), 0x1E});
    screenpng::PictureOptions options;
    options.nineDots = true;
    pngtest::Indexed picture = Picture(screenpng::ScreenPage(screen), options, font);
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(codes[i]);
        const bool lineDrawing = codes[i] >= 0xC0 && codes[i] <= 0xDF;
        for (int y = 0; y < 16; ++y) {
            EXPECT_EQ(picture.At(i * 9 + 7, y), 0x0E);  // the eighth dot, foreground
            // For C0h, the second cell, pixels 16 and 17 are both 0Eh; for BFh, the first, pixel 7
            // is 0Eh and pixel 8 is 01h.
            EXPECT_EQ(picture.At(i * 9 + 8, y), lineDrawing ? 0x0E : 0x01);
        }
    }
}

TEST(ScreenPicture, ScaleMakesEveryDotASquareOfPixels) {
    const TextScreen screen = KnownScreen();
    for (bool nine : {false, true}) {
        screenpng::PictureOptions one, three;
        one.nineDots = three.nineDots = nine;
        three.scale = 3;
        pngtest::Indexed small = Picture(screenpng::ScreenPage(screen), one);
        pngtest::Indexed large = Picture(screenpng::ScreenPage(screen), three);
        ASSERT_EQ(large.width, small.width * 3);
        ASSERT_EQ(large.height, small.height * 3);
        int wrong = 0;
        // Integer division finds the source dot: pixels 6, 7 and 8 all come from dot 2. Each
        // mismatch adds 1 to wrong.
        for (int y = 0; y < large.height; ++y)
            for (int x = 0; x < large.width; ++x) wrong += large.At(x, y) != small.At(x / 3, y / 3);
        EXPECT_EQ(wrong, 0) << (nine ? "nine dots" : "eight dots");
    }
}

TEST(ScreenPicture, FortyColumnsAreDrawnTwiceAsWide) {
    TextScreen wide = KnownScreen();
    TextScreen narrow;
    narrow.SetMode(1);
    // Copies the left half of the wide screen, so both screens show the same 40 cells in each row.
    for (int row = 0; row < TextScreen::kRows; ++row)
        for (int col = 0; col < 40; ++col) narrow.Put(row, col, wide.At(row, col));
    pngtest::Indexed eighty = Picture(screenpng::ScreenPage(wide), {});
    pngtest::Indexed forty = Picture(screenpng::ScreenPage(narrow), {});
    ASSERT_EQ(forty.width, 640);
    int wrong = 0;
    // A narrow cell is 16 pixels wide and each dot covers two. Pixel 37 is in cell 2 at pixel 5,
    // so it matches dot 2 of that cell: 2 * 8 + 2 = 18 in the wide picture.
    for (int y = 0; y < 400; ++y)
        for (int x = 0; x < 640; ++x) wrong += forty.At(x, y) != eighty.At(x / 16 * 8 + x % 16 / 2, y);
    EXPECT_EQ(wrong, 0);
}

TEST(ScreenPicture, CropKeepsRowsDownToTheLastThatShowsSomething) {
    struct Case {
        const char* name;
        // Counted from 0, while rows is a number of rows: a letter in row 9 keeps 10.
        int row;
        Cell cell;
        bool bright;
        int rows;  // kept
    } cases[] = {
        {"nothing shows: one row", 0, Cell{' ', 0x07}, false, 1},
        {"a letter in row 10", 9, Cell{'x', 0x07}, false, 10},
        {"a blank on blue in row 20", 19, Cell{' ', 0x17}, false, 20},
        {"blanks 0 and FFh in grey on black", 19, Cell{0xFF, 0x0F}, false, 1},
        {"blink on black shows nothing", 19, Cell{' ', 0x87}, false, 1},
        {"a bright black background shows", 19, Cell{' ', 0x87}, true, 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TextScreen screen;
        screen.Put(c.row, 5, c.cell);
        // A code 0 in white on black in the top row, which must not count as something that shows.
        screen.Put(0, 6, Cell{0x00, 0x0F});
        screenpng::CellPage page = screenpng::ScreenPage(screen);
        screenpng::PictureOptions options;
        // Cropping needs the same options as drawing, because they decide whether bit 7 of an
        // attribute is a visible background.
        options.brightBackground = c.bright;
        screenpng::CropUnusedRows(page, options);
        EXPECT_EQ(page.Rows(), c.rows);
    }
}

TEST(ScreenPicture, RefusesScalesAndSizesItCannotDraw) {
    std::string png;
    screenpng::PictureOptions options;
    options.scale = 9;
    EXPECT_EQ(screenpng::EncodePng(screenpng::ScreenPage(TextScreen()), pngtest::TestFont(), options, png),
              "scale out of range");
    // A page that was never filled has no rows, which is why cropping a blank screen has to keep
    // one.
    screenpng::CellPage empty;
    EXPECT_EQ(screenpng::EncodePng(empty, pngtest::TestFont(), {}, png), "a picture holds 1 to 65536 rows of text");
    EXPECT_TRUE(png.empty());
}

TEST(ScreenDump, ReadsBackWhatTheDumpWrote) {
    TextScreen screen = KnownScreen();
    // Moves the window and the cursor away from their defaults; otherwise a reader that skipped
    // the dump's last line would still pass.
    screen.SetWindow(3, 2, 70, 20);
    screen.GotoXY(5, 7);
    TextScreen back;
    ASSERT_EQ(screenpng::ReadScreenDump(platform::ScreenDumpText(screen), back), "");
    for (int row = 0; row < TextScreen::kRows; ++row) {
        for (int col = 0; col < TextScreen::kMaxColumns; ++col) {
            // Code 0 shows as a blank, and the dump keeps what shows.
            Cell want = screen.At(row, col);
            if (want.ch == 0) want.ch = ' ';
            // Compares the attribute as well, which must come back unchanged even where code 0
            // became a blank.
            ASSERT_EQ(back.At(row, col), want) << row << "," << col;
        }
    }
    EXPECT_EQ(back.GetWindow(), screen.GetWindow());
    EXPECT_EQ(back.CursorRow(), screen.CursorRow());
    EXPECT_EQ(back.CursorCol(), screen.CursorCol());
}

TEST(ScreenDump, RefusesWhatIsNoDump) {
    const std::string good = platform::ScreenDumpText(TextScreen());
    // Changes the first match only, and from must occur in the dump, as replace throws if find
    // gives npos. A dump is 25 lines of text, a heading, 25 lines of attributes and the cursor
    // line, 52 in all. The replacements below keep that count, so the reader gets past its first
    // check to the line at fault.
    auto replaced = [&](const std::string& from, const std::string& to) {
        std::string text = good;
        text.replace(text.find(from), from.size(), to);
        return text;
    };
    struct Case {
        std::string text;
        std::string error;
    } cases[] = {
        {"", "not a screen dump (52 lines)"},
        {good + "more\n", "not a screen dump (52 lines)"},
        {replaced("-- attributes", "-- colours"), "line 26: \"-- attributes\" expected"},
        {replaced("\n\n", "\n\xE2\x82\xAC\n"), "line 2: U+20AC is not a code page 437 character"},
        {replaced("\n\n", "\n\xC3\n"), "line 2: not UTF-8 text"},
        {replaced("\n\n", "\n" + std::string(81, 'x') + "\n"), "line 2: more than 80 characters"},
        {replaced("0707\n", "07G7\n"), "line 27: 160 hex digits expected"},
        {replaced("0707\n", "070\n"), "line 27: 160 hex digits expected"},
        {replaced("-- cursor 1 1", "-- cursor one 1"), "line 52: \"-- cursor ROW COL window LEFT TOP RIGHT BOTTOM\" expected"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        TextScreen screen;
        EXPECT_EQ(screenpng::ReadScreenDump(c.text, screen), c.error);
    }
}

}  // namespace

namespace {

// The screen hands over each row that scrolls off its top (what --full
// keeps), only when the window starts at the screen's first row, and not
// for rows a line deletion removes.
struct Kept {
    std::vector<std::string> rows;
    // Static, so that it can be passed as a plain function; context brings back the Kept object
    // given to SetScrolledOffRow. Three characters are enough to tell r01 from r02.
    static void Take(void* context, const platform::Cell* row) {
        std::string text;
        for (int col = 0; col < 3; ++col) text += static_cast<char>(row[col].ch);
        static_cast<Kept*>(context)->rows.push_back(text);
    }
};

TEST(ScrolledOffRows, OnlyRowsThatScrollOffTheTopOfTheScreen) {
    platform::TextScreen screen;
    Kept kept;
    screen.SetScrolledOffRow(Kept::Take, &kept);
    for (const char* text : {"r01", "r02"}) {
        // Take reads columns 0 to 2 only, so each text has to start at the left edge.
        screen.CarriageReturn();
        for (const char* c = text; *c != '\0'; ++c) screen.WriteGlyph(static_cast<uint8_t>(*c));
        screen.LineFeed();
    }
    // Row 25 is the bottom of the screen, where a line feed scrolls. That moves r02 up to row 1,
    // where DelLine then removes it.
    screen.GotoXY(1, 25);
    screen.LineFeed();  // scrolls: r01 goes
    screen.GotoXY(1, 1);
    screen.DelLine();   // r02 removed, not scrolled
    EXPECT_EQ(kept.rows, std::vector<std::string>({"r01"}));

    screen.SetWindow(1, 3, 80, 8);
    // The window covers rows 3 to 8, six rows, so its row 6 is the bottom one and the line feed
    // scrolls.
    screen.GotoXY(1, 6);
    screen.LineFeed();  // a window below the first row scrolls within itself
    EXPECT_EQ(kept.rows.size(), 1u);
    screen.SetScrolledOffRow(nullptr, nullptr);
    // Goes back to the full screen, where the same line feed handed over a row before, so only the
    // missing sink can explain the unchanged count.
    screen.SetWindow(1, 1, 80, 25);
    screen.GotoXY(1, 25);
    screen.LineFeed();
    EXPECT_EQ(kept.rows.size(), 1u) << "no sink, nothing handed over";
}

}  // namespace
