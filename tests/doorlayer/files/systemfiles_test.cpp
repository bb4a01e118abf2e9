// The BBS system files: where CONFIG.RA and MODEM.RA are looked for, every
// start-up failure with its console line and exit code, the paging decision
// and the completed directory fields.
#include "doorlayer/files/systemfiles.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "doorlayer/devices.h"
#include "doorlayer/files/exitinfo.h"
#include "tests/support/fakeclock.h"
#include "platform/files/files.h"
#include "platform/terminal/screen.h"
#include "tests/doorfiles/helpers.h"
#include "doorlayer/state.h"

namespace {

using doorfiles_test::SS;
using doorfiles_test::ConsoleLine;
using doorfiles_test::RunToEnd;
using doorfiles_test::WriteFile;

// Drives the start-up reading of CONFIG.RA and MODEM.RA, and the paging decision that follows,
// against files in a scratch directory. The fixture resets the global door layer state, installs a
// fake clock and names a system directory; a test then writes records there, points the RA
// variable at it and runs ReadSystemFiles through RunToEnd, which yields an exit code and the
// console output. Results are then read from the same global state, so whatever one run leaves
// there is seen by the next within a test. DecidePaging and NormaliseDirectories are also called
// directly, without files.
class SystemFilesTest : public doorfiles_test::TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        doorlayer::state.files.Config = {};
        doorlayer::state.files.Modem = {};
        doorlayer::state.files.SystemDir = {};
        doorlayer::state.files.QuietBell = false;
        doorlayer::state.files.SysopAvailable = true;
        doorlayer::state.files.MonochromeLocal = false;
        doorlayer::state.files.PagingStatus = 0;
        doorlayer::state.files.ExitCode = 0;
        // The global device table holds a bare pointer to this fixture's member, so TearDown has
        // to clear it before the fixture is destroyed.
        doorlayer::devices.clock = &clock_;
        doorlayer::devices.screen = nullptr;
        // Monday 12:00: inside the hours of the configurations below.
        clock_.Set({2026, 12, 21, 1, 12, 0, 0, 0});
        ra_ = Sub("ra").string();
    }
    void TearDown() override {
        doorlayer::devices.clock = nullptr;
        doorlayer::devices.screen = nullptr;
        TempDirTest::TearDown();
    }

    // A configuration whose system path is the system directory, with
    // Monday's hours 08:00 to 22:00.
    common::ConfigRecord Configuration() const {
        common::ConfigRecord c;
        c.SetSystemPath(SS(ra_));
        c.SetUserbasePath(SS(ra_));
        c.SetPageStart(1, "08:00");
        c.SetPageEnd(1, "22:00");
        c.SetSystemName("Test BBS");
        return c;
    }
    // Writes a full CONFIG.RA and MODEM.RA into the system directory. The port number serves as a
    // marker: tests that compare it can tell which MODEM.RA was read.
    void WriteSystem(const common::ConfigRecord& config, uint8_t comPort = 2) {
        WriteFile(ra_ + "/CONFIG.RA", doorfiles_test::Bytes(config));
        doorlayer::ModemRecord modem;
        modem.SetComPort(comPort);
        WriteFile(ra_ + "/MODEM.RA", doorfiles_test::Bytes(modem));
    }

    platform::FakeClock clock_;
    std::string ra_;
};

