#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/exit.h"
#include "platform/files/files.h"
#include "tests/common/tempdir.h"
#include "tests/support/run.h"

namespace platform {
namespace {

struct HelperRun {
    int exitCode = -1;
    std::string out;
};

// Runs the helper under the given locale and collects its standard output.
HelperRun RunHelper(const std::string& locale, const std::string& what, const std::string& file) {
    testsupport::Spawn spawn = testsupport::Program(FATALSTOP_HELPER, {what, file}, "");
    spawn.locale = locale;
    spawn.separateError = true;
    const testsupport::Result r = testsupport::RunProgram(spawn);
    return {r.exitCode, r.output};
}

class FatalStopTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(dir_.path().empty()); }
    testutil::TempDir dir_;
};

TEST_F(FatalStopTest, CutShortRecordStopsWith100) {
    std::string name = dir_ / "USERS.BBS";
    testutil::WriteBytes(name, std::string(1016 * 2 + 10, 'x'));
    HelperRun utf8 = RunHelper("C.UTF-8", "short", name);
    EXPECT_EQ(utf8.exitCode, 100);
    EXPECT_EQ(utf8.out, "\xE2\x96\xA0 ERROR: Runtime error 100, disk read error: " + name + "\r\n");
    HelperRun raw = RunHelper("C", "short", name);
    EXPECT_EQ(raw.exitCode, 100);
    EXPECT_EQ(raw.out, "\xFE ERROR: Runtime error 100, disk read error: " + name + "\r\n");
}

TEST_F(FatalStopTest, UsingAFileThatFailedToOpenStopsWith103) {
    std::string name = dir_ / "NONE.BBS";
    HelperRun run = RunHelper("C", "notopen", name);
    EXPECT_EQ(run.exitCode, 103);
    EXPECT_EQ(run.out, "\xFE ERROR: Runtime error 103, file not open: " + name + "\r\n");
}

TEST_F(FatalStopTest, FailedOpenStopsWithTheDosError) {
    HelperRun missing = RunHelper("C", "open", dir_ / "NONE.BBS");
    EXPECT_EQ(missing.exitCode, 2);
    EXPECT_EQ(missing.out, "\xFE ERROR: Runtime error 2, file not found: " + (dir_ / "NONE.BBS") + "\r\n");
    HelperRun noDir = RunHelper("C", "open", dir_ / "NODIR/USERS.BBS");
    EXPECT_EQ(noDir.exitCode, 3);
    EXPECT_EQ(noDir.out, "\xFE ERROR: Runtime error 3, path not found: " + (dir_ / "NODIR/USERS.BBS") + "\r\n");
}

// A full disk (the host's /dev/full) is a failed write.
TEST_F(FatalStopTest, FailedWriteStopsWith101) {
    // Only the real device stands in for a full disk: a regular file or
    // anything else put at that name would just take the records.
    struct stat st;
    if (stat("/dev/full", &st) != 0 || !S_ISCHR(st.st_mode) || access("/dev/full", W_OK) != 0)
        GTEST_SKIP() << "no /dev/full character device";
    HelperRun run = RunHelper("C", "write", "/dev/full");
    EXPECT_EQ(run.exitCode, 101);
    EXPECT_EQ(run.out.rfind("\xFE ERROR: Runtime error 101, disk write error: /dev/full\r\n", 0), 0u) << run.out;
    ASSERT_EQ(stat("/dev/full", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
}

// In process: the stop goes through ExitProgram, so a test can intercept it.
TEST(FatalStopInProcessTest, GoesThroughExitProgram) {
    EXPECT_EXIT(FatalIoStop(101, "X"), ::testing::ExitedWithCode(101), "");
    struct Stopped {
        int code;
    };
    SetExitInterceptor([](int code) { throw Stopped{code}; });
    int code = -1;
    try {
        CheckIo(kReadPastEnd, "USERS.BBS");
    } catch (const Stopped& s) {
        code = s.code;
    }
    SetExitInterceptor(nullptr);
    EXPECT_EQ(code, 100);
    CheckIo(kNoError, "USERS.BBS");  // 0 does not stop
}

}  // namespace
}  // namespace platform
