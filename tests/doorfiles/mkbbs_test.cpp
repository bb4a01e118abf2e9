// The demo BBS read back: record sizes, the fields as written, and the door's
// own readers running on it from the node directory.
#include "tools/mkbbs/demobbs.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <set>

#include "common/records.h"
#include "door/scan.h"
#include "doorlayer/call/callclock.h"
#include "doorlayer/screen/colours.h"
#include "doorlayer/devices.h"
#include "doorlayer/files/exitinfo.h"
#include "doorlayer/files/systemfiles.h"
#include "tests/support/fakeclock.h"
#include "platform/files/files.h"
#include "tests/doorfiles/helpers.h"
#include "doorlayer/state.h"

namespace {

using doorfiles_test::SS;
using doorfiles_test::ReadFile;
using doorfiles_test::RunToEnd;
using doorfiles_test::WriteFile;

// Cuts a file into fixed-size records. The count is a whole division, so 40640 bytes of 1016-byte
// records give 40, an empty file gives none, and a trailing partial record is dropped without
// notice. A test that cares about exact length has to check the file size itself. Record must have
// kSize and a bytes array of at least that length.
template <typename Record>
std::vector<Record> Records(const std::string& path) {
    std::string bytes = ReadFile(path);
    std::vector<Record> records(bytes.size() / Record::kSize);
    for (size_t i = 0; i < records.size(); ++i) {
        // Record i starts at byte i * kSize, so record 2 of a file of 1016-byte records is copied
        // from offset 2032.
        std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(i * Record::kSize), Record::kSize,
                    records[i].bytes.begin());
    }
    return records;
}

// Builds demo boards in subdirectories of the test's temporary directory. DOS_DRIVE_C is
// process-wide, so DOS paths resolve against the board made last.
class MkbbsTest : public doorfiles_test::TempDirTest {
protected:
    // Overrides the directory and date in the caller's options and leaves the rest as given. The
    // fixed date is what lets tests compare with literal dates such as "12-22-26". A test that
    // makes several boards must pass a different sub for each, because a directory that already
    // has files is refused unless force is set.
    mkbbs::DemoResult Make(mkbbs::DemoOptions options, const std::string& sub = "bbs") {
        options.dir = (Dir() / sub).string();
        options.year = 2026;
        options.month = 12;
        options.day = 22;
        mkbbs::DemoResult result;
        // EXPECT rather than ASSERT, since ASSERT cannot be used in a function that returns a
        // value. After a failure the test therefore carries on with whatever is in result.
        EXPECT_TRUE(mkbbs::MakeDemoBbs(options, result)) << result.error;
        // The BBS's files name drive C: set it as bbs.env says.
        setenv("DOS_DRIVE_C", result.root.c_str(), 1);
        return result;
    }
    // The base TearDown has to be called by hand because this one overrides it. It restores the
    // current directory and RA and deletes the temporary tree.
    void TearDown() override {
        unsetenv("DOS_DRIVE_C");
        doorfiles_test::TempDirTest::TearDown();
    }
};

// Uses 33 users instead of the default 40, so the size of USERS.BBS, 33 * 1016 = 33528 bytes,
// shows that the option was obeyed.
TEST_F(MkbbsTest, FilesHaveTheirRecordSizes) {
    mkbbs::DemoOptions options;
    options.users = 33;
    mkbbs::DemoResult r = Make(options);
    const std::string ra = r.systemDir + "/";
    EXPECT_EQ(std::filesystem::file_size(ra + "CONFIG.RA"), 6331u);
    EXPECT_EQ(std::filesystem::file_size(ra + "MODEM.RA"), 1159u);
    EXPECT_EQ(std::filesystem::file_size(ra + "USERS.BBS"), 33u * 1016);
    // The number of areas is left open: the file must hold whole 168-byte records, and at least
    // three of them.
    EXPECT_EQ(std::filesystem::file_size(ra + "FILES.RA") % 168, 0u);
    EXPECT_GE(std::filesystem::file_size(ra + "FILES.RA") / 168, 3u);
    EXPECT_EQ(std::filesystem::file_size(ra + "LANGUAGE.RA") % 466, 0u);
    EXPECT_EQ(std::filesystem::file_size(r.nodeDir + "/EXITINFO.BBS"), 2363u);
    EXPECT_TRUE(std::filesystem::exists(ra + "txt/LOCKOUT.ANS"));
    EXPECT_TRUE(std::filesystem::exists(ra + "txt/LOCKOUT.ASC"));
}