// Runs one table of broken set-ups in order and compares the whole console output, so a stray
// extra line fails as well. The expected exit code is 0 because SetUp put 0 in ExitCode, not
// because the start succeeded.
TEST_F(SystemFilesTest, StartUpFailuresWriteTheirLineAndEndWithExitCode) {
    struct Case {
        const char* what;
        std::function<void(const std::string& ra)> prepare;
        std::string line;  // after "■ ERROR: ", with RA for {ra}
    };
    // The messages join directory and file name with a backslash even though the directory is a
    // host path, so expected text uses this form while the files are written with a forward slash.
    const std::string raDir = ra_ + "\\";
    std::vector<Case> cases = {
        {"RA missing", [](const std::string&) { unsetenv("RA"); }, "RA environment variable not found"},
        {"RA empty", [](const std::string&) { setenv("RA", "", 1); }, "RA environment variable not found"},
        {"no CONFIG.RA", [](const std::string& ra) { setenv("RA", ra.c_str(), 1); }, raDir + "CONFIG.RA not found"},
        {"CONFIG.RA short",
         [](const std::string& ra) {
             setenv("RA", ra.c_str(), 1);
             WriteFile(ra + "/CONFIG.RA", std::string(6330, '\0'));
         },
         "Cannot read " + raDir + "CONFIG.RA"},
        {"short CONFIG.RA in the current directory is named by SystemDir",
         [this](const std::string& ra) {
             setenv("RA", ra.c_str(), 1);
             WriteSystem(Configuration());
             // A relative name puts this short file in the current directory, where it is found
             // before the complete one in the system directory. The read fails on it, yet the
             // expected message names the system directory's path.
             WriteFile("CONFIG.RA", std::string(100, 'x'));
         },
         "Cannot read " + raDir + "CONFIG.RA"},
        {"no MODEM.RA anywhere",
         [this](const std::string& ra) {
             setenv("RA", ra.c_str(), 1);
             common::ConfigRecord c = Configuration();
             // With this path MODEM.RA is missing from all three places searched: the current
             // directory, the configured system path and RA. The message names the system path
             // one, with the backslash already added.
             c.SetSystemPath("/nonexistent/sys");
             WriteFile(ra + "/CONFIG.RA", doorfiles_test::Bytes(c));
         },
         "Cannot open /nonexistent/sys\\MODEM.RA"},
        {"MODEM.RA short",
         [this](const std::string& ra) {
             setenv("RA", ra.c_str(), 1);
             WriteSystem(Configuration());
             WriteFile(ra + "/MODEM.RA", std::string(1158, '\1'));
         },
         "Cannot read " + raDir + "MODEM.RA"},
    };
    // The cases share one environment and one scratch directory. The files are removed before each
    // preparation, and each preparation sets or unsets RA itself, so no case depends on what the
    // previous one left.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove("CONFIG.RA");
        std::filesystem::remove(ra_ + "/CONFIG.RA");
        std::filesystem::remove(ra_ + "/MODEM.RA");
        c.prepare(ra_);
        doorfiles_test::Ending end = RunToEnd(doorlayer::ReadSystemFiles);
        EXPECT_EQ(end.code, 0);
        EXPECT_EQ(end.output, ConsoleLine("\xFE ERROR: " + c.line));
    }
}

// Only the code is checked, so it does not matter here which start-up failure ends the run. The
// value 1 differs from SetUp's 0, which shows that the code comes from the state and is not fixed.
TEST_F(SystemFilesTest, FailureExitCodeIsTheDoorLayersExitCode) {
    doorlayer::state.files.ExitCode = 1;
    doorfiles_test::Ending end = RunToEnd(doorlayer::ReadSystemFiles);
    EXPECT_EQ(end.code, 1);
}

TEST_F(SystemFilesTest, FailureLineComesAfterTheTerminalIsGivenBack) {
    platform::AddExitRestorer([] {
        std::fputs("[terminal back]", stdout);
        // Flushing fixes the marker's place in the captured output, even if the error line is
        // written by a route that does not share stdout's buffer.
        std::fflush(stdout);
    });
    doorfiles_test::Ending end = RunToEnd(doorlayer::ReadSystemFiles);
    EXPECT_EQ(end.code, 0);
    EXPECT_EQ(end.output, "[terminal back]" + ConsoleLine("\xFE ERROR: RA environment variable not found"));
}

TEST_F(SystemFilesTest, SystemDirEndsInOneBackslash) {
    unsetenv("DOS_DRIVE_C");
    for (const std::string& ra : {std::string("C:\\RA"), std::string("C:\\RA\\"), std::string("\\")}) {
        SCOPED_TRACE(ra);
        setenv("RA", ra.c_str(), 1);
        // No drive mapping and nothing at the root: it stops at CONFIG.RA,
        // and the message shows the completed directory.
        doorfiles_test::Ending end = RunToEnd(doorlayer::ReadSystemFiles);
        // A lone backslash already ends in one and stays as it is; both spellings of the C:
        // directory come out the same. SystemDir is checked after a failed run, so it must be
        // completed before CONFIG.RA is looked for.
        std::string expected = ra == "\\" ? "\\" : "C:\\RA\\";
        EXPECT_EQ(doorlayer::state.files.SystemDir.str(), expected);
        EXPECT_EQ(end.output, ConsoleLine("\xFE ERROR: " + expected + "CONFIG.RA not found"));
    }
}

