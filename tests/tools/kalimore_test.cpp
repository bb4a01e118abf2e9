// KALIMORE run end to end: the report on the console and in KALIMORE.TXT.
#include <chrono>
#include <ctime>
#include <filesystem>

#include <gtest/gtest.h>

#include "tests/tools/toolrun.h"

namespace {

using namespace toolstest;

// The rule is as wide as the heading: 11 columns for the date, 8 for the level, 38 for the name
// and 9 for "Days left" make 66. A change to one column means changing the dashes and the expected
// lines below too.
const std::string kHead = "\r\nProlven    Level   Name                                  Days left\r\n" +
                          std::string(66, '-') + "\r\n";
const std::string kTail = "\r\nKALIMORE v0.1  (c) 1994 Hollowmere Software\r\n";

// Days from 1970-01-01 to the date, negative before it: 1994-12-31 gives 9130. The tests only
// subtract two results, so the starting day cancels out.
long DayOf(int y, unsigned m, unsigned d) {
    using namespace std::chrono;
    return sys_days{year{y} / month{m} / day{d}}.time_since_epoch().count();
}

// Today as the report counts it: the two-digit year taken as 19YY.
struct Today {
    int year, month, day;
    long dayNumber;
};
Today Now() {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    // tm_year counts from 1900, so 2025 is 125, 125 % 100 is 25 and the year becomes 1925. The day
    // number needs these fields, so it starts as 0 and is filled in next.
    Today today{1900 + tm.tm_year % 100, tm.tm_mon + 1, tm.tm_mday, 0};
    today.dayNumber = DayOf(today.year, static_cast<unsigned>(today.month), static_cast<unsigned>(today.day));
    return today;
}

std::string TwoDigits(int n) { return (n < 10 ? "0" : "") + std::to_string(n); }

TEST(Kalimore, ListsSubscribedUsersWithDaysLeft) {
    ScratchDir dir;
    // The tool runs in a directory other than the userbase's, so finding the report under work
    // shows that it goes to the current directory and not beside USERS.BBS.
    std::filesystem::create_directory(dir / "work");
    const Today today = Now();
    const std::string todayText = TwoDigits(today.month) + "-" + TwoDigits(today.day) + "-" + TwoDigits(today.year % 100);
    // 35 characters leave just three blanks before the days; together with level 65535 and today's
    // date this row checks the widest fields and a count of 0.
    const std::string fullName(35, 'N');
    WriteFile(dir / "USERS.BBS", Bytes(std::vector<common::UserRecord>{
                                     PatternUser(0, "JOHN SMITH", 10, "12-31-94"),
                                     PatternUser(1, "NO DATE", 20, ""),
                                     PatternUser(2, "BLANK DATE", 30, "  -  -  "),
                                     PatternUser(3, fullName, 65535, todayText),
                                     PatternUser(4, "SHORT", 7, "1-5-94"),
                                     PatternUser(5, "OLD", 0, "01-01-00"),
                                     // A date seen before, and one that is the first shortened.
                                     PatternUser(6, "AGAIN", 5, "12-31-94"),
                                     PatternUser(7, "PREFIX", 5, "12-31-9"),
                                 }));
    RunOptions o;
    o.cwd = dir / "work";
    RunResult r = RunTool(KALIMORE_BIN, {dir.Path(), "ignored"}, o);
    EXPECT_EQ(r.exitCode, 0);
    // The users with an empty or blank date have no line here; the others keep the order of the
    // file. On 1 January 2025 today stands as 1925-01-01, day -16436, so 12-31-94 has 9130 + 16436
    // = 25566 days left, while 01-01-00 is already past and gives -9131. Shorter dates are not
    // padded, so their rows shift left, and the year "9" counts as 1909.
    const std::string expected =
        kHead + "12-31-94   10      JOHN SMITH                            " +
        std::to_string(DayOf(1994, 12, 31) - today.dayNumber) + "\r\n" + todayText + "   65535   " + fullName +
        "   0\r\n" + "1-5-94   7       SHORT                                 " +
        std::to_string(DayOf(1994, 1, 5) - today.dayNumber) + "\r\n" +
        "01-01-00   0       OLD                                   " +
        std::to_string(DayOf(1900, 1, 1) - today.dayNumber) + "\r\n" +
        "12-31-94   5       AGAIN                                 " +
        std::to_string(DayOf(1994, 12, 31) - today.dayNumber) + "\r\n" +
        "12-31-9   5       PREFIX                                " +
        std::to_string(DayOf(1909, 12, 31) - today.dayNumber) + "\r\n" + kTail;
    EXPECT_EQ(r.output, expected);
    EXPECT_EQ(ReadFile(dir / "work/KALIMORE.TXT"), expected);
}

TEST(Kalimore, UserbaseWithoutSubscribersGivesOnlyHeadAndBanner) {
    for (bool empty : {true, false}) {
        ScratchDir dir;
        WriteFile(dir / "USERS.BBS",
                  empty ? "" : Bytes(std::vector<common::UserRecord>{PatternUser(0, "A", 1, "  -  -  ")}));
        // If the new report were written over this text without cutting it off, the dots would
        // remain at the end and the comparison below would fail.
        WriteFile(dir / "KALIMORE.TXT", "an old report, longer than the new one will be ......................");
        RunOptions o;
        o.cwd = dir.Path();
        // With a trailing backslash the path is taken as it is.
        RunResult r = RunTool(KALIMORE_BIN, {dir.Path() + "\\"}, o);
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(r.output, kHead + kTail);
        EXPECT_EQ(ReadFile(dir / "KALIMORE.TXT"), kHead + kTail);
    }
}

// The report takes the old one's place as a whole: a symlinked report stays a
// link with its target replaced, the old report's permissions and its name's
// case stay, and a stale copy or a link planted at the copy's name is
// removed, never followed.
TEST(Kalimore, TheReportReplacesTheOldOneWhole) {
    namespace fs = std::filesystem;
    ScratchDir dir;
    WriteFile(dir / "USERS.BBS", "");
    RunOptions o;
    o.cwd = dir.Path();

    fs::create_directory(dir / "reports");
    WriteFile(dir / "reports/latest.txt", "old");
    fs::permissions(dir / "reports/latest.txt", fs::perms(0640));
    // The link's target is relative, so it is resolved from the directory holding the link.
    fs::create_symlink("reports/latest.txt", dir / "KALIMORE.TXT");
    WriteFile(dir / "elsewhere", "not to be touched");
    // The copy's name is taken in reports, beside the link's target and not beside the link.
    // Writing through this planted link would change elsewhere, which is checked below.
    fs::create_symlink(dir / "elsewhere", dir / "reports/KALIMORE.$$$");
    RunResult r = RunTool(KALIMORE_BIN, {dir.Path()}, o);
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_TRUE(fs::is_symlink(dir / "KALIMORE.TXT"));
    EXPECT_EQ(ReadFile(dir / "reports/latest.txt"), kHead + kTail);
    EXPECT_EQ(fs::status(dir / "reports/latest.txt").permissions(), fs::perms(0640));
    EXPECT_EQ(ReadFile(dir / "elsewhere"), "not to be touched");
    // symlink_status looks at the link itself, so a link left behind would count as existing
    // whatever it points to.
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "reports/KALIMORE.$$$")));

    // A report of another case keeps its name.
    ScratchDir lower;
    WriteFile(lower / "USERS.BBS", "");
    WriteFile(lower / "kalimore.txt", "old");
    o.cwd = lower.Path();
    r = RunTool(KALIMORE_BIN, {lower.Path()}, o);
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(ReadFile(lower / "kalimore.txt"), kHead + kTail);
    EXPECT_FALSE(fs::exists(lower / "KALIMORE.TXT"));
}

