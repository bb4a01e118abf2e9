// ZEPHRODA run end to end: the question, where it finds the userbase, and the
// flags cleared in place.
#include <filesystem>

#include <gtest/gtest.h>

#include "tests/tools/toolrun.h"

namespace {

using namespace toolstest;

// The full console text up to the question, compared byte for byte, so a change to the banner or
// to a line end in the tool fails nearly all the tests here.
const std::string kStart = "\r\n" + Utf8("\xFE ZEPHRODA v0.1") + "  (c) 1994 Hollowmere Software\r\n" +
                           Utf8("\xFE Sets ALL flags in your userbase to OFF") + "\r\n\r\n" +
                           Utf8("\xFE Are you sure you want to set ALL flags to OFF ?  (N/y)");
const std::string kAborted = kStart + "\r\n\r\n" + Utf8("\xFE Aborted !") + "\r\n\r\n";
// On a pipe the question is wiped with a carriage return, 59 blanks and another return, in place
// of the cursor save and restore used on a terminal. The question is 56 columns wide, so nothing
// of it stays visible.
const std::string kAnswered = kStart + "\r" + std::string(59, ' ') + "\r";

std::vector<common::UserRecord> Users(int n) {
    std::vector<common::UserRecord> users;
    for (int i = 0; i < n; ++i) {
        users.push_back(PatternUser(i, "USER " + std::to_string(i), static_cast<uint16_t>(i), ""));
        // Users 0, 5, 10 and so on start with their flags already clear, so a run meets records
        // that need no change among those that do.
        if (i % 5 == 0)
            for (int set = 0; set < 4; ++set) users.back().SetFlags(set, 0);
    }
    return users;
}

// Takes the users by value, so the caller keeps the original list to compare with when nothing
// should have changed.
std::vector<common::UserRecord> Cleared(std::vector<common::UserRecord> users) {
    for (auto& u : users)
        for (int set = 0; set < 4; ++set) u.SetFlags(set, 0);
    return users;
}

// The console after the answer Y, for a userbase of count records.
std::string Cleared(int count) {
    // Each progress text begins with a carriage return and so overwrites the one before. The
    // number is the record's index from 0: three users give 0 of 3, 1 of 3 and 2 of 3, and an
    // empty userbase goes straight to the closing message.
    std::string s = kAnswered + Utf8("\xFE DON'T INTERRUPT !") + "\r\n\r\n";
    for (int n = 0; n < count; ++n) s += "\r" + Utf8("\xFE ") + std::to_string(n) + " of " + std::to_string(count);
    return s + "\r" + Utf8("\xFE All done !") + "\r\n\r\n";
}

// The path is set over a byte pattern, and a size below the full record cuts the end off to give a
// short file. The default size returns the record whole.
std::string Config(const std::string& userbasePath, size_t size = common::ConfigRecord::kSize) {
    common::ConfigRecord c;
    for (size_t i = 0; i < c.kSize; ++i) c.bytes[i] = static_cast<uint8_t>(i);
    c.SetUserbasePath(common::ShortString(userbasePath));
    return std::string(reinterpret_cast<const char*>(c.data()), c.kSize).substr(0, size);
}

TEST(Zephroda, OnlyYesClearsTheFlags) {
    // The sysop's No ends with 0; input that ends with no answer with 1.
    struct Case {
        std::string keys;
        bool cleared;
        int exitCode = 0;
    };
    // The first y, n or carriage return decides, in either case of the letters, and other bytes
    // are skipped: "qqy" is a yes, while "\r" followed by y is already a No. A line feed is no
    // answer, so "\n" runs into the end of the input and exits with 1, just as empty input does.
    const Case cases[] = {
        {"y", true},  {"Y", true},      {"x\x1b[AY", true}, {"qqy", true},      {"n", false}, {"N", false},
        {"\r", false}, {"", false, 1}, {"q", false, 1},     {"\n", false, 1}, {"\r" "y", false},
    };
    for (const Case& c : cases) {
        ScratchDir dir;
        const auto users = Users(3);
        WriteFile(dir / "USERS.BBS", Bytes(users));
        RunOptions o;
        o.cwd = dir.Path();
        o.input = c.keys;
        RunResult r = RunTool(ZEPHRODA_BIN, {"ignored"}, o);
        SCOPED_TRACE(testing::PrintToString(c.keys));
        EXPECT_EQ(r.exitCode, c.exitCode);
        // A No and an input that ends unanswered print the same text; only the exit code tells
        // them apart.
        EXPECT_EQ(r.output, c.cleared ? Cleared(3) : kAborted);
        EXPECT_EQ(ReadFile(dir / "USERS.BBS"), Bytes(c.cleared ? Cleared(users) : users));
    }
}

TEST(Zephroda, ShowsProgressAndClearsOnlyTheFlags) {
    // An empty userbase, a single record, and enough records for the count to grow from one digit
    // to three.
    for (int count : {0, 1, 120}) {
        ScratchDir dir;
        const auto users = Users(count);
        WriteFile(dir / "USERS.BBS", Bytes(users));
        RunOptions o;
        o.cwd = dir.Path();
        o.input = "y";
        RunResult r = RunTool(ZEPHRODA_BIN, {}, o);
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(r.output, Cleared(count));
        EXPECT_EQ(ReadFile(dir / "USERS.BBS"), Bytes(Cleared(users)));
    }
}

TEST(Zephroda, FindsTheUserbaseHereOrThroughConfig) {
    struct Case {
        std::string name;
        std::string ra;              // "" unset; "DIR" stands for the scratch directory
        std::string configAt;        // where CONFIG.RA is written, relative, "" none
        std::string userbasePath;    // UserbasePath in it
        std::string userbaseAt;      // where the userbase is, relative
        std::string output;          // after the answer
        int exitCode;
        bool cleared;
    };
    // The table holds only what follows the answer, so the shared opening is cut off here and put
    // back in front when the output is compared.
    const std::string done = Cleared(2).substr(kAnswered.size());
    const std::string noConfig = Utf8("\xFE ERROR: CONFIG.RA not found, cannot locate userbase") + "\r\n\r\n";
    const std::string noUsers = Utf8("\xFE ERROR: USERS.BBS not found") + "\r\n\r\n";
    // A userbase in the current directory wins over the one CONFIG.RA names. Without one,
    // CONFIG.RA is looked for in RA's directory, or in the current one when RA is unset, and its
    // path leads to the userbase. The error cases still place a userbase in users, to show that it
    // stays untouched when the search fails.
    const Case cases[] = {
        {"here, RA ignored", "DIR/ra", "ra/CONFIG.RA", "DIR/elsewhere", "work/USERS.BBS", done, 0, true},
        {"config by RA", "DIR/ra", "ra/CONFIG.RA", "DIR/users", "users/USERS.BBS", done, 0, true},
        {"RA with backslash", "DIR/ra\\", "ra/CONFIG.RA", "DIR/users\\", "users/USERS.BBS", done, 0, true},
        {"found in any case", "DIR/ra", "ra/config.ra", "DIR/users", "users/Users.Bbs", done, 0, true},
        {"no RA: config here", "", "work/CONFIG.RA", "DIR/users", "users/USERS.BBS", done, 0, true},
        {"no config", "DIR/ra", "", "", "users/USERS.BBS",
         noConfig + "zephroda: DIR/ra/CONFIG.RA: No such file or directory\n", 1, false},
        {"no userbase there", "DIR/ra", "ra/CONFIG.RA", "DIR/empty", "users/USERS.BBS",
         noUsers + "zephroda: DIR/empty/USERS.BBS: No such file or directory\n", 1, false},
        {"no RA, no config here", "", "", "", "users/USERS.BBS",
         noConfig + "zephroda: RA is not set: no CONFIG.RA here, and no directory to look in\n", 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        for (const char* sub : {"work", "ra", "users", "elsewhere", "empty"}) std::filesystem::create_directory(dir / sub);
        // Only a leading DIR is replaced: "DIR/ra" becomes the scratch path followed by "/ra", and
        // a text without it passes through unchanged.
        auto subst = [&](const std::string& s) { return s.rfind("DIR", 0) == 0 ? dir.Path() + s.substr(3) : s; };
        const auto users = Users(2);
        WriteFile(dir / c.userbaseAt, Bytes(users));
        // This second userbase is the one the first case's CONFIG.RA points to. It must come out
        // unchanged in each case, which shows that the tool did not follow the path when it had a
        // userbase at hand.
        WriteFile(dir / "elsewhere/USERS.BBS", Bytes(users));
        if (!c.configAt.empty()) WriteFile(dir / c.configAt, Config(subst(c.userbasePath)));
        RunOptions o;
        o.cwd = dir / "work";
        o.input = "Y";
        if (!c.ra.empty()) o.env = {"RA=" + subst(c.ra)};
        RunResult r = RunTool(ZEPHRODA_BIN, {}, o);
        EXPECT_EQ(r.exitCode, c.exitCode);
        std::string expected = c.output;
        // Each error text names one path, so replacing the first DIR is enough; the success text
        // has none and stays as it is.
        if (size_t at = expected.find("DIR"); at != std::string::npos) expected.replace(at, 3, dir.Path());
        EXPECT_EQ(r.output, kAnswered + expected);
        EXPECT_EQ(ReadFile(dir / c.userbaseAt), Bytes(c.cleared ? Cleared(users) : users));
        EXPECT_EQ(ReadFile(dir / "elsewhere/USERS.BBS"), Bytes(users));
    }
}

TEST(Zephroda, ShortConfigStopsBeforeAnyUserChanges) {
    ScratchDir dir;
    std::filesystem::create_directory(dir / "users");
    const auto users = Users(2);
    WriteFile(dir / "users/USERS.BBS", Bytes(users));
    // The userbase path is there, but the record is cut short.
    WriteFile(dir / "CONFIG.RA", Config(dir / "users", 2000));
    RunOptions o;
    o.env = {"RA=" + dir.Path()};
    o.cwd = dir.Path();
    o.input = "y";
    RunResult r = RunTool(ZEPHRODA_BIN, {}, o);
    // Exit code 100 matches Pascal's run-time error 100, a disk read error, which is also the
    // number in the message.
    EXPECT_EQ(r.exitCode, 100);
    EXPECT_NE(r.output.find(Utf8("\xFE ERROR: Runtime error 100")), std::string::npos) << r.output;
    // The path lies within the 2000 bytes that are present, so a tool that used the partial record
    // could still find this userbase and clear it.
    EXPECT_EQ(ReadFile(dir / "users/USERS.BBS"), Bytes(users));
}

TEST(Zephroda, CutShortLastRecordStopsWithTheRecordsBeforeCleared) {
    ScratchDir dir;
    const auto users = Users(3);
    // Ten bytes after the third record stand for a fourth that was cut short.
    WriteFile(dir / "USERS.BBS", Bytes(users) + "0123456789");
    RunOptions o;
    o.cwd = dir.Path();
    o.input = "y";
    RunResult r = RunTool(ZEPHRODA_BIN, {}, o);
    EXPECT_EQ(r.exitCode, 100);
    EXPECT_NE(r.output.find(Utf8("\xFE ERROR: Runtime error 100")), std::string::npos) << r.output;
    // Records are written back as the run goes and are not undone on failure: the three whole ones
    // end up cleared, and the ten trailing bytes are left as they were.
    EXPECT_EQ(ReadFile(dir / "USERS.BBS"), Bytes(Cleared(users)) + "0123456789");
}

}  // namespace