// Covers the three forms a stored directory can have: the empty text path becomes a lone
// backslash, the user base path already ends in one and gains no second, and the system path gets
// one added.
TEST_F(SystemFilesTest, ReadsTheFilesAndCompletesTheDirectories) {
    common::ConfigRecord config = Configuration();
    config.SetTextFilesPath("");
    config.SetUserbasePath(SS(ra_ + "\\"));
    WriteSystem(config, 3);
    setenv("RA", ra_.c_str(), 1);
    doorfiles_test::Ending end = RunToEnd(doorlayer::ReadSystemFiles);
    // A code of -1 means ReadSystemFiles returned normally instead of ending the program; the
    // later checks make sense only then, hence ASSERT.
    ASSERT_EQ(end.code, -1) << end.output;
    EXPECT_EQ(end.output, "");
    EXPECT_EQ(doorlayer::state.files.SystemDir.str(), ra_ + "\\");
    EXPECT_EQ(doorlayer::state.files.Config.TextFilesPath().str(), "\\");
    EXPECT_EQ(doorlayer::state.files.Config.UserbasePath().str(), ra_ + "\\");
    EXPECT_EQ(doorlayer::state.files.Config.SystemPath().str(), ra_ + "\\");
    EXPECT_EQ(doorlayer::state.files.Config.SystemName().str(), "Test BBS");
    EXPECT_EQ(doorlayer::state.files.Modem.ComPort(), 3);
    EXPECT_TRUE(doorlayer::state.files.SysopAvailable);
    EXPECT_FALSE(doorlayer::state.files.QuietBell);
}

// Each candidate MODEM.RA carries its own port: 4 in the system path, 5 in the current directory,
// 1 in RA. Adding the current one and then deleting the two preferred ones shows the order of the
// search.
TEST_F(SystemFilesTest, CurrentDirectoryComesFirst) {
    common::ConfigRecord inSystem = Configuration();
    inSystem.SetSystemName("From RA");
    WriteSystem(inSystem, 1);
    common::ConfigRecord here = Configuration();
    here.SetSystemName("From here");
    WriteFile("CONFIG.RA", doorfiles_test::Bytes(here));
    // MODEM.RA: current directory, then the system path, then RA.
    std::string sys = Sub("sys").string();
    here.SetSystemPath(SS(sys));
    // Replaces the file written above, now with a system path other than RA, so that the two
    // places can be told apart.
    WriteFile("CONFIG.RA", doorfiles_test::Bytes(here));
    doorlayer::ModemRecord modem;
    modem.SetComPort(4);
    WriteFile(sys + "/MODEM.RA", doorfiles_test::Bytes(modem));
    setenv("RA", ra_.c_str(), 1);

    ASSERT_EQ(RunToEnd(doorlayer::ReadSystemFiles).code, -1);
    EXPECT_EQ(doorlayer::state.files.Config.SystemName().str(), "From here");
    EXPECT_EQ(doorlayer::state.files.Modem.ComPort(), 4);  // the system path before RA

    modem.SetComPort(5);
    WriteFile("MODEM.RA", doorfiles_test::Bytes(modem));
    ASSERT_EQ(RunToEnd(doorlayer::ReadSystemFiles).code, -1);
    EXPECT_EQ(doorlayer::state.files.Modem.ComPort(), 5);

    std::filesystem::remove("MODEM.RA");
    std::filesystem::remove(sys + "/MODEM.RA");
    ASSERT_EQ(RunToEnd(doorlayer::ReadSystemFiles).code, -1);
    EXPECT_EQ(doorlayer::state.files.Modem.ComPort(), 1);
}

