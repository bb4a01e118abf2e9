// PROLVEN run end to end on small userbases.
#include <filesystem>

#include <gtest/gtest.h>

#include "tests/tools/toolrun.h"

namespace {

using namespace toolstest;

// Runs the PROLVEN binary on a five-user userbase and compares the console text, the exit code and
// the bytes of USERS.BBS afterwards. Userbase gives the starting records, Screen the console text
// of a complete run and Expected the file it should leave. The tests also look for USERS.$$$, the
// working copy: it is gone after a complete run and stays behind when a run stops after opening
// it. Refused and broken-off runs must leave USERS.BBS as it was.
const std::string kNotice = "  (c) 1994 Hollowmere Software";
const std::string kContact = "Hollowmere Software - questions and bug reports to your support BBS";
// Passed through Utf8 because the runs compared with it write UTF-8; the last test expects the raw
// bytes instead.
const std::string kRule = Utf8(std::string(79, '\xC4'));

// The levels lie around the limits the tests use: 100 and 101 on both sides of a maximum of 100,
// 65535 at the top, and 0 below the lowest maximum accepted, 1. The old dates are set, empty or
// blank, since a user's present date must not matter.
std::vector<common::UserRecord> Userbase() {
    return {PatternUser(0, "JOHN SMITH", 10, "01-01-90"), PatternUser(1, "ANNE", 100, ""),
            PatternUser(2, "ZED", 101, "  -  -  "), PatternUser(3, "MAX", 65535, "06-15-93"),
            PatternUser(4, "NOBODY", 0, "02-02-92")};
}

// The console of a complete run in a pipe.
std::string Screen(const std::string& date, const std::string& level, const std::vector<std::string>& names) {
    // The date is given as it is stored and the level as a decimal number, not as either was
    // typed: level $64 shows as 100.
    std::string s = "PROLVEN v0.2" + kNotice + "\r\n" + kRule + "\r\n" + kRule + "\r\nChanging prolvens to " + date +
                    " for all users with level " + level + " or lower\r\n";
    for (const auto& n : names) s += "Changing prolven for: " + n + "\r\n";
    s += "\r\n" + Utf8("\xFE PROLVEN v0.2") + kNotice + "\r\n\r\n" + Utf8("\xFE ") + kContact + "\r\n\r\n";
    return s;
}

// The userbase with the date set for the users at or below the level.
std::string Expected(const std::string& date, unsigned level) {
    // Starts from the same records and changes just the date, so comparing the bytes also shows
    // that the other fields and users were left alone.
    auto users = Userbase();
    for (auto& u : users)
        if (u.Security() <= level) u.SetSubscriptionDate(common::ShortString(date));
    return Bytes(users);
}

TEST(Prolven, SetsTheDateForUsersAtOrBelowTheLevel) {
    struct Case {
        // The date and level as typed, and the date as PROLVEN should store and print it.
        std::string date, level, stored;
        unsigned levelValue;
        // Names in the order of the records, as the screen lists them.
        std::vector<std::string> listed;
    };
    const std::vector<std::string> upTo100 = {"JOHN SMITH", "ANNE", "NOBODY"};
    // Month and day are filled up to two digits, while the year keeps its last two digits without
    // a leading zero: 1/5/1994 becomes 01-05-94 and 01/05/05 becomes 01-05-5. Slash, dash and dot
    // all separate. A level after $ is hexadecimal, so $64 is 6 * 16 + 4 = 100 and $ffff is 65535;
    // leading zeros do not count against its length.
    const Case cases[] = {
        {"12/31/94", "100", "12-31-94", 100, upTo100},
        {"12-31-94", "100", "12-31-94", 100, upTo100},
        {"1.5.94", "100", "01-05-94", 100, upTo100},
        {"1/5/1994", "100", "01-05-94", 100, upTo100},
        {"1/5/5", "100", "01-05-5", 100, upTo100},
        {"01/05/05", "100", "01-05-5", 100, upTo100},
        {"02/29/96", "100", "02-29-96", 100, upTo100},
        {"02/29/00", "100", "02-29-0", 100, upTo100},  // the year 0 has one digit
        {"12/31/94", "$64", "12-31-94", 100, upTo100},
        {"12/31/94", "+100", "12-31-94", 100, upTo100},
        {"12/31/94", "00000000000000000100", "12-31-94", 100, upTo100},
        {"12/31/94", "$ffff", "12-31-94", 65535, {"JOHN SMITH", "ANNE", "ZED", "MAX", "NOBODY"}},
        {"12/31/94", "1", "12-31-94", 1, {"NOBODY"}},
        {"12/31/94", "65535", "12-31-94", 65535, {"JOHN SMITH", "ANNE", "ZED", "MAX", "NOBODY"}},
    };
    for (const Case& c : cases) {
        ScratchDir dir;
        WriteFile(dir / "USERS.BBS", Bytes(Userbase()));
        // A fourth argument must have no effect, whereas fewer than three bring the usage text.
        RunResult r = RunTool(PROLVEN_BIN, {dir.Path(), c.date, c.level, "ignored"});
        SCOPED_TRACE(c.date + " " + c.level);
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(r.output, Screen(c.stored, std::to_string(c.levelValue), c.listed));
        EXPECT_EQ(ReadFile(dir / "USERS.BBS"), Expected(c.stored, c.levelValue));
        // The working copy must have taken the place of the userbase, with nothing left under its
        // own name.
        EXPECT_FALSE(Exists(dir / "USERS.$$$"));
    }
}

TEST(Prolven, FindsTheUserbaseByDosPathWithOrWithoutBackslashInAnyCase) {
    // Four spellings of one directory: with and without the closing separator, in lower case and
    // with forward slashes.
    const char* paths[] = {"C:\\RA", "C:\\RA\\", "c:\\ra", "C:/RA/"};
    for (const char* path : paths) {
        ScratchDir dir;
        std::filesystem::create_directory(dir / "RA");
        // The file as another program spelled it: its name stays as it is.
        WriteFile(dir / "RA/users.bbs", Bytes(Userbase()));
        RunOptions o;
        // Maps drive C: to the scratch directory, so C:\RA leads to the RA directory made above.
        o.env = {"DOS_DRIVE_C=" + dir.Path()};
        RunResult r = RunTool(PROLVEN_BIN, {path, "12/31/94", "100"}, o);
        SCOPED_TRACE(path);
        EXPECT_EQ(r.exitCode, 0) << r.output;
        EXPECT_EQ(ReadFile(dir / "RA/users.bbs"), Expected("12-31-94", 100));
        // A second file in upper case would mean that the new userbase was put beside the old one
        // instead of replacing it.
        EXPECT_FALSE(Exists(dir / "RA/USERS.BBS"));
        EXPECT_FALSE(Exists(dir / "RA/USERS.$$$"));
    }
}

TEST(Prolven, RefusesBadCommandLinesAndLeavesTheUserbase) {
    const std::string usage = "\r\n" + Utf8("\xFE USAGE:  PROLVEN <path to userbase> <mm/dd/yy> <maxlevel>") + "\r\n\r\n";
    const std::string notFound = "\r\n" + Utf8("\xFE ERROR:  USERS.BBS not found, check path") + "\r\n\r\n";
    const std::string badLevel = "\r\n" + Utf8("\xFE ERROR: Invalid maximum level, must be between 1 - 65535") + "\r\n\r\n";
    const std::string badDate =
        "\r\n" + Utf8("\xFE ERROR: Invalid date, must be an existing date given as mm/dd/yy (month, day, year)") +
        "\r\n\r\n";
    struct Case {
        std::vector<std::string> args;  // "DIR" stands for the userbase directory
        std::string output;
        bool emptyCopyLeft;  // the date and level are tested after both files are open
    };
    // The rows follow the order of the checks: argument count, userbase, then date and level.
    // 04/31/94 and 02/29/94 have a possible month and day number but name no existing day. 65536
    // and $10000 are the same value, one above the highest level. An empty level still counts as
    // an argument, so it gets the level message and not the usage text.
    const Case cases[] = {
        {{}, usage, false},
        {{"DIR", "12/31/94"}, usage, false},
        {{"DIR/nowhere", "12/31/94", "100"}, notFound, false},
        {{"DIR", "02/29/94", "100"}, badDate, true},
        {{"DIR", "13/01/94", "100"}, badDate, true},
        {{"DIR", "04/31/94", "100"}, badDate, true},
        {{"DIR", "12/00/94", "100"}, badDate, true},
        {{"DIR", "12/31/94", "0"}, badLevel, true},
        {{"DIR", "12/31/94", "65536"}, badLevel, true},
        {{"DIR", "12/31/94", "-1"}, badLevel, true},
        {{"DIR", "12/31/94", "10x"}, badLevel, true},
        {{"DIR", "12/31/94", "99999999999"}, badLevel, true},
        {{"DIR", "12/31/94", ""}, badLevel, true},
        // The level takes no blanks, before or after, and a sign only before decimal digits.
        {{"DIR", "12/31/94", " 100"}, badLevel, true},
        {{"DIR", "12/31/94", "100 "}, badLevel, true},
        {{"DIR", "12/31/94", "+"}, badLevel, true},
        {{"DIR", "12/31/94", "$"}, badLevel, true},
        {{"DIR", "12/31/94", "+$64"}, badLevel, true},
        {{"DIR", "12/31/94", "$10000"}, badLevel, true},
        {{"DIR", "12/31/94", "-0"}, badLevel, true},
    };
    for (const Case& c : cases) {
        ScratchDir dir;
        const std::string original = Bytes(Userbase());
        WriteFile(dir / "USERS.BBS", original);
        std::vector<std::string> args;
        // The table is written before the scratch directory exists, so a leading DIR is replaced
        // here and the rest kept: DIR/nowhere becomes the scratch path followed by /nowhere. Dates
        // and levels pass unchanged.
        for (const auto& a : c.args) args.push_back(a.rfind("DIR", 0) == 0 ? dir.Path() + a.substr(3) : a);
        RunResult r = RunTool(PROLVEN_BIN, args);
        SCOPED_TRACE(testing::PrintToString(c.args));
        EXPECT_EQ(r.exitCode, 1);
        // A userbase that is not found has the real reason on standard error.
        const std::string reason =
            c.output == notFound ? "prolven: " + dir.Path() + "/nowhere: no such directory\n" : "";
        EXPECT_EQ(r.output, c.output + reason);
        EXPECT_EQ(ReadFile(dir / "USERS.BBS"), original);
        // Tested both ways: the copy must exist after a bad date or level, and must not after a
        // usage or not-found message.
        EXPECT_EQ(Exists(dir / "USERS.$$$"), c.emptyCopyLeft);
        if (c.emptyCopyLeft) {
            EXPECT_EQ(ReadFile(dir / "USERS.$$$"), "");
        }
    }
}

TEST(Prolven, EmptyUserbaseGivesAnEmptyUserbase) {
    ScratchDir dir;
    WriteFile(dir / "USERS.BBS", "");
    // No record is copied from an empty userbase, so bytes kept from this stray file would end up
    // in USERS.BBS.
    WriteFile(dir / "USERS.$$$", "a stray copy of an earlier run");
    RunResult r = RunTool(PROLVEN_BIN, {dir.Path(), "12/31/94", "100"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.output, Screen("12-31-94", "100", {}));
    EXPECT_EQ(ReadFile(dir / "USERS.BBS"), "");
    EXPECT_FALSE(Exists(dir / "USERS.$$$"));
}

TEST(Prolven, CutShortLastRecordStopsWithTheReportAndKeepsTheUserbase) {
    ScratchDir dir;
    // Two whole records and 500 bytes of the third, 2532 bytes in all. The level 65535 takes in
    // all users, so both whole records are changed in the copy before the run stops.
    const std::string original = Bytes(Userbase()).substr(0, 2 * 1016 + 500);
    WriteFile(dir / "USERS.BBS", original);
    RunResult r = RunTool(PROLVEN_BIN, {dir.Path(), "12/31/94", "65535"});
    EXPECT_EQ(r.exitCode, 100);
    EXPECT_NE(r.output.find(Utf8("\xFE ERROR: Runtime error 100")), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("USERS.BBS"), std::string::npos);
    EXPECT_EQ(ReadFile(dir / "USERS.BBS"), original);
    // The copy holds the records copied before the cut-short one.
    EXPECT_EQ(ReadFile(dir / "USERS.$$$").size(), 2u * 1016);

    // Cut short in the first record: the report still gets a line of its own.
    WriteFile(dir / "USERS.BBS", original.substr(0, 500));
    // USERS.$$$ from the first run still lies here, and this run must get past it to reach the
    // cut-short record.
    r = RunTool(PROLVEN_BIN, {dir.Path(), "12/31/94", "65535"});
    EXPECT_EQ(r.exitCode, 100);
    // No user line comes between, as no whole record was read. The report must follow the line
    // break of the heading directly.
    EXPECT_NE(r.output.find(" or lower\r\n" + Utf8("\xFE ERROR: Runtime error 100")), std::string::npos) << r.output;
}

TEST(Prolven, WritesRawCodePage437UnderTheCLocale) {
    ScratchDir dir;
    WriteFile(dir / "USERS.BBS", Bytes(Userbase()));
    RunOptions o;
    // With this locale the expected text is given without Utf8: one byte for a character, as in
    // the DOS code page.
    o.locale = "C";
    RunResult r = RunTool(PROLVEN_BIN, {dir.Path(), "12/31/94", "100"}, o);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_NE(r.output.find("\r\n" + std::string(79, '\xC4') + "\r\n"), std::string::npos);
    EXPECT_NE(r.output.find("\xFE PROLVEN v0.2"), std::string::npos);
}

}  // namespace
