// ansirender as the sysop's preview: --codes shows text files for the caller
// of a drop file without a call; every input is streamed.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "common/records.h"
#include "doorlayer/files/exitinfo.h"
#include "tests/support/run.h"
#include "tests/support/scratch.h"
#include "tools/mkbbs/demobbs.h"

namespace {

namespace fs = std::filesystem;

struct Result {
    int status = -1;
    std::vector<std::string> rows;  // the dump's lines
    std::string out, err;
};

using testsupport::ReadFile;
using testsupport::WriteFile;

// Gives each test its own directory with an EXITINFO.BBS for one known caller, so the expected
// texts can name the values set here: the name, the date and 42 minutes.
class PreviewTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/preview-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        common::UserRecord user;
        user.SetName("Grace Hopper");
        user.SetScreenLength(24);
        user.SetAttribute2(8 | 2);
        user.SetLastDate("07-04-94");
        dropFile_.SetUserInfo(user);
        dropFile_.SetTimeLeft(42);
        WriteDropFile();
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Writes the record's raw bytes as the drop file. A test that changes dropFile_ has to call
    // this again before Run, since ansirender sees only the file.
    void WriteDropFile() {
        WriteFile(dir_ / "EXITINFO.BBS",
                  std::string(reinterpret_cast<const char*>(dropFile_.data()), doorlayer::ExitInfoRecord::kSize));
    }

    // Runs ansirender in the scratch directory under a UTF-8 locale.
    Result Run(const std::string& args, const std::string& env = "") {
        // The shell sees env first, as NAME=VALUE words before the quoted program path, and args
        // unquoted, so a test can redirect with "- < BIG.ANS" but must itself quote paths that
        // need it.
        const testsupport::Result run = testsupport::RunShell(env + " '" ANSIRENDER_PATH "' " + args, dir_.string());
        Result result;
        result.status = run.exitCode;
        result.out = run.output;
        result.err = run.error;
        std::istringstream lines(result.out);
        for (std::string line; std::getline(lines, line);) result.rows.push_back(line);
        return result;
    }
    // Joins the screen's 25 text rows, the first part of the dump. The tests read the cells'
    // attributes from rows[26] on, two hex digits a cell, so screen row n (from 0) has its colours
    // in rows[26 + n].
    std::string Screen(const Result& r) const {
        std::string all;
        for (size_t i = 0; i < r.rows.size() && i < 25; ++i) all += r.rows[i] + "\n";
        return all;
    }

    fs::path dir_;
    doorlayer::ExitInfoRecord dropFile_;
};

TEST_F(PreviewTest, CodesExpandedForTheDropFilesCaller) {
    // The literal is split after \x06 because A and F are hex digits and would be taken into the
    // escape. In the code E1 the foreground comes first: E on 1 is the attribute that the dump
    // shows as 1E.
    WriteFile(dir_ / "HELLO.ANS", "Hello \x06" "A, last call \x06" "F, \x0bO minutes\r\n\x0b[E1blue\x0b[70\r\n");
    Result r = Run("--codes --exitinfo EXITINFO.BBS HELLO.ANS");
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(r.rows.size(), 52u);
    EXPECT_EQ(r.rows[0], "Hello Grace Hopper, last call 04-Jul-94, 42 minutes");
    EXPECT_EQ(r.rows[1], "blue");
    EXPECT_EQ(r.rows[26 + 1].substr(0, 2), "1E") << "yellow on blue by ^K [";
}

TEST_F(PreviewTest, PromptsAndWaitsAnsweredByEnterLeaveNoTrace) {
    std::string file;
    // Sixty lines are more than the caller's screen length of 24, so the text runs over several
    // pages, and the \x01 in the last line asks for a wait.
    for (int i = 1; i <= 60; ++i) file += "line " + std::to_string(i) + "\r\n";
    file += "wait\x01 done";
    WriteFile(dir_ / "LONG.ASC", file);
    Result r = Run("--codes --exitinfo EXITINFO.BBS LONG.ASC");
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(r.rows.size(), 52u);
    EXPECT_EQ(Screen(r).find("More"), std::string::npos) << Screen(r);
    // The last two lines stand directly under each other, so no prompt has left a row of its own
    // between them.
    EXPECT_EQ(r.rows[23], "wait done");
    EXPECT_EQ(r.rows[22], "line 60");
}

TEST_F(PreviewTest, ControlKXEndsThePreviewAndWritesNoDropFile) {
    WriteFile(dir_ / "BYE.ASC", "bye\x0bX never");
    // Taken from the disk before the run, so the comparison at the end notices a rewrite of the
    // drop file by even one byte.
    const std::string before = ReadFile(dir_ / "EXITINFO.BBS");
    Result r = Run("--codes --exitinfo EXITINFO.BBS BYE.ASC");
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(r.rows.size(), 52u);
    EXPECT_EQ(r.rows[0], "bye");
    EXPECT_EQ(ReadFile(dir_ / "EXITINFO.BBS"), before);
}