// Runs on default options. Only totals are checked, not which user has which trait, so the
// generator may move traits between users as long as each kind still occurs.
TEST_F(MkbbsTest, UserbaseIsVaried) {
    mkbbs::DemoOptions options;
    mkbbs::DemoResult r = Make(options);
    auto users = Records<common::UserRecord>(r.systemDir + "/USERS.BBS");
    ASSERT_EQ(users.size(), 40u);
    std::set<int> sexes;
    std::set<std::string> names;
    int hidden = 0, subscribed = 0, unsubscribed = 0, today = 0, flagged = 0;
    for (const auto& u : users) {
        sexes.insert(u.Sex());
        names.insert(u.Name().str());
        EXPECT_FALSE(u.Name().empty());
        // Bit 3 of the attribute byte, value 8, marks a hidden user; exactly one is expected.
        if (u.Attribute() & 8) ++hidden;
        std::string sub = u.SubscriptionDate().str();
        // No subscription is accepted in two forms, an empty string or a date with blanks between
        // its dashes. Anything else must be a full eight-character date.
        if (sub.empty() || sub == "  -  -  ") {
            ++unsubscribed;
        } else {
            ++subscribed;
            EXPECT_EQ(sub.size(), 8u);
        }
        // Matches the date that Make sets, December 22, 2026.
        if (u.LastDate() == "12-22-26") ++today;
        // The four flag bytes are ORed together, so a user counts once however many bits are set.
        if (u.Flags(0) | u.Flags(1) | u.Flags(2) | u.Flags(3)) ++flagged;
        EXPECT_EQ(u.LastDate().size(), 8u);
    }
    // A set drops duplicates, so equal sizes mean that no name occurs twice.
    EXPECT_EQ(names.size(), users.size());
    EXPECT_TRUE(sexes.count(0) && sexes.count(1) && sexes.count(2));
    EXPECT_EQ(hidden, 1);
    EXPECT_GT(subscribed, 0);
    EXPECT_GT(unsubscribed, 0);
    EXPECT_GT(today, 0);
    EXPECT_GT(flagged, 0);
}

TEST_F(MkbbsTest, AreasIncludeACdRomAndOneWithoutPath) {
    mkbbs::DemoResult r = Make({});
    auto areas = Records<common::FileAreaRecord>(r.systemDir + "/FILES.RA");
    int cdrom = 0, noPath = 0;
    for (const auto& a : areas) {
        if (a.OnCdRom()) ++cdrom;
        // An area without a path must be left out here, as adding "\\FILES.BBS" to an empty path
        // would look for a file that belongs to no area.
        if (a.FilePath().empty()) {
            ++noPath;
            continue;
        }
        // Each listed directory exists with its file list.
        platform::ResolvedPath list = platform::ResolvePath(a.FilePath().str() + "\\FILES.BBS");
        // Resolving works only while DOS_DRIVE_C points at this board, which Make has arranged.
        EXPECT_EQ(list.error, 0) << a.FilePath().str();
        EXPECT_TRUE(std::filesystem::exists(list.path)) << list.path;
    }
    EXPECT_EQ(cdrom, 1);
    EXPECT_EQ(noPath, 1);
}

