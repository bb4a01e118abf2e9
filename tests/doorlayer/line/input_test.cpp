/*
 * Checks how the door layer takes keys from the caller and from the local keyboard: filtering,
 * line reading and editing, and the ways a key wait can end. Keys are queued in advance or pushed
 * by the fake clock's wait hook, which runs inside the wait and so lets one thread play caller,
 * sysop or lost carrier. What comes back is compared with the bytes sent down the line, the local
 * screen and the fake time that passed. Tests that point a device or the hook at their own locals
 * put it back before those go out of scope. The last test uses a real clock, a thread and a real
 * signal instead.
 */
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>

#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/doorlayer/doorfixture.h"
#include "doorlayer/line/input.h"
#include "doorlayer/line/output.h"
#include "platform/clock/realclock.h"
#include "doorlayer/state.h"

namespace doorlayer {
namespace {

using testing::DoorLayerTest;
using testing::EndsProgramWith;

class InputTest : public DoorLayerTest {};

// The dump path is read once, at the first key wait: set it before main.
const std::string kDumpPath = "/tmp/doorio-dump-" + std::to_string(getpid()) + ".txt";
// Objects in one source file are initialised in order of definition, so the path above exists by
// now. The result is kept for the dump test to assert.
const bool kDumpPathSet = setenv("DOOR_SCREEN_DUMP", kDumpPath.c_str(), 1) == 0;

// Remembers the screen it was last asked to show.
struct RecordingRenderer : platform::ScreenRenderer {
    int presents = 0;
    platform::TextScreen shown;
    void Present(const platform::TextScreen& screen) override {
        ++presents;
        // A copy, not a reference: comparing it later with the live screen shows whether anything
        // was written after the last showing.
        shown = screen;
    }
};

TEST(FilterCallerKeyTest, ControlsEscBackslashAndHighBytesBecomeBlanks) {
    // The counter is an int because a uint8_t would wrap from 255 to 0 and never reach 256.
    for (int c = 0; c < 256; ++c) {
        bool passes = c == 13 || c == 10 || c == 8 || (c >= 32 && c <= 127 && c != 92);
        EXPECT_EQ(FilterCallerKey(static_cast<uint8_t>(c)), passes ? c : 32) << c;
    }
}

// One row of the table: the arguments for ReadLine, the caller's keys, then the text returned, the
// exact bytes echoed and the number of keys left unread.
struct ReadLineCase {
    const char* name;
    bool capitalise, conceal, needEnter;
    std::string allowed;
    int16_t minLength, maxLength;
    std::string keys;  // from the caller
    std::string text;
    std::string echo;
    size_t keysLeft;
};

TEST_F(InputTest, ReadLineTable) {
    // In the "YN" row x, y and DEL are ignored (the match is case-sensitive), Y is echoed, BS rubs
    // it out with "\b \b", and N and CR finish. Without needEnter the third of "abcd" ends the
    // input, so d stays on the line.
    const ReadLineCase cases[] = {
        {"capitalises words", true, false, true, "", 0, 30, "john doe\r", "John Doe", "John Doe\n\r", 0},
        {"conceals", false, true, true, "", 0, 10, "ab\bc\r", "ac", "**\b \b*\n\r", 0},
        {"allowed set: DEL and other letters ignored", false, false, true, "YN", 1, 1, "xy\x7fY\bN\r", "N",
         "Y\b \bN\n\r", 0},
        {"no allowed set: BS and DEL delete", false, false, true, "", 0, 10, "ab\x7f" "c\bd\r", "ad",
         "ab\b \bc\b \bd\n\r", 0},
        {"ends by itself at maxLength", false, false, false, "", 0, 3, "abcd", "abc", "abc\n\r", 1},
        {"at maxLength keys are ignored until CR", false, false, true, "", 0, 3, "abcd\r", "abc", "abc\n\r", 0},
        {"CR below minLength does nothing", false, false, true, "", 2, 5, "\ra\rb\r", "ab", "ab\n\r", 0},
        {"BS on an empty text does nothing", false, false, true, "", 0, 5, "\b\x7fz\r", "z", "z\n\r", 0},
        {"space prompt takes ESC from the caller", false, false, false, " ", 1, 1, "\x1b", " ", " \n\r", 0},
        {"space prompt ignores letters", false, false, false, " ", 1, 1, "q\r\b ", " ", " \n\r", 0},
        {"CR ends early once minLength is reached", false, false, false, "", 1, 5, "ab\r", "ab", "ab\n\r", 0},
    };
    StartRemoteCall();
    for (const ReadLineCase& c : cases) {
        // A new line for each row, so that the sent bytes and pending keys start from nothing.
        platform::FakeLine fresh;
        devices.line = &fresh;
        fresh.Push(c.keys);
        common::ShortString text =
            ReadLine(c.capitalise, c.conceal, c.needEnter, testing::S(c.allowed), c.minLength, c.maxLength);
        EXPECT_EQ(text.str(), c.text) << c.name;
        EXPECT_EQ(fresh.Sent(), c.echo) << c.name;
        EXPECT_EQ(fresh.Pending(), c.keysLeft) << c.name;
    }
    // The last row's line is already destroyed here, so the pointer must go back to the fixture's
    // line.
    devices.line = &line;
}

TEST_F(InputTest, SpacePromptOnTheLocalKeyboardTakesOnlyTheSpaceBar) {
    // ESC is ignored here, while the same key from the caller ends the prompt, because
    // FilterCallerKey turns it into a blank. Local keys do not get that treatment.
    keys.Push(std::string("\x1b\\x ", 4));
    common::ShortString text = ReadLine(false, false, false, " ", 1, 1);
    EXPECT_EQ(text.str(), " ");
    EXPECT_EQ(keys.Pending(), 0u);
    EXPECT_EQ(screen.CursorRow(), 1);
}

TEST_F(InputTest, EditLineShowsTheInitialTextAndEditsIt) {
    StartRemoteCall();
    // The initial "10" is sent first and can be deleted like typed text: two backspaces empty it,
    // then 25 is entered.
    line.Push("\b\b25\r");
    common::ShortString text = EditLine("10", 5);
    EXPECT_EQ(text.str(), "25");
    EXPECT_EQ(line.Sent(), "10\b \b\b \b25\n\r");
    EXPECT_EQ(Row(1), "25");
    EXPECT_EQ(screen.CursorRow(), 1);
}

TEST_F(InputTest, EditLineStopsAtMaxLengthAndTakesDel) {
    // The 6 is refused at five characters, DEL removes the 5, and 9 takes its place. The literal
    // is split because 9 would otherwise be read as part of the hex escape.
    keys.Push("123456\x7f" "9\r");
    common::ShortString text = EditLine("", 5);
    EXPECT_EQ(text.str(), "12349");
}

TEST_F(InputTest, LocalKeyIsLostWhenACallerCharacterWaitsToo) {
    StartRemoteCall();
    keys.Push("a");
    // The caller's backslash arrives as a blank and wins; the local "a" is consumed in the same
    // call and not kept for the next one.
    line.Push("\\");
    EXPECT_EQ(GetKey(), ' ');
    EXPECT_EQ(keys.Pending(), 0u);
    EXPECT_EQ(line.Pending(), 0u);
    keys.Push("b");
    EXPECT_EQ(GetKey(), 'b');
}

TEST_F(InputTest, LocalExtendedKeyGoesToTheSysopKeysAndGivesZero) {
    keys.PushExtended(0x3B);  // F1
    EXPECT_EQ(GetKey(), 0);
    EXPECT_EQ(keys.Pending(), 0u);
    EXPECT_EQ(state.screen.StatusPage, statuspage::kMain);
}

TEST_F(InputTest, NextCharacterWaitsPastExtendedKeys) {
    keys.PushExtended(0x3C);  // F2, then a key for the extra SysopKey, then one
    keys.Push("\x2d" "k");
    EXPECT_EQ(NextCharacter(), 'k');
    EXPECT_EQ(state.screen.StatusPage, statuspage::kUser);
}

// Records when the fake line sends a BEL.
struct TimedLine : platform::FakeLine {
    platform::FakeClock* clock = nullptr;
    std::vector<platform::DosDateTime> bells;
    uint16_t Send(uint8_t b) override {
        if (b == 7) bells.push_back(clock->Now());
        return FakeLine::Send(b);
    }
};

TEST_F(InputTest, InactivityWarnsAtTimeoutLess15SecondsAndEndsTheCall15SecondsLater) {
    TimedLine timed;
    timed.clock = &clock;
    devices.line = &timed;
    StartRemoteCall();
    // The warning is due after 120 - 15 = 105 seconds, at 10:01:45, and the end of the call at
    // 10:02:00.
    state.files.Config.SetInactivityTimeout(120);
    clock.Set(testing::At(3, 10, 0, 0));
    // Only the sleeps of the key wait itself should count towards the limit checked below.
    clock.ClearLog();
    EXPECT_TRUE(EndsProgramWith(0, [] { GetKey(); }));
    ASSERT_EQ(timed.bells.size(), 1u);
    EXPECT_EQ(timed.bells[0].minute, 1);
    EXPECT_EQ(timed.bells[0].second, 45);
    platform::DosDateTime end = clock.Now();
    // The ending itself takes the DTR drops' 3.75 s and the bell's tones.
    EXPECT_EQ(end.hour * 3600 + end.minute * 60 + end.second, 10 * 3600 + 2 * 60 + 0 + 3);
    std::string sent = timed.Sent();
    EXPECT_EQ(sent.substr(0, 3), "\x07\n\r");
    EXPECT_NE(sent.find("\x1b[1;31;40m\n\r"), std::string::npos);
    // No busy waiting: the idle two minutes took a few dozen sleeps, none empty.
    EXPECT_LT(clock.Waits().size(), 60u);
    for (int wait : clock.Waits()) EXPECT_GT(wait, 0);
    EXPECT_EQ(timed.Dtr(), false);
    devices.line = &line;
}

TEST_F(InputTest, AKeyDuringTheWarningCancelsTheTimeOutAndRestoresTheColour) {
    StartRemoteCall();
    // The warning comes after 20 - 15 = 5 seconds; the hook holds the key back until the bell has
    // been sent.
    state.files.Config.SetInactivityTimeout(20);
    screen.SetTextAttr(0x1E);
    bool pushed = false;
    clock.OnWait([&] {
        if (!pushed && line.Sent().find('\x07') != std::string::npos) {
            line.Push("z");
            pushed = true;
        }
    });
    EXPECT_EQ(GetKey(), 'z');
    clock.OnWait(nullptr);
    std::string sent = line.Sent();
    // Attribute 0x1E is bright yellow on blue, which is 1;33;44 in ANSI. The sequence is ten bytes
    // long and must be the last thing sent.
    EXPECT_EQ(sent.substr(sent.size() - 10), "\x1b[1;33;44m");
    EXPECT_EQ(screen.TextAttr(), 0x1E);
}

TEST_F(InputTest, TimeoutBelow15SecondsWarnsOnlyAfterAbout18Hours) {
    state.files.Config.SetInactivityTimeout(10);
    clock.Set(testing::At(3, 10, 0, 0));
    // Well above the 240 minutes that pass here, so that the caller's time does not run out first.
    state.call.MinutesLeft = 32000;
    int waits = 0;
    clock.OnWait([&] {
        // A key after four hours of nothing.
        if (++waits == 1) return;
        platform::DosDateTime t = clock.Now();
        if (t.hour == 14 && keys.Pending() == 0 && waits < 100000) keys.Push("k");
    });
    EXPECT_EQ(GetKey(), 'k');
    clock.OnWait(nullptr);
    // An empty first row shows that no warning was written during the four hours.
    EXPECT_EQ(Row(1), "");
}

TEST_F(InputTest, CarrierLossInAKeyWaitEndsTheCall) {
    StartRemoteCall();
    clock.OnWait([&] { line.SetCarrier(false); });
    EXPECT_TRUE(EndsProgramWith(0, [] { GetKey(); }));
    clock.OnWait(nullptr);
    std::vector<std::string> dtr;
    for (const std::string& call : line.Calls())
        if (call.rfind("dtr", 0) == 0) dtr.push_back(call);
    EXPECT_EQ(dtr, (std::vector<std::string>{"dtr 1", "dtr 0", "dtr 1", "dtr 0"}));
}

TEST_F(InputTest, HangupSignalEndsALocalKeyWaitWithinASecond) {
    platform::DosDateTime signalled{};
    // Only the flag is set, with no real signal, so the wait has to look at it at least once a
    // second by itself.
    clock.OnWait([&] {
        if (!HangupSignalled()) {
            signalled = clock.Now();
            SetHangupSignalled(true);
        }
    });
    EXPECT_TRUE(EndsProgramWith(0, [] { GetKey(); }));
    clock.OnWait(nullptr);
    platform::DosDateTime now = clock.Now();
    EXPECT_LE((now.minute * 60 + now.second) - (signalled.minute * 60 + signalled.second), 1);
}

TEST_F(InputTest, AKeyWaitRefreshesTheStatusClockEveryFiveSeconds) {
    ShowSystemPage();
    clock.Set(testing::At(3, 10, 0, 0));
    PollClock();
    StartCallClock();
    int waits = 0;
    clock.OnWait([&] {
        // Twenty waits of five seconds come to 100 seconds, which takes the clock from 10:00:00 to
        // about 10:01:40.
        if (++waits == 20) keys.Push("k");
    });
    EXPECT_EQ(GetKey(), 'k');
    clock.OnWait(nullptr);
    // The F4 page's "(Time HH:MM)" field shows the wait's last minute.
    std::string bar = Row(24);
    // Row drops trailing blanks, and substr throws when it starts past the end, so the length is
    // checked first.
    ASSERT_GE(bar.size(), 79u);
    EXPECT_EQ(bar.substr(67, 12), "(Time 10:01)");
}

}  // namespace
}  // namespace doorlayer

