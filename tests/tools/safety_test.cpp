// USERS.BBS and FILES.RA are never lost or half-written: PROLVEN killed at
// any moment leaves the complete old or the complete new userbase, and a
// tool never writes a file that another process holds open against it.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "platform/files/files.h"
#include "tests/tools/toolrun.h"

extern char** environ;

namespace {

using namespace toolstest;

// Starts the program with its console on /dev/null.
pid_t Start(const std::string& binary, const std::vector<std::string>& args, const std::string& cwd) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    std::vector<char*> argv = {const_cast<char*>(binary.c_str())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    int error = posix_spawn(&pid, binary.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return error == 0 ? pid : -1;
}

TEST(Safety, ProlvenKilledAtAnyMomentLeavesTheOldOrTheNewUserbase) {
    constexpr int kUsers = 20000;
    std::vector<common::UserRecord> users;
    for (int i = 0; i < kUsers; ++i) users.push_back(PatternUser(i, "USER " + std::to_string(i), 10, "01-01-90"));
    const std::string oldBase = Bytes(users);
    for (auto& u : users) u.SetSubscriptionDate("12-31-94");
    const std::string newBase = Bytes(users);

    ScratchDir dir;
    // One full run tells how long a run takes here.
    WriteFile(dir / "USERS.BBS", oldBase);
    auto begin = std::chrono::steady_clock::now();
    pid_t pid = Start(PROLVEN_BIN, {".", "12/31/94", "65535"}, dir.Path());
    ASSERT_GT(pid, 0);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const auto runTime = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - begin);
    ASSERT_EQ(ReadFile(dir / "USERS.BBS"), newBase);

    std::mt19937 random(12345);
    // Runs under load take longer than the measured one: spread the kills wide.
    std::uniform_int_distribution<long> delay(0, runTime.count() * 3);
    int sawOld = 0, sawNew = 0;
    for (int round = 0; round < 30; ++round) {
        WriteFile(dir / "USERS.BBS", oldBase);
        pid = Start(PROLVEN_BIN, {".", "12/31/94", "65535"}, dir.Path());
        ASSERT_GT(pid, 0);
        std::this_thread::sleep_for(std::chrono::microseconds(delay(random)));
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        const std::string now = ReadFile(dir / "USERS.BBS");
        const bool isOld = now == oldBase, isNew = now == newBase;
        ASSERT_TRUE(isOld || isNew) << "round " << round << ": USERS.BBS has " << now.size() << " bytes";
        sawOld += isOld;
        sawNew += isNew;
    }
    std::printf("a run takes %ld us; killed runs: %d left the old userbase, %d the new one\n",
                static_cast<long>(runTime.count()), sawOld, sawNew);
}

// KALIMORE killed at any moment leaves the old report or the whole new one
// (or, for the instant between the two, none): never a part of the new one.
TEST(Safety, KalimoreKilledAtAnyMomentLeavesTheOldOrTheWholeNewReport) {
    constexpr int kUsers = 20000;
    std::vector<common::UserRecord> users;
    for (int i = 0; i < kUsers; ++i) users.push_back(PatternUser(i, "USER " + std::to_string(i), 10, "01-01-90"));
    ScratchDir dir;
    WriteFile(dir / "USERS.BBS", Bytes(users));
    const std::string oldReport = "an old report\r\n";
    WriteFile(dir / "KALIMORE.TXT", oldReport);
    auto begin = std::chrono::steady_clock::now();
    pid_t pid = Start(KALIMORE_BIN, {"."}, dir.Path());
    ASSERT_GT(pid, 0);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const auto runTime = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - begin);
    const std::string newReport = ReadFile(dir / "KALIMORE.TXT");
    ASSERT_NE(newReport.find("USER 19999 "), std::string::npos);

    std::mt19937 random(54321);
    std::uniform_int_distribution<long> delay(0, runTime.count() * 3);
    int sawOld = 0, sawNew = 0;
    for (int round = 0; round < 30; ++round) {
        WriteFile(dir / "KALIMORE.TXT", oldReport);
        pid = Start(KALIMORE_BIN, {"."}, dir.Path());
        ASSERT_GT(pid, 0);
        std::this_thread::sleep_for(std::chrono::microseconds(delay(random)));
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        const std::string now = Exists(dir / "KALIMORE.TXT") ? ReadFile(dir / "KALIMORE.TXT") : "";
        const bool isOld = now == oldReport, isNew = now == newReport;
        ASSERT_TRUE(isOld || isNew || !Exists(dir / "KALIMORE.TXT"))
            << "round " << round << ": KALIMORE.TXT has " << now.size() << " bytes";
        sawOld += isOld;
        sawNew += isNew;
    }
    std::printf("a run takes %ld us; killed runs: %d left the old report, %d the new one\n",
                static_cast<long>(runTime.count()), sawOld, sawNew);
}