// Boards a and b share a seed but not a directory, so equal user files also show that the
// directory does not leak into them.
TEST_F(MkbbsTest, SameSeedSameBbsOtherSeedOther) {
    mkbbs::DemoOptions options;
    options.seed = 7;
    mkbbs::DemoResult a = Make(options, "a");
    mkbbs::DemoResult b = Make(options, "b");
    options.seed = 8;
    mkbbs::DemoResult c = Make(options, "c");
    EXPECT_EQ(ReadFile(a.systemDir + "/USERS.BBS"), ReadFile(b.systemDir + "/USERS.BBS"));
    EXPECT_NE(ReadFile(a.systemDir + "/USERS.BBS"), ReadFile(c.systemDir + "/USERS.BBS"));
}

TEST_F(MkbbsTest, CallerOptionsReachTheDropFile) {
    struct Case {
        uint16_t baud;
        mkbbs::Graphics graphics;
        int16_t minutes;
        bool ansi, avatar;
    };
    // The Avatar row expects the ANSI flag as well: Avatar implies ANSI in the drop file, while
    // Plain clears both. The baud rates must stay distinct because each one names its board's
    // directory.
    const Case cases[] = {{0, mkbbs::Graphics::Ansi, 45, true, false},
                          {14400, mkbbs::Graphics::Avatar, 3, true, true},
                          {2400, mkbbs::Graphics::Plain, 120, false, false}};
    for (const Case& c : cases) {
        mkbbs::DemoOptions options;
        options.baud = c.baud;
        options.graphics = c.graphics;
        options.minutes = c.minutes;
        mkbbs::DemoResult r = Make(options, "baud" + std::to_string(c.baud));
        auto info = Records<doorlayer::ExitInfoRecord>(r.nodeDir + "/EXITINFO.BBS");
        // Stops the test here if the record is missing, since info[0] is read next.
        ASSERT_EQ(info.size(), 1u);
        EXPECT_EQ(info[0].Baud(), c.baud);
        EXPECT_EQ(info[0].TimeLeft(), c.minutes);
        EXPECT_EQ(info[0].HasAnsi(), c.ansi);
        EXPECT_EQ(info[0].HasAvatar(), c.avatar);
        auto users = Records<common::UserRecord>(r.systemDir + "/USERS.BBS");
        // callerRecord counts from 0 and indexes the user file directly, while the drop file's
        // user number counts from 1: record 0 is user 1.
        EXPECT_EQ(info[0].UserName(), users[static_cast<size_t>(r.callerRecord)].Name());
        EXPECT_EQ(info[0].UserNumber(), r.callerRecord + 1);
    }
}