TEST_F(SystemFilesTest, ConfigLockedByAWriterIsNotFound) {
    WriteSystem(Configuration());
    setenv("RA", ra_.c_str(), 1);
    platform::DosFile writer;
    // The writer must stay open during the run. It denies nothing to others, so the refusal has to
    // come from the sharing the reader asks for, and it is reported like a missing file.
    ASSERT_EQ(writer.Open(ra_ + "/CONFIG.RA", platform::mode::kReadWrite | platform::mode::kDenyNone), 0);
    doorfiles_test::Ending end = RunToEnd(doorlayer::ReadSystemFiles);
    EXPECT_EQ(end.output, ConsoleLine("\xFE ERROR: " + ra_ + "\\CONFIG.RA not found"));
}

TEST_F(SystemFilesTest, ScreenOptionsFromTheConfiguration) {
    platform::TextScreen screen;
    doorlayer::devices.screen = &screen;
    common::ConfigRecord config = Configuration();
    config.SetMonochromeLocal(true);
    // Direct writes and snow check get opposite values, so mixing up the two options would show.
    config.SetDirectScreenWrites(true);
    config.SetCgaSnowCheck(false);
    WriteSystem(config);
    setenv("RA", ra_.c_str(), 1);
    ASSERT_EQ(RunToEnd(doorlayer::ReadSystemFiles).code, -1);
    EXPECT_TRUE(doorlayer::state.files.MonochromeLocal);
    EXPECT_TRUE(screen.DirectWrites());
    EXPECT_FALSE(screen.SnowCheck());
}

// Only the first line counts: "abc" followed by a line with 3 gives 0, as do an empty and a
// missing file. An unlisted number such as 7 is kept in PagingStatus as read.
TEST_F(SystemFilesTest, PagingStatusFile) {
    struct Case {
        const char* contents;  // nullptr: no file
        int16_t status;
        bool available;        // at Monday 12:00, inside the hours
    };
    const Case cases[] = {
        {nullptr, 0, true}, {"0\r\n", 0, true},   {"2\r\n", 2, false}, {"3", 3, true},
        {"7\r\n", 7, true}, {"", 0, true},        {"abc\r\n3\r\n", 0, true},
    };
    common::ConfigRecord config = Configuration();
    WriteSystem(config);
    setenv("RA", ra_.c_str(), 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.contents == nullptr ? "(none)" : c.contents);
        std::filesystem::remove(ra_ + "/PAGESTAT.RA");
        if (c.contents != nullptr) WriteFile(ra_ + "/PAGESTAT.RA", c.contents);
        // Status 7 leaves availability to the earlier QuietBell, so without this reset the quiet
        // bell left by the "2" case would carry over to it.
        doorlayer::state.files.QuietBell = false;
        doorlayer::state.files.SysopAvailable = true;
        ASSERT_EQ(RunToEnd(doorlayer::ReadSystemFiles).code, -1);
        EXPECT_EQ(doorlayer::state.files.PagingStatus, c.status);
        EXPECT_EQ(doorlayer::state.files.SysopAvailable, c.available);
        EXPECT_EQ(doorlayer::state.files.QuietBell, !c.available);
    }
}

TEST_F(SystemFilesTest, PagingStatusThatOpensButCannotBeReadIsAFatalStop) {
    // Reading this process's memory at offset 0 fails with an I/O error.
    if (!std::filesystem::exists("/proc/self/mem")) GTEST_SKIP() << "no /proc";
    WriteSystem(Configuration());
    setenv("RA", ra_.c_str(), 1);
    std::filesystem::create_symlink("/proc/self/mem", ra_ + "/PAGESTAT.RA");
    doorfiles_test::Ending end = RunToEnd(doorlayer::ReadSystemFiles);
    // The code is the runtime error's number, not the state's ExitCode, which is 0 here.
    EXPECT_GT(end.code, 0);
    // Searching backwards from position 0 can match only at the start, so this tests a prefix and
    // leaves the rest of the line open.
    EXPECT_EQ(end.output.rfind(platform::ConsoleEncode("\xFE ERROR: Runtime error " + std::to_string(end.code)), 0),
              0u)
        << end.output;
}

