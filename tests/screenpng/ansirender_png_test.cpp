// ansirender --png as a program: the picture of a file, of its dump, of a
// long file with --full, and the errors a sysop can make.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <sstream>
#include <string>

#include "pngread.h"
#include "tests/support/run.h"
#include "tests/support/scratch.h"
#include "tools/screenpng/font.h"
#include "tools/screenpng/picture.h"
#include "tools/screenpng/screendump.h"

namespace {

struct Result {
    int status = -1;
    std::string out;
    std::string err;
};

using testsupport::ReadFile;
using testsupport::WriteFile;

// The process id keeps test processes that run at the same time from sharing files. Callers remove
// the files themselves.
std::string TempPath(const std::string& name) {
    return ::testing::TempDir() + "ansirender_png_" + std::to_string(::getpid()) + "_" + name;
}

// Passes args through a shell, so callers put single quotes around each path. ANSIRENDER_PATH must
// be a string literal, since it is joined to its neighbours at compile time.
Result RunAnsirender(const std::string& args) {
    const testsupport::Result r = testsupport::RunShell("'" ANSIRENDER_PATH "' " + args);
    return {r.exitCode, r.output, r.error};
}

// An empty string from DecodeIndexed means success. A failure is recorded but doesn't stop the
// test, and the caller goes on with whatever picture holds.
pngtest::Indexed Decode(const std::string& png) {
    pngtest::Indexed picture;
    EXPECT_EQ(pngtest::DecodeIndexed(png, picture), "");
    return picture;
}

const std::string kSample = std::string(INTERPRETER_TEST_DATA) + "/sample.ans";
const std::string kSampleDump = std::string(INTERPRETER_TEST_DATA) + "/sample.dump";

// The program's picture of a file is the screen of its dump drawn in the
// VGA font, and --from-dump of that dump gives the same picture.
TEST(AnsirenderPng, PictureOfAFileIsItsScreenInTheVgaFont) {
    screenpng::Font font;
    ASSERT_EQ(screenpng::LoadConsoleFont(screenpng::kDefaultFontPath, font), "");
    platform::TextScreen screen;
    ASSERT_EQ(screenpng::ReadScreenDump(ReadFile(kSampleDump), screen), "");
    // The second round doubles the nine-dot picture: 80 columns of 9 dots are 720, times 2 is 1440
    // wide, and 400 rows of dots become 800.
    for (const char* extra : {"", "--nine --scale 2"}) {
        SCOPED_TRACE(extra);
        screenpng::PictureOptions options;
        options.nineDots = std::string(extra).find("--nine") != std::string::npos;
        options.scale = options.nineDots ? 2 : 1;
        std::string expected;
        ASSERT_EQ(screenpng::EncodePng(screenpng::ScreenPage(screen), font, options, expected), "");

        const std::string out = TempPath("sample.png");
        Result r = RunAnsirender("--png '" + out + "' " + extra + " '" + kSample + "'");
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "") << "no dump beside a picture";
        pngtest::Indexed got = Decode(ReadFile(out));
        EXPECT_EQ(got.width, options.nineDots ? 1440 : 640);
        EXPECT_EQ(got.height, options.nineDots ? 800 : 400);
        // Compares decoded pixels, not PNG bytes, so the two files may be compressed differently
        // and still agree.
        EXPECT_EQ(got.pixels, Decode(expected).pixels);

        // With - as the path the picture goes to standard output, so it is decoded straight from
        // the captured text.
        Result fromDump = RunAnsirender("--png - " + std::string(extra) + " --from-dump '" + kSampleDump + "'");
        ASSERT_EQ(fromDump.status, 0) << fromDump.err;
        EXPECT_EQ(Decode(fromDump.out).pixels, got.pixels);
        std::remove(out.c_str());
    }
}