TEST(Kalimore, MessagesWriteNothing) {
    ScratchDir dir;
    RunOptions o;
    o.cwd = dir.Path();
    RunResult usage = RunTool(KALIMORE_BIN, {}, o);
    EXPECT_EQ(usage.exitCode, 1);
    EXPECT_EQ(usage.output, "\r\n" + Utf8("\xFE USAGE:  KALIMORE <path to userbase>") + "\r\n\r\n");
    RunResult missing = RunTool(KALIMORE_BIN, {dir.Path()}, o);
    EXPECT_EQ(missing.exitCode, 1);
    // The console message ends its lines with CR LF; the system's reason follows it with a bare
    // LF.
    EXPECT_EQ(missing.output, "\r\n" + Utf8("\xFE ERROR:  USERS.BBS not found, check path") + "\r\n\r\n" +
                                  "kalimore: " + dir.Path() + "/USERS.BBS: No such file or directory\n");
    EXPECT_FALSE(Exists(dir / "KALIMORE.TXT"));
}

TEST(Kalimore, CutShortLastRecordStopsAndKeepsTheLinesWritten) {
    ScratchDir dir;
    std::string bytes = Bytes(std::vector<common::UserRecord>{PatternUser(0, "FIRST", 5, "12-31-94"),
                                                              PatternUser(1, "SECOND", 5, "12-31-94")});
    // A record is 1016 bytes, so the file holds the first user whole and 100 bytes of the second.
    // The lower-case name also checks that the userbase is found in either case.
    WriteFile(dir / "users.bbs", bytes.substr(0, 1016 + 100));
    RunOptions o;
    o.cwd = dir.Path();
    RunResult r = RunTool(KALIMORE_BIN, {dir.Path()}, o);
    EXPECT_EQ(r.exitCode, 100);
    EXPECT_NE(r.output.find(Utf8("\xFE ERROR: Runtime error 100")), std::string::npos) << r.output;
    std::string report = ReadFile(dir / "KALIMORE.TXT");
    // rfind from position 0 can match only at the start, so this asks whether the report begins
    // with the heading and the first user's line.
    EXPECT_EQ(report.rfind(kHead + "12-31-94   5       FIRST", 0), 0u) << report;
    EXPECT_EQ(report.find("SECOND"), std::string::npos);
}

