// The console font reader: code page 437 through a Unicode table or in
// order, PSF 1 and 2, gzip or not, and fonts it must refuse.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <fstream>
#include <numeric>
#include <random>

#include "pngread.h"
#include "tools/screenpng/font.h"

namespace {

using pngtest::TestDots;

std::vector<int> Shuffled(size_t glyphs) {
    std::vector<int> order(glyphs);
    std::iota(order.begin(), order.end(), 0);
    // Glyphs past 255 stand for characters code page 437 lacks.
    std::mt19937 random(7);
    std::shuffle(order.begin(), order.end(), random);
    return order;
}

// Every code shows the dots of its own glyph (code 0 those of the blank).
void ExpectCp437(const screenpng::Font& font, bool zeroIsBlank) {
    for (int code = 0; code < 256; ++code) {
        int from = code == 0 && zeroIsBlank ? 32 : code;
        for (int row = 0; row < 16; ++row) {
            ASSERT_EQ(font.glyphs[static_cast<size_t>(code)][static_cast<size_t>(row)], TestDots(from, row))
                << "code " << code << " row " << row;
        }
    }
}

TEST(ConsoleFont, MapsCodePage437ThroughTheUnicodeTable) {
    // Glyphs in a shuffled order, 512 of them: only the table says which is which.
    std::vector<int> order = Shuffled(512);
    for (int& code : order) code = code % 256 == code ? code : 0x41;  // the rest: more A's, later in the table
    screenpng::Font psf2, psf1;
    ASSERT_EQ(screenpng::ParseConsoleFont(pngtest::MakePsf2(order, true), psf2), "");
    ExpectCp437(psf2, true);
    std::vector<int> order256 = Shuffled(256);
    ASSERT_EQ(screenpng::ParseConsoleFont(pngtest::MakePsf1(order256, true), psf1), "");
    ExpectCp437(psf1, true);
}

TEST(ConsoleFont, WithoutATableTheGlyphsAreInCodeOrder) {
    std::vector<int> order(256);
    std::iota(order.begin(), order.end(), 0);
    screenpng::Font psf2, psf1;
    ASSERT_EQ(screenpng::ParseConsoleFont(pngtest::MakePsf2(order, false), psf2), "");
    ExpectCp437(psf2, false);
    ASSERT_EQ(screenpng::ParseConsoleFont(pngtest::MakePsf1(order, false), psf1), "");
    ExpectCp437(psf1, false);
}

TEST(ConsoleFont, RefusesWhatItCannotUse) {
    std::vector<int> all(256);
    std::iota(all.begin(), all.end(), 0);
    std::vector<int> noSmiley = all;
    noSmiley[1] = 0x41;  // code 1 (U+263A) missing from the table
    std::string whole = pngtest::MakePsf2(all, false);
    struct Case {
        const char* name;
        std::string bytes;
        std::string error;
    } cases[] = {
        {"empty", "", "not a console font (PSF 1 or 2)"},
        {"text", "hello, world, this is no font at all", "not a console font (PSF 1 or 2)"},
        {"8 x 8", pngtest::MakePsf2(all, false, 8), "glyphs of 8 x 8 dots, not 8 x 16"},
        {"cut short", whole.substr(0, whole.size() - 1), "the glyphs run past the end of the file"},
        {"header only", whole.substr(0, 32), "the glyphs run past the end of the file"},
        {"128 glyphs", pngtest::MakePsf2(std::vector<int>(all.begin(), all.begin() + 128), false), "fewer than 256 glyphs"},
        {"a code missing", pngtest::MakePsf2(noSmiley, true), "no glyph for code page 437 code 01h (U+263A)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        screenpng::Font font;
        EXPECT_EQ(screenpng::ParseConsoleFont(c.bytes, font), c.error);
    }
}

TEST(ConsoleFont, ReadsAGzipFileAndAPlainOne) {
    std::vector<int> order = Shuffled(256);
    std::string bytes = pngtest::MakePsf2(order, true);
    const std::string plain = ::testing::TempDir() + "font_" + std::to_string(::getpid()) + ".psf";
    const std::string packed = plain + ".gz";
    std::ofstream(plain, std::ios::binary) << bytes;
    gzFile out = gzopen(packed.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    gzwrite(out, bytes.data(), static_cast<unsigned>(bytes.size()));
    gzclose(out);
    for (const std::string& path : {plain, packed}) {
        SCOPED_TRACE(path);
        screenpng::Font font;
        ASSERT_EQ(screenpng::LoadConsoleFont(path, font), "");
        ExpectCp437(font, true);
    }
    screenpng::Font font;
    EXPECT_EQ(screenpng::LoadConsoleFont(plain + ".missing", font), "No such file or directory");
    std::remove(plain.c_str());
    std::remove(packed.c_str());
}

// The font the pictures use by default is the VGA set in code page 437
// order: a few glyphs whose dots anyone can tell.
TEST(ConsoleFont, TheDefaultFontIsTheVgaCodePage437Set) {
    screenpng::Font font;
    ASSERT_EQ(screenpng::LoadConsoleFont(screenpng::kDefaultFontPath, font), "")
        << "the pictures need Debian's console-data (scripts/install-deps.sh installs it)";
    for (int row = 0; row < 16; ++row) {
        SCOPED_TRACE(row);
        EXPECT_EQ(font.glyphs[0xDB][static_cast<size_t>(row)], 0xFF);                         // full block
        EXPECT_EQ(font.glyphs[0xDC][static_cast<size_t>(row)], row >= 7 ? 0xFF : 0x00);       // lower half, 9 rows
        EXPECT_EQ(font.glyphs[0xDD][static_cast<size_t>(row)], 0xF0);                         // left half
        EXPECT_EQ(font.glyphs[0x00][static_cast<size_t>(row)], 0x00);                         // shows blank
        EXPECT_EQ(font.glyphs[0x20][static_cast<size_t>(row)], 0x00);
        EXPECT_EQ(font.glyphs[0xC4][static_cast<size_t>(row)], row == 7 ? 0xFF : 0x00);       // the VGA draws ─ in row 8 of 16
    }
    // The smiling face (1) and 'A' have dots; they differ from each other.
    EXPECT_NE(font.glyphs[0x01], font.glyphs[0x20]);
    EXPECT_NE(font.glyphs[0x41], font.glyphs[0x01]);
}

}  // namespace