// Sets up what a door finds when it starts: the node directory as current directory, RA naming the
// system directory, and a clock within the demo date. The base TearDown undoes the first two.
TEST_F(MkbbsTest, TheDoorsReadersRunOnIt) {
    mkbbs::DemoResult r = Make({});
    std::filesystem::current_path(r.nodeDir);
    setenv("RA", r.systemDir.c_str(), 1);
    platform::FakeClock clock({2026, 12, 22, 2, 20, 0, 0, 0});  // a Tuesday evening
    doorlayer::devices.clock = &clock;
    // This state is global and may hold values from an earlier test in the same process. Clearing
    // it makes the checks below depend on this run's reads.
    doorlayer::state.files.ExitCode = 0;
    doorlayer::state.files.CallerLanguage = {};
    doorlayer::state.files.TextFileDir = {};
    // The readers run in this order under the exit interceptor, so a reader that ends the program
    // gives its exit code and output instead of killing the test run.
    doorfiles_test::Ending end = RunToEnd([] {
        doorlayer::ReadSystemFiles();
        doorlayer::ReadExitInfo();
        door::ScanUserbase();
    });
    // The clock is a local variable, so the global pointer is cleared before the ASSERT below,
    // which may leave the function early.
    doorlayer::devices.clock = nullptr;
    // -1 means that the readers returned normally and none of them ended the program.
    ASSERT_EQ(end.code, -1) << end.output;
    EXPECT_EQ(doorlayer::state.files.Config.SystemName().str(), "The Demo Board BBS");
    EXPECT_EQ(doorlayer::state.files.Modem.ComPort(), 1);
    EXPECT_TRUE(doorlayer::state.files.SysopAvailable);  // Tuesday 18:00 to 22:30
    EXPECT_EQ(doorlayer::state.files.CallerLanguage.LangName().str(), "English");
    EXPECT_FALSE(doorlayer::state.files.TextFileDir.empty());
    EXPECT_EQ(doorlayer::state.call.MinutesLeft, 45);
    // Kept so that the setting read from the drop file can be put back once the prompts have been
    // checked.
    bool ansi = doorlayer::state.screen.AnsiGraphics;
    doorlayer::state.screen.AnsiGraphics = false;
    doorlayer::state.screen.AvatarGraphics = false;
    for (uint16_t n : {40, 64, 65, 66, 67, 72, 73, 74, 75}) {
        SCOPED_TRACE(n);
        EXPECT_GT(doorlayer::LanguagePrompt(n).size(), 10u);
    }
    EXPECT_EQ(doorlayer::LanguagePrompt(64).str(), "Sorry, your time is up. Thank you for calling!");
    doorlayer::state.screen.AnsiGraphics = ansi;
    const door::UserbaseStatistics& s = door::Statistics;
    // Of the 40 default users, the one with sex 3 falls in none of the three counters, which
    // leaves 39.
    EXPECT_EQ(s.MaleCount + s.FemaleCount + s.SexNotGivenCount, 39);  // one user has sex 3
    EXPECT_FALSE(s.LongestName.empty());
    EXPECT_FALSE(s.OldestMaleName.empty());
    EXPECT_FALSE(s.YoungestFemaleName.empty());
    EXPECT_GT(s.TotalTodayK, 0);
    EXPECT_NE(s.LongestName.str(), "Co Sysop");
}

// Runs the built program through the shell, so it covers option parsing, printed text and exit
// codes, which the tests calling MakeDemoBbs directly do not reach.
TEST_F(MkbbsTest, ProgramPrintsTheDoorCommand) {
    std::string dir = (Dir() / "demo").string();
    std::string command = std::string(MKBBS_PATH) + " " + dir + " --users 12 --seed 3 --plain --minutes 9";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string out;
    char buf[512];
    while (size_t n = fread(buf, 1, sizeof buf, pipe)) out.append(buf, n);
    // Called after the output is read to its end, so the program can finish writing. The result is
    // a wait status, from which WEXITSTATUS takes the exit code.
    int status = pclose(pipe);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_NE(out.find("\n  RA=" + dir + "/ra\n  DOS_DRIVE_C=" + dir + "\n"), std::string::npos) << out;
    EXPECT_NE(out.find("cd " + dir + "/node1 && RA=" + dir + "/ra DOS_DRIVE_C=" + dir + " "), std::string::npos)
        << out;
    // doorhost by its path beside mkbbs, as the door is named.
    const std::string bin = std::string(MKBBS_PATH).substr(0, std::string(MKBBS_PATH).rfind('/') + 1);
    // bin keeps its final slash, so "/x/mkbbs" gives "/x/". Without a slash, rfind returns npos,
    // npos + 1 wraps to 0, and bin is empty.
    EXPECT_NE(out.find("Or call it over telnet: " + bin + "doorhost " + dir + " --port 2323"), std::string::npos) << out;
    EXPECT_EQ(std::filesystem::file_size(dir + "/ra/USERS.BBS"), 12u * 1016);

    // The empty entry stands for a call with no arguments at all; the others follow the directory.
    // Each must exit with 2, including dates that are well formed but do not exist, such as
    // February 31.
    for (const char* bad :
         {"", " --users -1", " --users 65536", " --seed -1", " --baud x", " --frobnicate", " --today 2026-02-31", " --today 2026-13-01"}) {
        SCOPED_TRACE(bad);
        std::string c = std::string(MKBBS_PATH) + (*bad ? " " + dir + bad : std::string()) + " 2>/dev/null";
        int st = std::system(c.c_str());
        EXPECT_EQ(WEXITSTATUS(st), 2);
    }
    EXPECT_EQ(WEXITSTATUS(std::system((std::string(MKBBS_PATH) + " --help >/dev/null").c_str())), 0);
}

