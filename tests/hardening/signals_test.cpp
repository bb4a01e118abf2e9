// The door under the signals that reach it from outside, on a
// pseudo-terminal as the sysop's console: every ending signal ends the call
// as a lost carrier (terminal modes as before, alternate screen left, drop
// file written, within a second); a crash signal gives the terminal back
// before the process dies of it; a screen on a closed pipe ends a local call;
// a screen left headless because standard output is a pipe says so.
#include <gtest/gtest.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "doorlayer/files/exitinfo.h"
#include "tests/door/callfixture.h"
#include "tests/hardening/run.h"
#include "tests/support/pty.h"

namespace hardening {
namespace {

namespace fs = std::filesystem;

constexpr char kEnterAlternate[] = "\x1b[?1049h";
constexpr char kLeaveAlternate[] = "\x1b[?1049l";

bool DropFileWritten(const doortest::Bbs& bbs) {
    doorlayer::ExitInfoRecord written;
    const std::string bytes = bbs.DropFile();
    if (bytes.size() != written.bytes.size()) return false;
    std::copy(bytes.begin(), bytes.end(), written.bytes.begin());
    return written.WriteTime() != "--:--";
}

// The door at its first page prompt on a pty, then sig; what the test saw.
struct SignalRun {
    Result result;
    double afterSignal = -1;
    bool modesRestored = false;
    bool sent = false;
};

SignalRun DoorUnderSignal(const doortest::Bbs& bbs, int sig, std::vector<int> blocked = {}) {
    Spawn spawn = Program(DOOR_PROGRAM, {}, bbs.node.string(),
                          {"RA=" + bbs.ra.string(), "DOOR_SCREEN_DUMP=" + bbs.Dump().string()});
    spawn.pty = true;
    spawn.blocked = std::move(blocked);
    Child child = Start(spawn);
    SignalRun run;
    std::chrono::steady_clock::time_point sentAt;
    run.result = Finish(child, 20, [&](pid_t pid, const std::string&) {
        // The dump is written as the first key wait starts.
        if (run.sent || !doortest::Dump::Parse(doortest::ReadFile(bbs.Dump())).valid) return;
        sentAt = std::chrono::steady_clock::now();
        kill(pid, sig);
        run.sent = true;
    });
    if (run.sent) run.afterSignal = std::chrono::duration<double>(std::chrono::steady_clock::now() - sentAt).count();
    termios after{};
    run.modesRestored = ModesNow(child, after) && SameModes(child.before, after);
    Close(child);
    return run;
}

bool LeftAlternateScreen(const std::string& output) {
    size_t enter = output.rfind(kEnterAlternate);
    size_t leave = output.rfind(kLeaveAlternate);
    return enter != std::string::npos && leave != std::string::npos && leave > enter;
}

TEST(DoorSignals, EveryEndingSignalEndsTheCallAsALostCarrier) {
    SKIP_WITHOUT_PSEUDO_TERMINALS();
    for (int sig : {SIGHUP, SIGTERM, SIGINT, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGXCPU, SIGXFSZ}) {
        SCOPED_TRACE(strsignal(sig));
        doortest::Bbs bbs("signal-" + std::to_string(sig));
        bbs.Write();
        SignalRun run = DoorUnderSignal(bbs, sig);
        ASSERT_FALSE(run.result.timedOut);
        ASSERT_TRUE(run.sent);
        EXPECT_EQ(run.result.exitCode, 0);
        EXPECT_LT(run.afterSignal, 1.0);
        EXPECT_TRUE(run.modesRestored);
        EXPECT_TRUE(LeftAlternateScreen(run.result.output));
        EXPECT_TRUE(DropFileWritten(bbs));
    }
}

// A BBS (or a shell) that starts the door with the ending signals held
// still gets a door that ends on them: the door unblocks them.
TEST(DoorSignals, EndingSignalsHeldWhenTheDoorStartsStillEndTheCall) {
    SKIP_WITHOUT_PSEUDO_TERMINALS();
    const std::vector<int> ending = {SIGHUP, SIGTERM, SIGINT, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGXCPU, SIGXFSZ};
    for (int sig : {SIGHUP, SIGTERM}) {
        SCOPED_TRACE(strsignal(sig));
        doortest::Bbs bbs("held-" + std::to_string(sig));
        bbs.Write();
        SignalRun run = DoorUnderSignal(bbs, sig, ending);
        ASSERT_FALSE(run.result.timedOut);
        ASSERT_TRUE(run.sent);
        EXPECT_EQ(run.result.exitCode, 0);
        EXPECT_LT(run.afterSignal, 1.0);
        EXPECT_TRUE(run.modesRestored);
        EXPECT_TRUE(DropFileWritten(bbs));
    }
}

TEST(DoorSignals, ACrashGivesTheTerminalBackBeforeTheProcessDies) {
    SKIP_WITHOUT_PSEUDO_TERMINALS();
    for (int sig : {SIGSEGV, SIGBUS, SIGABRT, SIGFPE}) {
        SCOPED_TRACE(strsignal(sig));
        doortest::Bbs bbs("crash-" + std::to_string(sig));
        bbs.Write();
        SignalRun run = DoorUnderSignal(bbs, sig);
        ASSERT_FALSE(run.result.timedOut);
        ASSERT_TRUE(run.sent);
        // The process dies of the signal, as it would have.
        EXPECT_EQ(run.result.exitCode, 128 + sig);
        EXPECT_TRUE(run.modesRestored);
        EXPECT_TRUE(LeftAlternateScreen(run.result.output));
    }
}

// The screen's output is a pipe whose reader has gone: no SIGPIPE death,
// the local call ends as a lost line does, with the drop file written.
TEST(DoorSignals, ALocalScreenOnAClosedPipeEndsTheCall) {
    doortest::Bbs bbs("closed-screen");
    bbs.Write();
    Spawn spawn = Program(DOOR_PROGRAM, {}, bbs.node.string(), {"RA=" + bbs.ra.string(), "DOOR_SCREEN=terminal"});
    spawn.closedOutput = true;
    Result r = RunProgram(spawn, 20);
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_LT(r.seconds, 5.0);
    EXPECT_TRUE(DropFileWritten(bbs));
}

// Standard output a pipe (a log kept with tee): the door runs headless by
// default and says so in one line, unless DOOR_SCREEN chose the screen.
TEST(DoorSignals, AScreenLeftHeadlessByDefaultSaysSoOnce) {
    const std::string notice = "standard output is not a terminal";
    for (const char* screen : {"", "DOOR_SCREEN=headless"}) {
        SCOPED_TRACE(screen);
        doortest::Bbs bbs("headless-notice");
        bbs.Write();
        std::vector<std::string> env = {"RA=" + bbs.ra.string(), "DOOR_SCREEN_DUMP=" + bbs.Dump().string()};
        if (*screen != '\0') env.push_back(screen);
        bool sent = false;
        Result r = RunProgram(Program(DOOR_PROGRAM, {}, bbs.node.string(), env), 20, [&](pid_t pid, const std::string&) {
            if (sent || !doortest::Dump::Parse(doortest::ReadFile(bbs.Dump())).valid) return;
            kill(pid, SIGTERM);
            sent = true;
        });
        ASSERT_FALSE(r.timedOut);
        EXPECT_EQ(r.exitCode, 0);
        const size_t at = r.output.find(notice);
        if (*screen == '\0') {
            ASSERT_NE(at, std::string::npos) << r.output;
            EXPECT_EQ(r.output.find(notice, at + 1), std::string::npos);
            EXPECT_NE(r.output.find("doorwatch"), std::string::npos) << r.output;
        } else {
            EXPECT_EQ(at, std::string::npos) << r.output;
        }
    }
}

}  // namespace
}  // namespace hardening
