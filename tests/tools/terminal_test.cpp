// The tools on a pseudo-terminal: screen sequences, raw keys, the terminal
// given back on every way out, and the key DORQUELL reads at its end.
#include <gtest/gtest.h>

#include "tests/tools/toolrun.h"
#include "tests/support/pty.h"

namespace {

using namespace toolstest;

// The question takes 56 columns, \xFE counting as one, so the 59 blanks written over it later
// cover it completely.
const std::string kQuestion = Utf8("\xFE Are you sure you want to set ALL flags to OFF ?  (N/y)");

std::vector<common::UserRecord> Users() {
    return {PatternUser(0, "ALPHA", 10, ""), PatternUser(1, "BETA", 20, "")};
}

// Only the four flag sets are zeroed; the other bytes keep their pattern, so comparing whole files
// also catches a stray write.
std::string Cleared() {
    auto users = Users();
    for (auto& u : users)
        for (int set = 0; set < 4; ++set) u.SetFlags(set, 0);
    return Bytes(users);
}

// Both keys wait for the same marker, so they go out one after the other once the question shows:
// the first batch must leave it open and the y must answer it.
TEST(OnTerminal, ZephrodaReadsRawKeysAndWritesOverTheQuestion) {
    SKIP_WITHOUT_PSEUDO_TERMINALS();
    ScratchDir dir;
    WriteFile(dir / "USERS.BBS", Bytes(Users()));
    RunOptions o;
    o.cwd = dir.Path();
    // A cursor key and other keys, Ctrl-Z among them, are ignored; nothing is echoed.
    PtyRun r = RunInPty(ZEPHRODA_BIN, {}, o, {{"(N/y)", "\033[Ax\x1a"}, {"(N/y)", "y"}});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(r.terminalRestored);
    // ESC 7 saves the cursor and ESC 8 returns to it, so the blanks start where the question did.
    // Searching for one unbroken string also proves that no key was echoed in between.
    EXPECT_NE(r.output.find("\0337" + kQuestion + "\0338" + std::string(59, ' ') + "\0338"), std::string::npos)
        << testing::PrintToString(r.output);
    // The count starts at 0, so the last of two users shows as 1 of 2.
    EXPECT_NE(r.output.find("\0338" + Utf8("\xFE 1 of 2") + "\0338" + Utf8("\xFE All done !")), std::string::npos);
    EXPECT_EQ(ReadFile(dir / "USERS.BBS"), Cleared());
}

TEST(OnTerminal, ZephrodaGivesTheTerminalBackWhenAbortedOrInterrupted) {
    SKIP_WITHOUT_PSEUDO_TERMINALS();
    struct Case {
        std::string key;
        int exitCode;
    };
    const Case cases[] = {{"n", 0}, {"\r", 0}, {"\x03", 128 + 2}};  // Ctrl-C ends it by SIGINT
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.key));
        ScratchDir dir;
        WriteFile(dir / "USERS.BBS", Bytes(Users()));
        RunOptions o;
        o.cwd = dir.Path();
        PtyRun r = RunInPty(ZEPHRODA_BIN, {}, o, {{"(N/y)", c.key}});
        EXPECT_EQ(r.exitCode, c.exitCode);
        // A process killed outright by SIGINT would leave raw mode behind, so the Ctrl-C case
        // passes only if the terminal is reset first.
        EXPECT_TRUE(r.terminalRestored);
        EXPECT_EQ(ReadFile(dir / "USERS.BBS"), Bytes(Users()));
    }
}

TEST(OnTerminal, DorquellDrawsItsScreenAndReadsTheKey) {
    SKIP_WITHOUT_PSEUDO_TERMINALS();
    ScratchDir dir;
    WriteFile(dir / "FILES.RA", Bytes(std::vector<common::FileAreaRecord>{PatternArea(0, "C:\\FILES", false)}));
    RunOptions o;
    o.cwd = dir.Path();
    o.env = {"RA=" + dir.Path()};
    PtyRun r = RunInPty(DORQUELL_BIN, {"/bim"}, o, {{"PRESS ANY KEY", "k"}});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(r.terminalRestored);
    EXPECT_EQ(r.pendingInput, "");  // read, not left for the shell's prompt
    const std::string rule = Utf8(std::string(79, '\xC4'));
    // Each part is looked up from the start of the output, so the order of the parts is not
    // checked, only that the sequences within one adjoin. ESC [3;23r limits scrolling to rows 3 to
    // 23; ESC [r lifts that.
    for (const std::string& part :
         {std::string("\033[H\033[2J\033[1;1HDORQUELL v0.3"), "\033[2;1H" + rule, "\033[24;1H" + rule,
          std::string("\033[25;1HWriting BIMODEM.REJ(Excluding CD-ROM areas\033[3;23r\033[3;1HC:\\FILES\\"),
          std::string("\033[r\033[H\033[25;1H                             DONE  -  PRESS ANY KEY"),
          "\033[H\033[2J" + Utf8("\xFE DORQUELL v0.3")})
        EXPECT_NE(r.output.find(part), std::string::npos) << testing::PrintToString(part);
}