// The userbase is read in blocks of records: a cut-short record at any place
// still comes after every whole record before it is listed.
TEST(Kalimore, EveryWholeRecordIsListedBeforeACutShortOne) {
    struct Case {
        int whole;
        size_t extraBytes;  // of the record after them
    };
    // Only {129, 0} ends on a record boundary and must succeed. {130, 1015} lacks a single byte:
    // 130 * 1016 + 1015 = 133095 bytes, where 131 whole records take 133096.
    const Case cases[] = {{63, 1}, {128, 1}, {129, 0}, {129, 1}, {130, 1015}, {300, 500}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.whole) + " + " + testing::PrintToString(c.extraBytes));
        std::vector<common::UserRecord> users;
        // One user more than c.whole is built, so that there is a record to take the extra bytes
        // from.
        for (int i = 0; i <= c.whole; ++i) users.push_back(PatternUser(i, "USER" + std::to_string(i), 5, "12-31-94"));
        ScratchDir dir;
        WriteFile(dir / "USERS.BBS", Bytes(users).substr(0, static_cast<size_t>(c.whole) * 1016 + c.extraBytes));
        RunOptions o;
        o.cwd = dir.Path();
        RunResult r = RunTool(KALIMORE_BIN, {dir.Path()}, o);
        EXPECT_EQ(r.exitCode, c.extraBytes == 0 ? 0 : 100);
        const std::string report = ReadFile(dir / "KALIMORE.TXT");
        size_t listed = 0;
        // The blanks that pad the level come right before the name, so each listed user matches
        // once; the heading has no such text.
        for (size_t at = report.find("   USER"); at != std::string::npos; at = report.find("   USER", at + 1)) ++listed;
        EXPECT_EQ(listed, static_cast<size_t>(c.whole));
        // The blank after the number keeps a longer number from matching, as USER12 would inside
        // USER128.
        EXPECT_NE(report.find("USER" + std::to_string(c.whole - 1) + " "), std::string::npos);
    }
}

}  // namespace