// DOS paths on drive C, however deep the directory: a copy or a move of the
// BBS works with its own DOS_DRIVE_C and never reaches the original.
TEST_F(MkbbsTest, FilesHoldDosPathsOnDriveC) {
    // The 70-character name makes the host path long, yet the stored DOS paths must be the same as
    // for the short name.
    for (const std::string& sub : {std::string("bbs"), std::string(70, 'd')}) {
        SCOPED_TRACE(sub);
        mkbbs::DemoResult r = Make({}, sub);
        auto config = Records<common::ConfigRecord>(r.systemDir + "/CONFIG.RA");
        ASSERT_EQ(config.size(), 1u);
        EXPECT_EQ(config[0].UserbasePath().str(), "C:\\RA\\");
        EXPECT_EQ(config[0].TextFilesPath().str(), "C:\\RA\\TXT\\");
        auto areas = Records<common::FileAreaRecord>(r.systemDir + "/FILES.RA");
        ASSERT_FALSE(areas.empty());
        EXPECT_EQ(areas[0].FilePath().str(), "C:\\FILES\\UPLOAD\\");
        EXPECT_EQ(ReadFile(r.root + "/bbs.env"), mkbbs::kBbsEnv);
        platform::ResolvedPath users = platform::ResolvePath(config[0].UserbasePath().str() + "USERS.BBS");
        EXPECT_EQ(users.error, 0);
        EXPECT_EQ(users.path, r.systemDir + "/USERS.BBS");
        // Without the variable the same DOS path must fail with error 3. The next round's Make
        // sets it again.
        unsetenv("DOS_DRIVE_C");
        EXPECT_EQ(platform::ResolvePath(config[0].UserbasePath().str() + "USERS.BBS").error, 3);  // no drive C
    }
}

TEST_F(MkbbsTest, AnyNumberOfUsersUpTo65535HaveDifferentNames) {
    // Includes the edge of an empty user file, where zero records and zero names must agree.
    for (int count : {0, 1, 1155, 5000}) {  // 65,535 through the program, in the suite's tests
        SCOPED_TRACE(count);
        mkbbs::DemoOptions options;
        options.users = count;
        mkbbs::DemoResult r = Make(options, "u" + std::to_string(count));
        auto users = Records<common::UserRecord>(r.systemDir + "/USERS.BBS");
        ASSERT_EQ(users.size(), static_cast<size_t>(count));
        std::set<std::string> names;
        for (const auto& u : users) names.insert(u.Name().str());
        EXPECT_EQ(names.size(), users.size());
    }
    mkbbs::DemoOptions options;
    // One past the limit. MakeDemoBbs is called directly because Make would report the expected
    // refusal as a failure.
    options.users = 65536;
    options.dir = (Dir() / "toomany").string();
    mkbbs::DemoResult r;
    EXPECT_FALSE(mkbbs::MakeDemoBbs(options, r));
    EXPECT_EQ(r.error, "the number of users must be 0 to 65535");
}

