// ansirender as a program: files in, a screen dump out (or, on a terminal,
// the screen in colour), errors as messages.
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <sstream>
#include <string>
#include <thread>

#include "common/cp437.h"
#include "platform/terminal/screen.h"
#include "tests/support/pty.h"
#include "tests/support/run.h"
#include "tests/support/scratch.h"
#include "tests/support/tmuxpane.h"
#include "tools/screenpng/screendump.h"

namespace {

// Standard output and standard error stay apart, so a test can demand an empty dump while it reads
// the error message.
struct Result {
    int status = -1;
    std::string out;
    std::string err;
};

using testsupport::ReadFile;
using testsupport::WriteFile;

// The process id keeps test runs side by side from sharing a file; within one process the name
// must differ.
std::string TempPath(const std::string& name) {
    return ::testing::TempDir() + "ansirender_" + std::to_string(::getpid()) + "_" + name;
}

// Runs ansirender with the arguments (quoted for the shell) under a UTF-8 locale.
Result RunAnsirender(const std::string& args) {
    // ANSIRENDER_PATH must be a string literal, since it is joined at compile time to the quotes
    // beside it.
    const testsupport::Result r = testsupport::RunShell("'" ANSIRENDER_PATH "' " + args);
    return {r.exitCode, r.output, r.error};
}

const std::string kData = INTERPRETER_TEST_DATA;

TEST(AnsirenderProgram, RendersAFileAsTheExpectedDump) {
    Result r = RunAnsirender("'" + kData + "/sample.ans'");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, ReadFile(kData + "/sample.dump"));
}

TEST(AnsirenderProgram, WindowAndFilesInOrder) {
    // A sequence split over two files still reads as one.
    const std::string first = TempPath("first.ans");
    const std::string second = TempPath("second.ans");
    // The two files join to ESC[1;31m, bright red, which the dump shows as attribute 0C on the X.
    // Row 6 of a window that starts at row 3 is screen row 3 + 6 - 1 = 8, so the Y is in rows[7].
    WriteFile(first, "\x1b[2J\x1b[1;");
    WriteFile(second, "31mX\r\n\x1b[6;1HY");
    Result r = RunAnsirender("--window 3,8 '" + first + "' '" + second + "'");
    EXPECT_EQ(r.status, 0) << r.err;
    std::istringstream lines(r.out);
    std::vector<std::string> rows;
    for (std::string line; std::getline(lines, line);) rows.push_back(line);
    ASSERT_EQ(rows.size(), 52u);
    EXPECT_EQ(rows[2], "X");
    EXPECT_EQ(rows[7], "Y");
    // Attribute rows start at index 26, so this is screen row 3 again: 0C for the X, then 07 for
    // the untouched cell beside it.
    EXPECT_EQ(rows[26 + 2].substr(0, 4), "0C07");
    EXPECT_EQ(rows[51], "-- cursor 8 2 window 1 3 80 8");
    std::remove(first.c_str());
    std::remove(second.c_str());
}

TEST(AnsirenderProgram, Errors) {
    const std::string missing = TempPath("missing.ans");
    struct Case {
        std::string args;
        std::string message;  // the start of the first line on stderr
    } cases[] = {
        {"--colour '" + kData + "/sample.ans'", "\u25A0 ERROR: unknown option --colour"},
        {"", "\u25A0 ERROR: no file given"},
        {"--window 0,5 '" + kData + "/sample.ans'", "\u25A0 ERROR: --window needs TOP,BOTTOM"},
        {"--window 9,3 '" + kData + "/sample.ans'", "\u25A0 ERROR: --window needs TOP,BOTTOM"},
        {"--window", "\u25A0 ERROR: --window needs TOP,BOTTOM"},
        {"'" + missing + "'", "\u25A0 ERROR: Cannot read " + missing},
        {"--dump --color '" + kData + "/sample.ans'", "\u25A0 ERROR: --dump and --color: give one of them"},
        {"--color --png x.png '" + kData + "/sample.ans'", "\u25A0 ERROR: --color shows the screen on standard output"},
        {"--bright-background '" + kData + "/sample.ans'", "\u25A0 ERROR: --bright-background goes with --png"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        Result r = RunAnsirender(c.args);
        EXPECT_NE(r.status, 0);
        EXPECT_EQ(r.err.substr(0, c.message.size()), c.message);
        EXPECT_EQ(r.out, "") << "no dump after an error";
    }
}

TEST(AnsirenderProgram, HelpShowsTheUsage) {
    Result r = RunAnsirender("--help");
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.out.starts_with("Usage: ansirender [--dump | --color [--bright-background]]")) << r.out;
}

TEST(AnsirenderProgram, TraceNamesStatesAndActions) {
    const std::string file = TempPath("trace.ans");
    WriteFile(file, "\x1b[1mA");
    Result r = RunAnsirender("--trace '" + file + "'");
    EXPECT_EQ(r.status, 0) << r.err;
    // The file holds the five bytes ESC [ 1 m A, so m stands at offset 3 and A at 4. The column
    // padding and the newline are part of the match.
    EXPECT_NE(r.out.find("00000000  1B .  Text            escape               -> Escape\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("00000003  6D m  Number          final                -> Text\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("00000004  41 A  Text            print                -> Text\n"), std::string::npos) << r.out;
    std::remove(file.c_str());
}

// Piped, the dump; --color gives the colours anyway, as on a terminal.
TEST(AnsirenderProgram, PipedTheDumpWithColorTheColours) {
    const std::string dump = ReadFile(kData + "/sample.dump");
    for (const char* args : {"", "--dump"}) {
        SCOPED_TRACE(args);
        Result r = RunAnsirender(std::string(args) + " '" + kData + "/sample.ans'");
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, dump);
    }
    Result r = RunAnsirender("--color '" + kData + "/sample.ans'");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.out.starts_with("\x1b[0;93;44m Hello \x1b[0m\n\x1b[0;30;41mRed\x1b[0;37;40m ")) << r.out;
    EXPECT_EQ(r.out.find("-- attributes"), std::string::npos);
}

