// ansirender as a program: files in, a screen dump out, errors as messages.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>

#include "tests/support/run.h"
#include "tests/support/scratch.h"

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
    };
    // Window rows count from 1, so 0,5 is refused, as is 9,3, whose top lies below its bottom.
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
    EXPECT_TRUE(r.out.starts_with("Usage: ansirender [--window TOP,BOTTOM]")) << r.out;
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

}  // namespace