TEST_F(MkbbsTest, NonEmptyDirectoryIsRefusedUnlessForced) {
    std::filesystem::create_directories(Dir() / "full");
    WriteFile((Dir() / "full" / "USERS.BBS").string(), "precious");
    mkbbs::DemoOptions options;
    options.dir = (Dir() / "full").string();
    mkbbs::DemoResult r;
    EXPECT_FALSE(mkbbs::MakeDemoBbs(options, r));
    EXPECT_NE(r.error.find("is not empty"), std::string::npos) << r.error;
    // A refusal must come before anything is written: the old file keeps its content and no ra
    // directory appears.
    EXPECT_EQ(ReadFile((Dir() / "full" / "USERS.BBS").string()), "precious");
    EXPECT_FALSE(std::filesystem::exists(Dir() / "full" / "ra"));
    // The same options with only force changed now succeed in the same directory.
    options.force = true;
    EXPECT_TRUE(mkbbs::MakeDemoBbs(options, r)) << r.error;
    EXPECT_TRUE(std::filesystem::exists(Dir() / "full" / "ra" / "USERS.BBS"));
}

// bbs.env sourced by each shell sets the directory it is read from: the
// BBS itself, a copy (cp -r), a moved one, through a relative path or a
// link, under set -eu, with a quote and blanks in the name.
TEST_F(MkbbsTest, BbsEnvSetsTheDirectoryItIsReadFrom) {
    namespace fs = std::filesystem;
    const fs::path base = Dir() / "it's a bbs";
    mkbbs::DemoResult made = Make({}, "it's a bbs/first");
    // Quotes a path under base for the shell. Without it the apostrophe would open a quoted string
    // and the blanks would split the name.
    auto word = [&](const char* name) { return mkbbs::ShellWord((base / name).string()); };
    // The move is done on a second copy, so that first and copy both stay in place for the cases
    // below.
    ASSERT_EQ(std::system(("cp -r " + word("first") + " " + word("copy")).c_str()), 0);
    ASSERT_EQ(std::system(("cp -r " + word("first") + " " + word("moving") + " && mv " + word("moving") + " " +
                           word("moved")).c_str()), 0);
    fs::create_directory_symlink(base / "copy", base / "link");
    struct Case {
        const char* cwd;       // where the shell runs, under base
        const char* read;      // the path given to "."
        const char* expected;  // the BBS directory, under base
    };
    // The last case reads through the link but expects copy, because the directory reported must
    // be the real one, with links resolved.
    const Case cases[] = {
        {"", "first/bbs.env", "first"},          {"", "copy/bbs.env", "copy"},
        {"copy/node1", "../bbs.env", "copy"},    {"", "moved/bbs.env", "moved"},
        {"first", "../link/bbs.env", "copy"},
    };
    int shells = 0;
    for (const char* shell : {"bash", "dash", "zsh", "ksh", "mksh"}) {
        const std::string program = std::string("/bin/") + shell;
        // A shell that is not installed is skipped, except that a missing bash or dash fails the
        // test.
        if (access(program.c_str(), X_OK) != 0) {
            EXPECT_NE(std::string(shell), "dash") << "/bin/sh's shell on Debian";
            EXPECT_NE(std::string(shell), "bash");
            continue;
        }
        ++shells;
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(shell) + " in " + c.cwd + ": . " + c.read);
            const std::string out = (Dir() / "env.txt").string();
            // RA starts with a wrong value that bbs.env must replace. The path to read is passed
            // as $0, which keeps it out of the quoted script, and set -a exports what the file
            // assigns. The last field prints "unset" only if the file leaves no bbs_env_dir
            // behind.
            const std::string command = "cd " + word(c.cwd) + " && RA=/elsewhere " + program +
                                        " -euc 'set -a; . \"$0\"; set +a; printf \"%s|%s|%s\" \"$RA\" "
                                        "\"$DOS_DRIVE_C\" \"${bbs_env_dir-unset}\"' " + c.read + " > " + mkbbs::ShellWord(out);
            ASSERT_EQ(std::system(command.c_str()), 0);
            // Made canonical because the temporary directory may itself lie behind a link, and the
            // output is compared as exact text.
            const std::string dir = fs::canonical(base / c.expected).string();
            EXPECT_EQ(ReadFile(out), dir + "/ra|" + dir + "|unset");
        }
    }
    EXPECT_GE(shells, 2);
    (void)made;
}

}  // namespace