// Sixty numbered lines, each ending in CR LF: the last screen shows lines 37
// to 60 above the cursor's blank row; --full shows all sixty, top to bottom,
// and nothing below the last.
TEST(AnsirenderPng, FullDrawsALongFileAsOneTallPicture) {
    std::string art, firstScreen, lastScreen;
    for (int line = 1; line <= 60; ++line) {
        std::string text = "\x1b[" + std::to_string(31 + line % 7) + "mline " + std::to_string(line) + "\r\n";
        art += text;
        // 24 lines, not 25: the CR LF after the 24th leaves the cursor on row 25 without
        // scrolling.
        if (line <= 24) firstScreen += text;
        if (line >= 37) lastScreen += text;
    }
    const std::string file = TempPath("long.ans"), first = TempPath("first.ans"), last = TempPath("last.ans");
    WriteFile(file, art);
    WriteFile(first, firstScreen);
    WriteFile(last, lastScreen);

    Result full = RunAnsirender("--png - --full '" + file + "'");
    ASSERT_EQ(full.status, 0) << full.err;
    pngtest::Indexed tall = Decode(full.out);
    ASSERT_EQ(tall.width, 640);
    // Sixty rows of 16 dots; the blank row the cursor ends on isn't part of the picture.
    ASSERT_EQ(tall.height, 60 * 16);
    Result screen = RunAnsirender("--png - '" + file + "'");
    pngtest::Indexed plain = Decode(screen.out);
    EXPECT_EQ(plain.height, 400);
    // Rows 1-24 of the tall picture are the first screen's, rows 37-60 the last screen's.
    pngtest::Indexed top = Decode(RunAnsirender("--png - '" + first + "'").out);
    pngtest::Indexed bottom = Decode(RunAnsirender("--png - '" + last + "'").out);
    // One row of text is 640 * 16 = 10240 pixels.
    const size_t row = 640 * 16;
    EXPECT_TRUE(std::equal(tall.pixels.begin(), tall.pixels.begin() + 24 * row, top.pixels.begin()));
    // From 36 rows down to the end of 60 leaves 24 rows to compare. The other picture has 25, and
    // its last, the cursor's blank row, is left out.
    EXPECT_TRUE(std::equal(tall.pixels.begin() + 36 * row, tall.pixels.end(), bottom.pixels.begin()));
    EXPECT_TRUE(std::equal(tall.pixels.begin() + 36 * row, tall.pixels.end(), plain.pixels.begin()));
    // A short file with --full is cropped to the rows it uses.
    EXPECT_EQ(Decode(RunAnsirender("--png - --full '" + kSample + "'").out).height, 10 * 16);
    for (const std::string& path : {file, first, last}) std::remove(path.c_str());
}