TEST_F(PreviewTest, Errors) {
    WriteFile(dir_ / "A.ASC", "a");
    struct Case {
        std::string args;
        std::string message;
    } cases[] = {
        {"--codes A.ASC", "\u25A0 ERROR: --codes needs --exitinfo PATH"},
        {"--exitinfo EXITINFO.BBS A.ASC", "\u25A0 ERROR: --exitinfo goes with --codes"},
        {"--codes --exitinfo", "\u25A0 ERROR: --exitinfo needs the path of a drop file"},
        {"--codes --exitinfo EXITINFO.BBS -", "\u25A0 ERROR: --codes shows files, not standard input"},
        {"--codes --exitinfo MISSING.BBS A.ASC", "\u25A0 ERROR: Cannot read the drop file MISSING.BBS"},
        {"--codes --exitinfo EXITINFO.BBS MISSING.ASC", "\u25A0 ERROR: Cannot read MISSING.ASC"},
        {"--codes --exitinfo A.ASC A.ASC", "\u25A0 ERROR: Cannot read the drop file A.ASC"},
    };
    // Only the start of the error output is compared, so a message may go on with more detail. In
    // the last case the drop file exists but holds a single byte, too short for a record. The
    // empty output shows that a failed run prints no partial dump.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        Result r = Run(c.args);
        EXPECT_NE(r.status, 0);
        EXPECT_EQ(r.err.substr(0, c.message.size()), c.message) << r.err;
        EXPECT_EQ(r.out, "");
    }
}

TEST_F(PreviewTest, TheDemoBbsWelcomeTextWithItsLanguage) {
    mkbbs::DemoOptions options;
    options.dir = (dir_ / "bbs").string();
    options.users = 5;
    mkbbs::DemoResult made;
    ASSERT_TRUE(mkbbs::MakeDemoBbs(options, made)) << made.error;
    // RA and DOS_DRIVE_C as bbs.env says (its lines are shell words).
    const std::string env = made.environment[0] + " " + made.environment[1];
    // The paths are in single quotes for the shell, while env stays bare so that its words act as
    // assignments.
    Result r = Run("--codes --exitinfo '" + made.nodeDir + "/EXITINFO.BBS' '" + made.systemDir + "/txt/WELCOME.ANS'",
                   env);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string shown = Screen(r);
    // Only fixed pieces of the text are looked for, since the name and the minutes around them
    // come from the generated BBS.
    EXPECT_NE(shown.find("Welcome back, "), std::string::npos) << shown;
    EXPECT_NE(shown.find("minute(s) left in this call!"), std::string::npos) << shown;
    EXPECT_NE(shown.find("language English"), std::string::npos) << shown;
}

TEST_F(PreviewTest, InputsStreamWithSequencesAcrossTheReadBuffer) {
    // A colour sequence that straddles the 64 KB read, in a file of some
    // megabytes, from a file and from standard input.
    std::string file(65536 - 3, 'x');
    // After 65533 bytes of x, ESC [ 1 are the last three bytes of the first 64 KB and ;31mY opens
    // the next. The later clear removes all this from the screen, so the checks below see only END
    // at the top left, in green on black (02).
    file += "\x1b[1;31mY";
    file += std::string(3 * 1024 * 1024, '.');
    file += "\x1b[2J\x1b[0;32mEND";
    WriteFile(dir_ / "BIG.ANS", file);
    for (const std::string& args : {std::string("BIG.ANS"), std::string("- < BIG.ANS")}) {
        SCOPED_TRACE(args);
        Result r = Run(args);
        ASSERT_EQ(r.status, 0) << r.err;
        ASSERT_EQ(r.rows.size(), 52u);
        EXPECT_EQ(r.rows[0], "END");
        EXPECT_EQ(r.rows[26].substr(0, 2), "02");
    }
    // The straddling sequence itself.
    WriteFile(dir_ / "EDGE.ANS", std::string("\x1b[2J") + std::string(65536 - 7, '\r') +
                                     "\x1b[1;31mY");
    // Here ESC [2J takes 4 bytes and the carriage returns 65529, so the colour sequence again
    // starts at offset 65533. The returns keep the cursor in the first column, which puts Y in the
    // first cell, where its colour can be checked: bright red on black, 0C.
    Result r = Run("EDGE.ANS");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.rows[0], "Y");
    EXPECT_EQ(r.rows[26].substr(0, 2), "0C");
}

}  // namespace