// On a real terminal (tmux, UTF-8): ansirender FILE shows the screen in its
// colours, cell by cell what the dump says (code page 437 as Unicode, the 16
// colours, blink as blink or, with --bright-background, as a bright
// background), down to its last row that shows something; --dump there
// gives the dump.
TEST(AnsirenderProgram, OnATerminalTheScreenInItsColours) {
    SKIP_WITHOUT_PSEUDO_TERMINALS();
    ASSERT_EQ(access(TMUX_PROGRAM, X_OK), 0) << "no tmux (apt-get install tmux)";
    const std::string art = TempPath("art.ans");
    // Box corners, bright and dark colours on backgrounds, blink, and
    // control codes shown as glyphs (the heart may be drawn wide: its
    // neighbour must still be in its column).
    WriteFile(art, "\x1b[2J\x1b[1;33;44m\xc9\xcd\xcd\xbb\x1b[0m Title \x1b[1;5;31;42mBLINK\x1b[0m\r\n"
                   "\x1b[36m\x03\x04x\xb0\xb1\xb2\xdb\x1b[0m\r\n\r\n\x1b[5;47;30m end \x1b[0m");
    const std::string tmux = std::string("LC_ALL=C.UTF-8 ") + TMUX_PROGRAM + " -u -L ansirender-" +
                             std::to_string(getpid());
    struct Server {
        std::string tmux;
        ~Server() { testsupport::Shell(tmux + " kill-server 2>/dev/null"); }
    } server{tmux};
    struct Case {
        std::string file, options;
    } const cases[] = {{kData + "/sample.ans", ""}, {art, ""}, {art, "--bright-background"}, {art, "--dump"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file + " " + c.options);
        const std::string command = std::string("env LC_ALL=C.UTF-8 '") + ANSIRENDER_PATH + "' " + c.options +
                                    " '" + c.file + "'; echo END-OF-VIEW; sleep 60";
        testsupport::Shell(tmux + " kill-session -t view 2>/dev/null");
        testsupport::Shell(tmux + " new-session -d -s view -x 100 -y 60 \"" + command + "\"");
        std::string pane;
        for (int i = 0; i < 500 && pane.find("END-OF-VIEW") == std::string::npos; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            pane = testsupport::Shell(tmux + " capture-pane -e -p -N -t view");
        }
        ASSERT_NE(pane.find("END-OF-VIEW"), std::string::npos) << pane;
        const Result piped = RunAnsirender("--dump '" + c.file + "'");
        if (c.options == "--dump") {
            const std::string shown = testsupport::Shell(tmux + " capture-pane -p -J -S - -t view");
            EXPECT_EQ(shown.substr(0, piped.out.size()), piped.out);
            continue;
        }
        platform::TextScreen screen;
        ASSERT_EQ(screenpng::ReadScreenDump(piped.out, screen), "");
        std::vector<testsupport::PaneRow> rows;
        std::string problem;
        ASSERT_TRUE(testsupport::ParsePane(pane, rows, problem)) << problem << "\n" << pane;
        // The rows down to the last that shows something (a glyph, or a
        // background that is not black), then the end line.
        auto shows = [&](int r) {
            for (int col = 0; col < 80; ++col) {
                const platform::Cell& cell = screen.At(r, col);
                if ((cell.ch != ' ' && cell.ch != 0) || (cell.attr & 0xF0) != 0) return true;
            }
            return false;
        };
        int last = platform::TextScreen::kRows - 1;
        while (last > 0 && !shows(last)) --last;
        ASSERT_GT(rows.size(), static_cast<size_t>(last + 1));
        const bool bright = c.options == "--bright-background";
        for (int r = 0; r <= last; ++r)
            for (int col = 0; col < 80; ++col) {
                const platform::Cell& cell = screen.At(r, col);
                const char32_t want = cell.ch == 0 ? U' ' : common::Cp437ToUnicode(cell.ch);
                const testsupport::PaneRow& row = rows[static_cast<size_t>(r)];
                // Past a row's end the pane is blank, as the screen must be there.
                const testsupport::PaneCell got = col < static_cast<int>(row.size()) ? row[static_cast<size_t>(col)]
                                                                                     : testsupport::PaneCell{};
                SCOPED_TRACE("row " + std::to_string(r) + " column " + std::to_string(col));
                EXPECT_EQ(static_cast<uint32_t>(got.ch), static_cast<uint32_t>(want));
                EXPECT_EQ(got.attr, cell.attr);
                EXPECT_EQ(got.blink, !bright && (cell.attr & 0x80) != 0);
                if (got.ch != want || got.attr != cell.attr) break;
            }
        EXPECT_NE(testsupport::Shell(tmux + " capture-pane -p -t view").find("END-OF-VIEW"), std::string::npos);
    }
    std::remove(art.c_str());
}

}  // namespace