// Status 2 goes with a command line that makes no sense, status 1 with a file that cannot be read,
// written or used.
TEST(AnsirenderPng, Errors) {
    const std::string notAFont = TempPath("font.txt");
    const std::string notADump = TempPath("dump.txt");
    const std::string missing = TempPath("missing.ans");
    WriteFile(notAFont, "no font here");
    WriteFile(notADump, "just text\n");
    // Starts with a space so that it can be put after any options. The cases that test an option
    // with its value missing leave it out, because the sample's path would be taken as that value.
    const std::string s = " '" + kSample + "'";
    struct Case {
        std::string args;
        int status;
        std::string message;  // the start of the first line on stderr
    } cases[] = {
        {"--png /nonexistent-dir/x.png" + s, 1, "\u25A0 ERROR: Cannot write /nonexistent-dir/x.png: the directory /nonexistent-dir/ does not exist"},
        {"--png /proc/version" + s, 1, "\u25A0 ERROR: Cannot write /proc/version: "},
        {"--png" , 2, "\u25A0 ERROR: --png needs the path of the picture to write"},
        {"--png ''" + s, 2, "\u25A0 ERROR: --png needs the path of the picture to write"},
        {"--png - --scale 0" + s, 2, "\u25A0 ERROR: --scale needs a number from 1 to 8, not 0"},
        {"--png - --scale 9" + s, 2, "\u25A0 ERROR: --scale needs a number from 1 to 8, not 9"},
        {"--png - --scale=two" + s, 2, "\u25A0 ERROR: --scale needs a number from 1 to 8, not two"},
        {"--png - --scale", 2, "\u25A0 ERROR: --scale needs a number from 1 to 8"},
        {"--nine" + s, 2, "\u25A0 ERROR: --nine goes with --png OUT.png"},
        {"--full" + s, 2, "\u25A0 ERROR: --full goes with --png OUT.png"},
        {"--from-dump '" + kSampleDump + "'", 2, "\u25A0 ERROR: --from-dump goes with --png OUT.png"},
        {"--png - --from-dump '" + kSampleDump + "'" + s, 2, "\u25A0 ERROR: --from-dump draws one screen dump, not 2 files"},
        {"--png - --from-dump --window 1,5 '" + kSampleDump + "'", 2, "\u25A0 ERROR: --from-dump draws a dump as it is"},
        {"--png - --trace" + s, 2, "\u25A0 ERROR: --trace and --png - would both write to standard output"},
        {"--png - --from-dump '" + notADump + "'", 1, "\u25A0 ERROR: " + notADump + " is not a screen dump: not a screen dump (52 lines)"},
        {"--png - --font '" + notAFont + "'" + s, 1, "\u25A0 ERROR: Cannot use the font " + notAFont + ": not a console font (PSF 1 or 2)"},
        {"--png - --font '" + missing + "'" + s, 1, "\u25A0 ERROR: Cannot use the font " + missing + ": No such file or directory"},
        {"--png - '" + missing + "'", 1, "\u25A0 ERROR: Cannot read " + missing},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        Result r = RunAnsirender(c.args);
        EXPECT_EQ(r.status, c.status);
        // Only the start is compared, so further text, such as the system's reason, may follow.
        // substr also copes with an err shorter than the message.
        EXPECT_EQ(r.err.substr(0, c.message.size()), c.message) << r.err;
        // Many cases send the picture to standard output, where even a part of one would show up.
        EXPECT_EQ(r.out, "") << "nothing on standard output after an error";
    }
    std::remove(notAFont.c_str());
    std::remove(notADump.c_str());
}

}  // namespace

// --png-dir draws each file as --png alone would: what one file leaves
// behind (a colour never reset, 40 columns, a cursor mid-screen, rows kept
// by --full) never shows in the next file's picture.
TEST(AnsirenderPngDir, EachFileIsDrawnAsItsOwnRunDrawsIt) {
    testsupport::ScratchDir dir("ansirender_png_dir");
    // Sets 40 columns and bright yellow on blue and never undoes either. It is drawn first in the
    // batch, so anything carried over would show in the two files after it.
    std::string longArt = "\x1b[=1h\x1b[1;33;44m";
    for (int line = 1; line <= 40; ++line) longArt += "row " + std::to_string(line) + "\r\n";
    // Leaves the cursor in the middle of the screen, where the next file's text would start if the
    // position were kept.
    longArt += "\x1b[12;7Hleft here";
    WriteFile(dir / "long.ans", longArt);
    // A name without an extension, which must still become plain.png.
    WriteFile(dir / "plain", "plain text\r\nsecond line");
    WriteFile(dir / "sample.ans", ReadFile(kSample));
    ASSERT_EQ(::mkdir((dir / "out").c_str(), 0755), 0);
    for (const std::string options : {"--full", "--nine --scale 2 --bright-background"}) {
        SCOPED_TRACE(options);
        // The / binds tighter than the +, so each path is joined first and then put between its
        // quotes.
        Result batch = RunAnsirender("--png-dir '" + dir / "out" + "' " + options + " '" + dir / "long.ans" + "' '" +
                                     dir / "plain" + "' '" + dir / "sample.ans" + "'");
        ASSERT_EQ(batch.status, 0) << batch.err;
        EXPECT_EQ(batch.out, "");
        for (const std::string name : {"long", "plain", "sample"}) {
            SCOPED_TRACE(name);
            const std::string file = dir / (name == "plain" ? name : name + ".ans");
            // The reference is a fresh process for one file, which has nothing to inherit from
            // another.
            pngtest::Indexed alone = Decode(RunAnsirender("--png - " + options + " '" + file + "'").out);
            pngtest::Indexed drawn = Decode(ReadFile(dir / ("out/" + name + ".png")));
            EXPECT_EQ(drawn.width, alone.width);
            EXPECT_EQ(drawn.height, alone.height);
            EXPECT_EQ(drawn.pixels, alone.pixels);
        }
    }
    // Dumps, several in one run.
    Result dumps = RunAnsirender("--png-dir '" + dir / "out" + "' --from-dump '" + kSampleDump + "'");
    ASSERT_EQ(dumps.status, 0) << dumps.err;
    // The dump's picture is also called sample.png and replaces the one the loop left. That one
    // was drawn with nine dots at scale 2, so a stale file could not match.
    EXPECT_EQ(Decode(ReadFile(dir / "out/sample.png")).pixels,
              Decode(RunAnsirender("--png - --from-dump '" + kSampleDump + "'").out).pixels);
}