TEST_F(SystemFilesTest, PagingDecisionByHoursAndStatus) {
    // DecidePaging takes the hours from the global configuration, so they are set there through a
    // reference and not in a local record.
    common::ConfigRecord& config = doorlayer::state.files.Config;
    config.SetPageStart(1, "08:00");  // Monday
    config.SetPageEnd(1, "22:00");
    config.SetPageStart(2, "22:00");  // Tuesday: across midnight
    config.SetPageEnd(2, "02:00");
    config.SetPageStart(0, "00:00");  // Sunday: never by the hours of Monday
    config.SetPageEnd(0, "00:00");
    struct Case {
        int16_t status;
        uint8_t weekday, hour, minute;
        bool quietBefore;
        bool available;
    };
    // For status 0 both ends of the hours are included: Monday 22:00 is available, 22:01 is not.
    // Tuesday's 22:00 to 02:00 does not wrap, so 23:00, 01:00 and even 22:00 fail, while Sunday's
    // equal ends allow 00:00 alone. Status 1 gives the same results by the hours, 2 refuses at
    // noon and 3 allows at 03:00. With 7 and -1 the hours are ignored and the earlier QuietBell
    // decides.
    const Case cases[] = {
        {0, 1, 7, 59, false, false}, {0, 1, 8, 0, false, true},    {0, 1, 22, 0, true, true},
        {0, 1, 22, 1, false, false}, {1, 1, 12, 0, true, true},    {1, 1, 23, 0, false, false},
        {0, 2, 23, 0, false, false}, {0, 2, 1, 0, false, false},   {0, 2, 22, 0, false, false},
        {0, 0, 0, 0, true, true},    {0, 0, 0, 1, false, false},   {2, 1, 12, 0, false, false},
        {3, 1, 3, 0, true, true},    {7, 1, 12, 0, false, true},   {7, 1, 12, 0, true, false},
        {-1, 1, 12, 0, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "status " << c.status << " day " << int(c.weekday) << " "
                                        << int(c.hour) << ":" << int(c.minute));
        doorlayer::state.files.QuietBell = c.quietBefore;
        platform::DosDateTime now;
        now.dayOfWeek = c.weekday;
        now.hour = c.hour;
        now.minute = c.minute;
        doorlayer::DecidePaging(c.status, now);
        // SysopAvailable is not reset between cases, so DecidePaging has to set it both ways;
        // QuietBell must end as its opposite whatever it was before.
        EXPECT_EQ(doorlayer::state.files.SysopAvailable, c.available);
        EXPECT_EQ(doorlayer::state.files.QuietBell, !c.available);
    }
}

TEST(NormaliseDirectories, CompletesWithABackslashWithinSixtyCharacters) {
    const std::string sixty(60, 'd');
    const std::string fiftyNine(59, 'd');
    struct Case {
        std::string stored, completed;
    };
    // The limit shows in the last two rows: 59 characters plus the backslash make 60 and fit,
    // while 60 leave no room and stay without one. A path with forward slashes still gets a
    // backslash.
    const Case cases[] = {
        {"", "\\"},
        {"C:\\RA", "C:\\RA\\"},
        {"C:\\RA\\", "C:\\RA\\"},
        {"/srv/bbs/ra", "/srv/bbs/ra\\"},
        {fiftyNine, fiftyNine + "\\"},
        {sixty, sixty},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        common::ConfigRecord config;
        config.SetUserbasePath(SS(c.stored));
        config.SetTextFilesPath(SS(c.stored));
        config.SetSystemPath(SS(c.stored));
        // Taken after the paths are stored, so the comparison below shows only what
        // NormaliseDirectories changed.
        common::ConfigRecord before = config;
        doorlayer::NormaliseDirectories(config);
        EXPECT_EQ(config.UserbasePath().str(), c.completed);
        EXPECT_EQ(config.TextFilesPath().str(), c.completed);
        EXPECT_EQ(config.SystemPath().str(), c.completed);
        // Only the three fields' bytes may change.
        for (size_t i = 0; i < config.bytes.size(); ++i) {
            // The first range is 873 - 812 = 61 bytes, one field with room for 60 characters and
            // one byte more; the second is 1117 - 995 = 122 bytes, two such fields side by side.
            // The upper bounds are exclusive.
            bool inField = (i >= 812 && i < 873) || (i >= 995 && i < 1117);
            if (!inField) {
                ASSERT_EQ(config.bytes[i], before.bytes[i]) << "offset " << i;
            }
        }
    }
}

}  // namespace