// Rows and window can only be seen on a terminal: a pipe shows every cursor
// position alike.
TEST(OnTerminal, ProlvenDrawsItsRowsAndListsInTheWindow) {
    SKIP_WITHOUT_PSEUDO_TERMINALS();
    ScratchDir dir;
    WriteFile(dir / "USERS.BBS", Bytes(Users()));
    RunOptions o;
    o.cwd = dir.Path();
    // The limit is inclusive: ALPHA at level 10 is changed, while BETA at 20 is not and must not
    // be listed.
    PtyRun r = RunInPty(PROLVEN_BIN, {".", "12/31/94", "10"}, o, {});
    EXPECT_EQ(r.exitCode, 0);
    const std::string rule = Utf8(std::string(79, '\xC4'));
    size_t from = 0;
    for (const std::string& part :
         {std::string("\033[H\033[2J\033[1;1HPROLVEN v0.2"), "\033[2;1H" + rule, "\033[24;1H" + rule,
          std::string("\033[25;1HChanging prolvens to 12-31-94 for all users with level 10 or lower"
                      "\033[3;23r\033[3;1HChanging prolven for: ALPHA\r"),
          "\033[r\033[H\033[H\033[2J" + Utf8("\xFE PROLVEN v0.2")}) {
        size_t at = r.output.find(part, from);
        EXPECT_NE(at, std::string::npos) << testing::PrintToString(part) << testing::PrintToString(r.output);
        // Searching on from the last match checks the order too. After a miss the start stays put,
        // since adding to npos would wrap around.
        if (at != std::string::npos) from = at + part.size();
    }
    EXPECT_EQ(r.output.find("Changing prolven for: BETA"), std::string::npos);
}

TEST(OnTerminal, FatalStopInTheWindowGivesTheWholeScreenBack) {
    SKIP_WITHOUT_PSEUDO_TERMINALS();
    ScratchDir dir;
    WriteFile(dir / "USERS.BBS", Bytes(Users()).substr(0, 1500));
    RunOptions o;
    o.cwd = dir.Path();
    PtyRun r = RunInPty(PROLVEN_BIN, {".", "12/31/94", "100"}, o, {});
    EXPECT_EQ(r.exitCode, 100);
    // Setting the scroll region moves the cursor home, so the reset sits between a save and a
    // restore. It must come before the report, or the message would still be confined to the
    // window.
    size_t reset = r.output.find("\0337\033[r\0338");
    size_t report = r.output.find(Utf8("\xFE ERROR: Runtime error 100"));
    ASSERT_NE(reset, std::string::npos) << testing::PrintToString(r.output);
    ASSERT_NE(report, std::string::npos);
    EXPECT_LT(reset, report);
}

TEST(OnTerminal, RawCodePage437OnANonUtf8Terminal) {
    SKIP_WITHOUT_PSEUDO_TERMINALS();
    ScratchDir dir;
    WriteFile(dir / "USERS.BBS", Bytes(std::vector<common::UserRecord>{PatternUser(0, "ESC\x1B[2J", 1, "")}));
    RunOptions o;
    o.cwd = dir.Path();
    o.locale = "C";
    PtyRun r = RunInPty(PROLVEN_BIN, {".", "12/31/94", "100"}, o, {});
    EXPECT_EQ(r.exitCode, 0);
    // Under the C locale the rule is 79 single \xC4 bytes; in UTF-8 each would become three.
    EXPECT_NE(r.output.find(std::string(79, '\xC4')), std::string::npos);
    // A control code in a user's name never reaches the terminal as itself.
    EXPECT_NE(r.output.find("Changing prolven for: ESC?[2J"), std::string::npos) << testing::PrintToString(r.output);
}

}  // namespace
