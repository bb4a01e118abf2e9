// The door layer on a real socket whose caller does not keep up: what the
// door does while its output is backed up, on the door's fake clock (the
// line's waits for room take no real time, and the clock's hook acts as the
// caller at each of them).
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "doorlayer/call/hotkeys.h"
#include "doorlayer/line/input.h"
#include "doorlayer/line/output.h"
#include "doorlayer/screen/callerscreen.h"
#include "doorlayer/files/textfile.h"
#include "platform/files/errors.h"
#include "platform/line/socketline.h"
#include "platform/terminal/terminalkeys.h"
#include "tests/doorlayer/doorfixture.h"
#include "doorlayer/state.h"

namespace doorlayer {
namespace {

using testing::DoorLayerTest;
using testing::EndsProgramWith;

class BackedUp : public DoorLayerTest {
protected:
    void SetUp() override {
        DoorLayerTest::SetUp();
        int fds[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        door_ = fds[0];
        caller_ = fds[1];
        int small = 4096;
        setsockopt(door_, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
        socketLine_ = std::make_unique<platform::SocketLine>(door_, HangupDescriptor());
        socketLine_->UseClock(clock);
        devices.line = socketLine_.get();
        state.files.Modem.SetComPort(1);
        state.files.ExitInfo.SetBaud(2400);
        StartPort(2400);
        ASSERT_FALSE(state.port.LocalMode);
    }
    void TearDown() override {
        clock.OnWait(nullptr);
        DoorLayerTest::TearDown();
        socketLine_.reset();
        close(door_);
        if (caller_ >= 0) close(caller_);
    }

    // What has reached the caller so far, taken now.
    void Read() {
        char buffer[65536];
        for (;;) {
            pollfd p{caller_, POLLIN, 0};
            if (poll(&p, 1, 0) <= 0) return;
            ssize_t n = read(caller_, buffer, sizeof buffer);
            if (n <= 0) return;
            got.append(buffer, size_t(n));
        }
    }
    void CallerSends(const std::string& keys) { ASSERT_EQ(write(caller_, keys.data(), keys.size()), ssize_t(keys.size())); }
    void CallerHangsUp() {
        close(caller_);
        caller_ = -1;
    }
    // Writes to both until the socket takes no more and the line holds the
    // rest; then the text goes out after it.
    void FillThenWrite(const std::string& text) {
        for (int i = 0; i < 1000; ++i) {
            WriteBoth(common::ShortString(std::string(200, 'x')));
            if (!OutputEmpty() && !OutputEmpty()) break;
        }
        WriteBoth(common::ShortString(std::string_view(text)));
        ASSERT_FALSE(OutputEmpty() && OutputEmpty());
    }
    platform::SocketLine& Line() { return *socketLine_; }
    int CallerDoorEnd() const { return door_; }

    std::string got;

private:
    int door_ = -1, caller_ = -1;
    std::unique_ptr<platform::SocketLine> socketLine_;
};

// 24 long lines fill a page that the socket cannot take at once, then more.
std::string Pages() {
    std::string text;
    for (int i = 1; i <= 48; ++i) {
        char head[8];
        std::snprintf(head, sizeof head, "L%02d ", i);
        text += head + std::string(380, char('a' + i % 26)) + "\r\n";
    }
    return text;
}

void ShowPages(int screenLength) {
    common::UserRecord user;
    user.SetScreenLength(static_cast<uint16_t>(screenLength));
    state.files.ExitInfo.SetUserInfo(user);
    std::ofstream("PAGES.ASC", std::ios::binary) << Pages();
    EXPECT_TRUE(ShowTextFile("PAGES"));
}

class BackedUpPages : public BackedUp {
protected:
    // Shows the pages; at the first wait for room the caller takes what has
    // come and sends S, and from then on reads at every wait. Answers how
    // much had come before the S (npos: the output never backed up).
    size_t ShowPagesWithAnSAtTheFirstWait(int screenLength) {
        size_t before = std::string::npos;
        clock.OnWait([&] {
            if (before == std::string::npos) {
                if (clock.Polls().empty()) return;
                Read();
                before = got.size();
                CallerSends("S");
            } else {
                Read();
            }
        });
        try {
            ShowPages(screenLength);
        } catch (const testing::ProgramEnded& e) {
            ADD_FAILURE() << "ended " << e.code;
        }
        clock.OnWait(nullptr);
        Read();
        return before;
    }
};

TEST_F(BackedUpPages, ACallersSWhileThePageIsStillQueuedStopsTheDisplayAndThrowsTheRestAway) {
    EXPECT_NE(ShowPagesWithAnSAtTheFirstWait(24), std::string::npos) << "the output never backed up";
    EXPECT_EQ(got.find("More (Y/n/=) ?"), std::string::npos) << "the page prompt came";
    EXPECT_EQ(got.find("L25"), std::string::npos) << "the next page was sent";
    EXPECT_LT(got.size(), Pages().size() / 2) << "the queued text was sent, not thrown away";
}

TEST_F(BackedUp, TheSysopsFunctionKeyActsAtAPagePromptDrainWhileTheCallerIsNotReading) {
    // The sysop's keyboard is a real one, on a pipe: its descriptor wakes
    // the wait.
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    platform::StreamKeys keyboard(pipeFds[0], true);
    devices.localKeys = {&keyboard};
    state.screen.StatusPage = statuspage::kNone;
    uint64_t pressedAt = 0, actedAt = 0;
    clock.OnWait([&] {
        if (pressedAt == 0) {
            if (clock.Polls().empty()) return;
            pressedAt = clock.Milliseconds();
            // F2: the status bar's user page.
            ASSERT_EQ(write(pipeFds[1], "\0\x3c", 2), 2);
        } else if (actedAt == 0) {
            if (state.screen.StatusPage == statuspage::kUser) actedAt = clock.Milliseconds();
        } else {
            // Only now does the caller read, and answers the prompt with N.
            Read();
            if (got.find("More (Y/n/=) ?") != std::string::npos) CallerSends("N");
        }
    });
    ShowPages(24);
    ASSERT_NE(pressedAt, 0u) << "the output never backed up";
    ASSERT_NE(actedAt, 0u) << "F2 waited for the line";
    EXPECT_LT(actedAt - pressedAt, 1000u);
    close(pipeFds[1]);
}

// An S that arrives while a send waits for room: the wait ends at once, the
// display finds the key within its next look, and none of the text that
// waited goes out after it (what follows is the stop's colour and line end).
TEST_F(BackedUpPages, AnSThatArrivesWhileASendWaitsForRoomStopsTheTextAtOnce) {
    // No page prompt within the text: every wait is a send's.
    const size_t before = ShowPagesWithAnSAtTheFirstWait(100);
    ASSERT_NE(before, std::string::npos) << "the output never backed up";
    const std::string after = got.substr(before);
    EXPECT_LT(after.size(), 64u) << ::testing::PrintToString(after);
    EXPECT_EQ(after.find("aaaa"), std::string::npos);
    for (char c = 'a'; c <= 'z'; ++c) EXPECT_EQ(after.find(std::string(8, c)), std::string::npos) << c;
}

// The sysop's keys act while a send waits for room, also outside the text
// display: F2 during page output to a caller who reads nothing, whether the
// caller's bytes go out as they are (cp437) or as a UTF-8 terminal's
// pictures, whose sending a key cuts short too.
TEST_F(BackedUp, TheSysopsFunctionKeyActsWhileASendWaitsForRoom) {
    for (bool utf8 : {false, true}) {
        SCOPED_TRACE(utf8 ? "utf8 caller" : "cp437 caller");
        int pipeFds[2];
        ASSERT_EQ(pipe(pipeFds), 0);
        platform::StreamKeys keyboard(pipeFds[0], true);
        devices.localKeys = {&keyboard};
        std::unique_ptr<CallerTerminalLine> callerLine;
        if (utf8) {
            TerminalFacts facts;
            facts.setting = TerminalSetting::Utf8;
            callerLine = std::make_unique<CallerTerminalLine>(
                std::make_unique<platform::SocketLine>(CallerDoorEnd(), HangupDescriptor()), facts, &clock);
            callerLine->UseClock(clock);
            devices.line = callerLine.get();
        }
        // The line learns of the keyboard as the port starts.
        StartPort(2400);
        state.screen.StatusPage = statuspage::kNone;
        uint64_t pressedAt = 0, actedAt = 0;
        clock.OnWait([&] {
            if (pressedAt == 0) {
                if (clock.Polls().empty()) return;
                pressedAt = clock.Milliseconds();
                ASSERT_EQ(write(pipeFds[1], "\0\x3c", 2), 2);  // F2
            } else if (actedAt == 0 && state.screen.StatusPage == statuspage::kUser) {
                actedAt = clock.Milliseconds();
            }
        });
        try {
            for (int i = 0; i < 400 && actedAt == 0; ++i)
                WriteBothLine(common::ShortString(std::string(60, char('a' + i % 26)) + std::to_string(i)));
        } catch (const testing::ProgramEnded&) {
            // The caller who never reads is gone at the stall limit.
        }
        clock.OnWait(nullptr);
        // The key may have acted after the last wait.
        if (actedAt == 0 && state.screen.StatusPage == statuspage::kUser) actedAt = clock.Milliseconds();
        EXPECT_NE(pressedAt, 0u) << "the output never backed up";
        EXPECT_NE(actedAt, 0u) << "F2 waited for the line";
        EXPECT_LT(actedAt - pressedAt, 1000u);
        close(pipeFds[1]);
        devices.line = &Line();
        callerLine.reset();
        clock.ClearLog();
    }
}

// The line's output goes out while the door works, without a wait: a line
// end pushes it (a text without one waits in the line, as a batch), and a
// dialog that edits locally still serves the call's line.
TEST_F(BackedUp, ALineEndAndALocalDialogsWaitPushTheOutputWithoutWaitingForTheDoor) {
    WriteBoth("batched ");
    Read();
    EXPECT_EQ(got, "");
    WriteBothLine("heading");
    Read();
    EXPECT_EQ(got, "batched heading\n\r");
    got.clear();
    WriteBoth("while the box is open");
    // The security box: the call's mode is kept, the edit is local.
    state.call.callModes.push_back(state.port.LocalMode);
    state.port.LocalMode = true;
    EXPECT_TRUE(ServeLine(100));
    state.port.LocalMode = state.call.callModes.back();
    state.call.callModes.pop_back();
    Read();
    EXPECT_EQ(got, "while the box is open");
}

TEST_F(BackedUp, AHangUpInAKeyWaitEndsTheCallWithinASecond) {
    FillThenWrite("prompt? ");
    uint64_t hungUpAt = 0;
    clock.OnWait([&] {
        if (hungUpAt != 0) return;
        hungUpAt = clock.Milliseconds();
        CallerHangsUp();
    });
    EXPECT_TRUE(EndsProgramWith(0, [] { GetKey(); }));
    ASSERT_NE(hungUpAt, 0u);
    EXPECT_LT(clock.Milliseconds() - hungUpAt, 1000u);
    EXPECT_EQ(WrittenExitInfo().Baud(), 2400);
}

// A keyboard whose descriptor stays readable without ever giving a key; after
// many looks it gives up and gives one, so that a wait that spins ends.
class StuckKeys : public platform::KeySource {
public:
    explicit StuckKeys(int fd) : fd_(fd) {}
    int looks = 0;
    bool KeyWaiting() override { return ++looks > 10000; }
    uint8_t ReadKey() override { return 'x'; }
    int PollDescriptor() const override { return fd_; }

private:
    int fd_;
};

TEST_F(BackedUp, AKeyboardDescriptorThatStaysReadableDoesNotSpinTheKeyWait) {
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    ASSERT_EQ(write(pipeFds[1], "?", 1), 1);
    StuckKeys stuck(pipeFds[0]);
    devices.localKeys = {&stuck};
    FillThenWrite("prompt? ");
    // Ten seconds on, the caller reads and answers: the wait must get there.
    bool answered = false;
    clock.OnWait([&] {
        if (clock.Milliseconds() < 10000) return;
        Read();
        if (!answered) CallerSends("k");
        answered = true;
    });
    EXPECT_EQ(GetKey(), 'k');
    EXPECT_LT(stuck.looks, 1000) << "the key wait spun on the readable descriptor";
    close(pipeFds[0]);
    close(pipeFds[1]);
}

TEST_F(BackedUp, OutputStillBufferedAtAltROrAFatalErrorReachesTheCaller) {
    struct Case {
        const char* what;
        int code;
        void (*end)(platform::ScriptedKeys&);
    } cases[] = {
        {"Alt-R", 0,
         [](platform::ScriptedKeys& k) {
             k.PushExtended(0x13);
             GetKey();
         }},
        {"a fatal error", 5, [](platform::ScriptedKeys&) { platform::FatalIoStop(5, "USERS.BBS"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        got.clear();
        SetUp();
        FillThenWrite("the last words");
        // The caller reads at every wait for room.
        clock.OnWait([&] { Read(); });
        EXPECT_TRUE(EndsProgramWith(c.code, [&] { c.end(keys); }));
        Read();
        EXPECT_TRUE(got.ends_with("the last words")) << got.substr(got.size() > 40 ? got.size() - 40 : 0);
    }
}

// Every byte the local screen was fed.
std::string localBytes;
void RecordByte(uint8_t c, InterpreterState, const char*, InterpreterState, int depth) {
    if (depth == 0) localBytes += char(c);
}

TEST_F(BackedUp, TheCarrierLostInsideARunLeavesTheLocalScreenWithWhatTheLineTook) {
    // The caller is gone; the line finds out when it looks at its socket,
    // after 4 KB sent, and takes nothing after that byte: 16 runs of 255
    // bytes and 17 of the 17th.
    CallerHangsUp();
    localBytes.clear();
    SetInterpreterTrace(RecordByte);
    const common::ShortString run(std::string(255, 'x'));
    const bool ended = EndsProgramWith(0, [&] {
        for (int i = 0; i < 100; ++i) WriteBoth(run);
    });
    SetInterpreterTrace(nullptr);
    EXPECT_TRUE(ended);
    EXPECT_TRUE(Line().CarrierLost());
    EXPECT_EQ(std::count(localBytes.begin(), localBytes.end(), 'x'), 4096 + 1);
}

}  // namespace
}  // namespace doorlayer