// A file that cannot be read is named and the rest are drawn (status 1);
// what would lose a picture or a file is refused before anything is drawn.
TEST(AnsirenderPngDir, Errors) {
    testsupport::ScratchDir dir("ansirender_png_dir_errors");
    WriteFile(dir / "a.ans", "a");
    ASSERT_EQ(::mkdir((dir / "sub").c_str(), 0755), 0);
    // Same file name in another directory: both would become a.png in the output directory.
    WriteFile(dir / "sub/a.ans", "another a");
    // Its picture would get the name b.png too; the check after the loop makes sure that the file
    // kept its text.
    WriteFile(dir / "b.png", "not a picture: a file named like one");
    const std::string out = " '" + dir.Path() + "'";
    struct Case {
        std::string args;
        int status;
        std::string message;
        bool drawsA;  // a.png is written
    } cases[] = {
        {"--png-dir" + out + " '" + dir / "missing.ans" + "' '" + dir / "a.ans" + "'", 1,
         "\u25A0 ERROR: Cannot read " + dir / "missing.ans" + ": No such file or directory", true},
        {"--png-dir" + out + " '" + dir / "a.ans" + "' '" + dir / "sub/a.ans" + "'", 2,
         "\u25A0 ERROR: " + dir / "sub/a.ans" + " and " + dir / "a.ans" + " would both be drawn as " + dir / "a.png", false},
        {"--png-dir" + out + " '" + dir / "b.png" + "'", 2,
         "\u25A0 ERROR: the picture of " + dir / "b.png" + " would replace the file itself", false},
        {"--png-dir '" + dir / "none" + "' '" + dir / "a.ans" + "'", 1,
         "\u25A0 ERROR: Cannot write pictures in " + dir / "none" + ": it is not a directory", false},
        {"--png-dir" + out + " -", 2, "\u25A0 ERROR: --png-dir names each picture after its file", false},
        {"--png-dir" + out + " --codes --exitinfo x '" + dir / "a.ans" + "'", 2, "\u25A0 ERROR: --png-dir draws the files as they are", false},
        {"--png-dir" + out + " --png - '" + dir / "a.ans" + "'", 2, "\u25A0 ERROR: --png draws one picture and --png-dir one a file", false},
        {"--png-dir", 2, "\u25A0 ERROR: --png-dir needs the directory to write the pictures in", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        // The first case writes a.png, so without this the later cases would find it and seem to
        // have drawn it.
        std::remove((dir / "a.png").c_str());
        Result r = RunAnsirender(c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err.substr(0, c.message.size()), c.message) << r.err;
        // Relies on ReadFile giving an empty string for an absent file. In the first case the
        // missing file comes before a.ans, so a.png shows that the run went on after the error; in
        // the clash case its absence shows that nothing was drawn first.
        EXPECT_EQ(!ReadFile(dir / "a.png").empty(), c.drawsA);
    }
    EXPECT_EQ(ReadFile(dir / "b.png"), "not a picture: a file named like one");
}