namespace doorlayer {
namespace {

TEST_F(InputTest, AKeyWaitShowsTheScreenAndWritesTheDumpFirst) {
    ASSERT_TRUE(kDumpPathSet);
    RecordingRenderer renderer;
    devices.renderer = &renderer;
    WriteBoth("Press a key");
    clock.OnWait([&] {
        // What the sysop sees while the door sleeps is the whole buffer.
        EXPECT_TRUE(renderer.shown == screen);
        keys.Push("k");
    });
    EXPECT_EQ(GetKey(), 'k');
    clock.OnWait(nullptr);
    devices.renderer = nullptr;
    EXPECT_GE(renderer.presents, 1);
    std::ifstream dump(kDumpPath);
    std::string first;
    std::getline(dump, first);
    EXPECT_EQ(first, "Press a key");
    std::remove(kDumpPath.c_str());
}

}  // namespace
}  // namespace doorlayer

namespace doorlayer {
namespace {

TEST_F(InputTest, HangupSignalWakesASleepingKeyWaitAtOnce) {
    platform::RealClock realClock;
    devices.clock = &realClock;
    PollClock();
    StartCallClock();
    // Must come before the thread starts: the default action of SIGHUP would end the whole test
    // process.
    InstallHangupSignals();
    std::thread bbs([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        // The signal goes to the process, so either thread may run the handler; the key wait has
        // to wake in both cases.
        kill(getpid(), SIGHUP);
    });
    uint64_t start = realClock.Milliseconds();
    bool ended = EndsProgramWith(0, [] { GetKey(); });
    uint64_t took = realClock.Milliseconds() - start;
    // Joined before the default signals return, so that a late SIGHUP cannot end the process.
    bbs.join();
    RestoreDefaultSignals();
    devices.clock = &clock;
    EXPECT_TRUE(ended);
    EXPECT_LT(took, 1000u);
}

}  // namespace
}  // namespace doorlayer