TEST(Safety, WorkDoneBesideAReplacedUserbaseIsNeverLost) {
    // ZEPHRODA clears flags in place while PROLVEN copies and swaps the file:
    // whichever order they take, a ZEPHRODA that says it is done has its
    // flags cleared in the final userbase.
    constexpr int kUsers = 20000;
    std::vector<common::UserRecord> users;
    for (int i = 0; i < kUsers; ++i) users.push_back(PatternUser(i, "USER " + std::to_string(i), 10, "01-01-90"));
    const std::string base = Bytes(users);
    ScratchDir dir;
    RunOptions o;
    o.cwd = dir.Path();
    o.input = "y";
    for (int round = 0; round < 8; ++round) {
        WriteFile(dir / "USERS.BBS", base);
        pid_t prolven = Start(PROLVEN_BIN, {".", "12/31/94", "65535"}, dir.Path());
        ASSERT_GT(prolven, 0);
        bool cleared = false;
        int status = 0;
        for (bool prolvenDone = false; !cleared;) {
            prolvenDone = prolvenDone || waitpid(prolven, &status, WNOHANG) == prolven;
            RunResult z = RunTool(ZEPHRODA_BIN, {}, o);
            cleared = z.exitCode == 0;
            if (!cleared) {
                ASSERT_EQ(z.exitCode, 5) << z.output;  // refused while PROLVEN holds the file
            }
            if (prolvenDone) break;
        }
        if (waitpid(prolven, &status, 0) != prolven && !WIFEXITED(status)) FAIL();
        if (!cleared) continue;
        const std::string now = ReadFile(dir / "USERS.BBS");
        ASSERT_EQ(now.size(), base.size());
        for (int i = 0; i < kUsers; ++i) {
            common::UserRecord u;
            std::copy_n(now.data() + static_cast<size_t>(i) * u.kSize, u.kSize, u.bytes.data());
            for (int set = 0; set < 4; ++set) ASSERT_EQ(u.Flags(set), 0) << "round " << round << ", user " << i;
        }
    }
}

TEST(Safety, AConsoleReaderThatGoesAwayDoesNotStopTheWork) {
    ScratchDir dir;
    std::vector<common::UserRecord> users;
    for (int i = 0; i < 2000; ++i) users.push_back(PatternUser(i, "USER " + std::to_string(i), 10, ""));
    WriteFile(dir / "USERS.BBS", Bytes(users));
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    close(fds[0]);  // nobody reads the console
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addchdir_np(&actions, dir.Path().c_str());
    std::string binary = PROLVEN_BIN;
    std::vector<char*> argv = {binary.data(), const_cast<char*>("."), const_cast<char*>("12/31/94"),
                               const_cast<char*>("100"), nullptr};
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, binary.c_str(), &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    for (auto& u : users) u.SetSubscriptionDate(common::ShortString("12-31-94"));
    EXPECT_EQ(ReadFile(dir / "USERS.BBS"), Bytes(users));
}

TEST(Safety, NoToolWritesAFileHeldOpenAgainstIt) {
    ScratchDir dir;
    const std::string users = Bytes(std::vector<common::UserRecord>{PatternUser(0, "A", 1, ""), PatternUser(1, "B", 2, "")});
    const std::string areas = Bytes(std::vector<common::FileAreaRecord>{PatternArea(0, "C:\\FILES", false)});
    WriteFile(dir / "USERS.BBS", users);
    WriteFile(dir / "FILES.RA", areas);
    RunOptions o;
    o.cwd = dir.Path();
    o.env = {"RA=" + dir.Path()};
    o.input = "y";
    {
        // Another process reads the userbase and denies writers.
        platform::DosFile holder;
        ASSERT_EQ(holder.Open(dir / "USERS.BBS", platform::mode::kRead | platform::mode::kDenyWrite), 0);

        // PROLVEN's test opens it for writing, fails and counts it as missing.
        RunResult prolven = RunTool(PROLVEN_BIN, {dir.Path(), "12/31/94", "100"}, o);
        EXPECT_EQ(prolven.exitCode, 1);
        EXPECT_NE(prolven.output.find("USERS.BBS not found"), std::string::npos) << prolven.output;
        EXPECT_FALSE(Exists(dir / "USERS.$$$"));

        // ZEPHRODA finds it by name; its open fails: the run-time error report.
        RunResult zephroda = RunTool(ZEPHRODA_BIN, {}, o);
        EXPECT_EQ(zephroda.exitCode, 5);
        EXPECT_NE(zephroda.output.find(Utf8("\xFE ERROR: Runtime error 5")), std::string::npos) << zephroda.output;
        EXPECT_EQ(ReadFile(dir / "USERS.BBS"), users);
    }
    {
        platform::DosFile holder;
        ASSERT_EQ(holder.Open(dir / "FILES.RA", platform::mode::kRead | platform::mode::kDenyWrite), 0);
        for (const auto& [binary, args] : std::vector<std::pair<std::string, std::vector<std::string>>>{
                 {TAMBRIX_BIN, {"5"}}, {DORQUELL_BIN, {"/bim"}}}) {
            RunResult r = RunTool(binary, args, o);
            EXPECT_EQ(r.exitCode, 5) << binary;
            EXPECT_NE(r.output.find(Utf8("\xFE ERROR: Runtime error 5")), std::string::npos) << r.output;
        }
        EXPECT_EQ(ReadFile(dir / "FILES.RA"), areas);
        EXPECT_FALSE(Exists(dir / "FILES.___"));
    }
    {
        // The door reads the userbase sharing it (deny-none): ZEPHRODA, which
        // shares it too, may clear the flags; PROLVEN, which would swap the
        // file under the door, may not.
        platform::DosFile door;
        ASSERT_EQ(door.Open(dir / "USERS.BBS", platform::mode::kRead | platform::mode::kDenyNone), 0);
        RunResult prolven = RunTool(PROLVEN_BIN, {dir.Path(), "12/31/94", "100"}, o);
        EXPECT_NE(prolven.output.find("USERS.BBS not found"), std::string::npos) << prolven.output;
        RunResult zephroda = RunTool(ZEPHRODA_BIN, {}, o);
        EXPECT_EQ(zephroda.exitCode, 0) << zephroda.output;
        EXPECT_NE(ReadFile(dir / "USERS.BBS"), users);  // flags now cleared
    }
}

}  // namespace
