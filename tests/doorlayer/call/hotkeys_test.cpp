// The sysop's keys and the ending of a call, in one process on a fake clock.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "doorlayer/call/hotkeys.h"
#include "doorlayer/line/input.h"
#include "doorlayer/line/output.h"
#include "tests/doorlayer/layerfixture.h"
#include "doorlayer/state.h"

namespace doortest {
namespace {

using namespace doorlayer;

class HotKeyTest : public LayerTest {
protected:
    void SetUp() override {
        LayerTest::SetUp();
        ShowMainPage();
    }
    // The sysop presses an extended key; its 0 has just been read.
    uint8_t Press(uint8_t code) {
        keys.Push(code);
        return SysopKey();
    }
};

TEST_F(HotKeyTest, NothingWaitingGivesABlankAndDoesNothing) {
    EXPECT_EQ(SysopKey(), ' ');
    EXPECT_EQ(state.screen.StatusPage, statuspage::kMain);
}

TEST_F(HotKeyTest, FunctionKeysSwitchTheStatusPages) {
    struct Case {
        uint8_t code;
        uint8_t page;
    };
    const Case cases[] = {{0x3C, statuspage::kUser},    {0x3D, statuspage::kTransfer}, {0x3E, statuspage::kSystem},
                          {0x3F, statuspage::kMessage}, {0x40, statuspage::kNote},     {0x41, statuspage::kCredits},
                          {0x42, statuspage::kProgram}, {0x43, statuspage::kHelp},     {0x44, statuspage::kRemoved},
                          {0x3B, statuspage::kMain}};
    for (const Case& c : cases) {
        EXPECT_EQ(Press(c.code), c.code);
        EXPECT_EQ(state.screen.StatusPage, c.page) << "key " << int(c.code);
    }
    EXPECT_EQ(Text(24, 1, 3), "Ada");
}

// A keyboard that, as its bytes are read, has a key typed on another one.
class TypingMeanwhile : public platform::ScriptedKeys {
public:
    explicit TypingMeanwhile(platform::ScriptedKeys& other) : other_(other) {}
    uint8_t ReadKey() override {
        other_.Push('x');
        return ScriptedKeys::ReadKey();
    }

private:
    platform::ScriptedKeys& other_;
};

TEST_F(HotKeyTest, AnExtendedKeysSecondByteComesFromTheSameKeyboard) {
    platform::ScriptedKeys terminal;
    TypingMeanwhile doorKeys(terminal);
    devices.localKeys = {&terminal, &doorKeys};
    doorKeys.PushExtended(0x3C);  // F2, while an "x" is typed on the terminal
    GetKey();
    EXPECT_EQ(state.screen.StatusPage, statuspage::kUser);
    EXPECT_EQ(doorKeys.Pending(), 0u);
    EXPECT_GE(terminal.Pending(), 1u);
    devices.localKeys = {&keys};
}

TEST_F(HotKeyTest, OtherKeysAreReadAndIgnored) {
    // Alt-C, Alt-X, Alt-A, F11, cursor left, a code no key has.
    for (uint8_t code : {0x2E, 0x2D, 0x1E, 0x85, 0x4B, 0xFE}) {
        const std::string bar = Row(24) + Row(25);
        EXPECT_EQ(Press(code), code);
        EXPECT_EQ(keys.Pending(), 0u);
        EXPECT_EQ(Row(24) + Row(25), bar);
        EXPECT_EQ(state.call.MinutesLeft, 60);
        EXPECT_EQ(state.files.ExitInfo.SysopNext(), 0);
        EXPECT_EQ(state.files.ExitInfo.Security(), 100);
    }
}

TEST_F(HotKeyTest, CursorKeysGiveAndTakeMinutes) {
    ShowUserPage();
    Press(0x48);
    EXPECT_EQ(state.call.MinutesLeft, 61);
    EXPECT_EQ(state.call.MinutesUsed, 4);
    // The main page comes back to show the new time.
    EXPECT_EQ(state.screen.StatusPage, statuspage::kMain);
    EXPECT_EQ(Text(25, 18, 16), "Time: 61 mins   ");
    Press(0x50);
    Press(0x50);
    EXPECT_EQ(state.call.MinutesLeft, 59);
    EXPECT_EQ(state.call.MinutesUsed, 6);
    EXPECT_EQ(Text(25, 18, 16), "Time: 59 mins   ");
}

TEST_F(HotKeyTest, TakingTheThirdLastMinuteWarnsTheCaller) {
    state.call.MinutesLeft = 3;
    WriteLocal("text");
    Press(0x50);
    EXPECT_EQ(state.call.MinutesLeft, 2);
    EXPECT_EQ(Text(25, 18, 15), "Time: 2 mins   ");
    // A fresh line, then the warning (without a language: " 2 ") in light red.
    EXPECT_EQ(Row(1), "text");
    EXPECT_EQ(Row(2), " 2");
    EXPECT_EQ(Attr(2, 2), 0x0C);
}

TEST_F(HotKeyTest, TakingTheLastMinuteEndsTheCall) {
    state.call.MinutesLeft = 1;
    state.call.MinutesUsed = 30;
    EXPECT_EQ(ExitCodeOf([&] { Press(0x50); }), 0);
    ExitInfoRecord written = ReadDropFile();
    EXPECT_EQ(written.TimeLeft(), 0);
    EXPECT_EQ(written.TimeUsed(), 31);
}

TEST_F(HotKeyTest, BelowZeroTheKeyOnlyCounts) {
    state.call.MinutesLeft = 0;
    EXPECT_EQ(Press(0x50), 0x50);
    EXPECT_EQ(state.call.MinutesLeft, -1);
    EXPECT_EQ(Text(25, 18, 16), "Time: -1 mins   ");
}

class TerminateTest : public LayerTest {};

TEST_F(TerminateTest, LocalCallWritesTheDropFileAndEndsWithoutTouchingTheLine) {
    ShowMainPage();
    WriteLocal("some text on the screen");
    state.call.MinutesLeft = 17;
    state.files.ExitInfo.SetSecurity(55);
    clock.ClearLog();

    EXPECT_EQ(ExitCodeOf([] { TerminateCall(); }), 0);
    EXPECT_TRUE(clock.Delays().empty());
    // The window is cleared in grey on black; the bar stays.
    for (int row = 1; row <= 23; ++row) EXPECT_EQ(Row(row), "") << row;
    EXPECT_TRUE(AllAttr(12, 1, 80, 0x07));
    EXPECT_EQ(Text(24, 1, 3), "Ada");

    ExitInfoRecord written = ReadDropFile();
    EXPECT_EQ(written.TimeLeft(), 17);
    EXPECT_EQ(written.Security(), 55);
    EXPECT_EQ(written.WriteTime(), "10:00");
}

TEST_F(TerminateTest, ExitCodeIsTheDoorLayers) {
    state.files.ExitCode = 3;
    EXPECT_EQ(ExitCodeOf([] { TerminateCall(); }), 3);
}

// A remote call: the box shows while the line is dropped.
class RemoteTerminateTest : public LayerTest {
protected:
    void SetUp() override {
        LayerTest::SetUp();
        devices.line = &line;
        state.files.ExitInfo.SetBaud(2400);
        StartPort(2400);
        ASSERT_FALSE(state.port.LocalMode);
        ShowMainPage();
        clock.OnWait([this] {
            // The first wait of the line drop: the box is on the screen.
            if (boxRows.empty() && !clock.Delays().empty() && clock.Delays().back() == 1250) {
                for (int row = 9; row <= 15; ++row) boxRows.push_back(Row(row));
                boxAttr = Attr(12, 35);
            }
        });
    }
    // The DTR changes, in order.
    std::vector<std::string> DtrCalls() const {
        std::vector<std::string> dtr;
        for (const std::string& call : line.Calls())
            if (call.rfind("dtr", 0) == 0) dtr.push_back(call);
        return dtr;
    }

    platform::FakeLine line;
    std::vector<std::string> boxRows;
    uint8_t boxAttr = 0;
};

TEST_F(RemoteTerminateTest, DrainsDrawsTheBoxAndDropsTheLine) {
    line.SetBusyStatusCalls(3);
    EXPECT_EQ(ExitCodeOf([] { TerminateCall(); }), 0);

    const std::string blank20(20, ' ');
    ASSERT_EQ(boxRows.size(), 7u);
    EXPECT_EQ(boxRows[0], "");
    EXPECT_EQ(boxRows[1], std::string(29, ' ') + "\xC9" + std::string(18, '\xCD') + "\xBB");
    EXPECT_EQ(boxRows[2], std::string(29, ' ') + "\xBA" + std::string(18, ' ') + "\xBA");
    EXPECT_EQ(boxRows[3], std::string(29, ' ') + "\xBA Terminating call \xBA");
    EXPECT_EQ(boxRows[4], std::string(29, ' ') + "\xBA" + std::string(18, ' ') + "\xBA");
    EXPECT_EQ(boxRows[5], std::string(29, ' ') + "\xC8" + std::string(18, '\xCD') + "\xBC");
    EXPECT_EQ(boxRows[6], "");
    EXPECT_EQ(boxAttr, 0x4F);  // white on red, from the configuration

    // The output drained in 5 ms steps before the box, then the line drop.
    std::vector<unsigned> delays = clock.Delays();
    std::vector<unsigned> drop(delays.end() - 3, delays.end());
    EXPECT_EQ(drop, (std::vector<unsigned>{1250, 1250, 1250}));
    EXPECT_GE(delays.size(), 4u);
    EXPECT_EQ(delays.front(), 5u);
    EXPECT_EQ(DtrCalls(), (std::vector<std::string>{"dtr 1", "dtr 0", "dtr 1", "dtr 0"}));
    EXPECT_FALSE(line.Dtr());
    EXPECT_EQ(ReadDropFile().Baud(), 2400);
}

// Keeps row 12 as the sysop's view last showed it.
struct RowTwelveRenderer : platform::ScreenRenderer {
    void Present(const platform::TextScreen& screen) override {
        shown.clear();
        for (int col = 0; col < 80; ++col) shown += static_cast<char>(screen.At(11, col).ch);
    }
    std::string shown;
};

TEST_F(RemoteTerminateTest, TheSysopSeesTheBoxWhileTheLineIsDropped) {
    RowTwelveRenderer renderer;
    devices.renderer = &renderer;
    PresentScreen();
    std::string shownAtDrop;
    clock.OnWait([&] {
        if (shownAtDrop.empty() && !clock.Delays().empty() && clock.Delays().back() == 1250) shownAtDrop = renderer.shown;
    });
    EXPECT_EQ(ExitCodeOf([] { TerminateCall(); }), 0);
    devices.renderer = nullptr;
    EXPECT_EQ(shownAtDrop.substr(29, 20), "\xBA Terminating call \xBA");
}

TEST_F(RemoteTerminateTest, LostCarrierSkipsTheDrainButStillDropsDtr) {
    line.SetBusyStatusCalls(1000);
    line.SetCarrier(false);
    EXPECT_EQ(ExitCodeOf([] { TerminateCall(); }), 0);
    // Nobody is left to hang up: the four DTR calls come without the waits.
    EXPECT_TRUE(clock.Delays().empty());
    EXPECT_EQ(DtrCalls().size(), 4u);
}

TEST_F(RemoteTerminateTest, AHangUpSignalDropsDtrAtOnce) {
    line.SetBusyStatusCalls(1000);
    SetHangupSignalled(true);
    EXPECT_EQ(ExitCodeOf([] { TerminateCall(); }), 0);
    SetHangupSignalled(false);
    EXPECT_TRUE(clock.Delays().empty());
    EXPECT_EQ(DtrCalls(), (std::vector<std::string>{"dtr 1", "dtr 0", "dtr 1", "dtr 0"}));
    EXPECT_EQ(ReadDropFile().Baud(), 2400);
    EXPECT_EQ(ReadDropFile().WriteTime(), "10:00");
}

TEST_F(RemoteTerminateTest, CarrierLostDuringOutputEndsTheCallThere) {
    line.DropCarrierAfterSends(3);
    EXPECT_EQ(ExitCodeOf([] { WriteBoth("0123456789"); }), 0);
    EXPECT_EQ(line.Sent(), "012");
    EXPECT_EQ(DtrCalls().size(), 4u);
}

// The call clock ends the call through the same path.
class TimeUpTest : public LayerTest {};

TEST_F(TimeUpTest, TheLastMinuteRunningOutEndsTheCallWithTheTimeWrittenBack) {
    ShowMainPage();
    state.call.MinutesLeft = 2;
    state.call.MinutesUsed = 10;
    // The clock stands at 10:00:30; the next two minute changes count down.
    clock.SetTime(10, 1, 0);
    PollClock();
    EXPECT_EQ(state.call.MinutesLeft, 1);
    EXPECT_EQ(Text(25, 18, 16), "Time: 1 mins    ");
    clock.SetTime(10, 2, 0);
    EXPECT_EQ(ExitCodeOf([] { PollClock(); }), 0);
    ExitInfoRecord written = ReadDropFile();
    EXPECT_EQ(written.TimeLeft(), 0);
    EXPECT_EQ(written.TimeUsed(), 12);
    EXPECT_EQ(written.WriteTime(), "10:02");
}

TEST_F(TimeUpTest, AWaitForAKeyEndsTheCallWhenTheTimeRunsOut) {
    ShowMainPage();
    state.call.MinutesLeft = 1;
    // Nothing is typed: the wait sleeps on to the next minute, which ends the call.
    EXPECT_EQ(ExitCodeOf([] { GetKey(); }), 0);
    EXPECT_EQ(ReadDropFile().TimeLeft(), 0);
    EXPECT_GE(clock.Now().minute, 1);
}

TEST_F(TimeUpTest, InactivityEndsTheCall) {
    state.files.Config.SetInactivityTimeout(60);
    ShowMainPage();
    EXPECT_EQ(ExitCodeOf([] { GetKey(); }), 0);
    // The warning after 45 s, the end 15 s later.
    platform::DosDateTime now = clock.Now();
    EXPECT_EQ(now.minute * 60 + now.second, 90);
    EXPECT_EQ(ReadDropFile().WriteTime(), "10:01");
}

TEST_F(TimeUpTest, AHangUpSignalEndsALocalCallAtTheNextWait) {
    ShowMainPage();
    SetHangupSignalled(true);
    EXPECT_EQ(ExitCodeOf([] { GetKey(); }), 0);
    SetHangupSignalled(false);
    EXPECT_EQ(ReadDropFile().WriteTime(), "10:00");
}

// A tune is played to its end for a caller on the line; a caller who goes
// during it (a lost carrier, a hang-up signal) stops it and ends the call
// at once, instead of holding the node for the rest of the tune.
TEST_F(TimeUpTest, ACallerWhoGoesDuringATuneStopsItAndEndsTheCall) {
    // Eight quarter notes at tempo 120: four seconds.
    const common::ShortString tune("\x1b[MT120L4CCCCCCCC\x0e");
    struct Case {
        const char* name;
        bool drop, signal;
    };
    for (const Case& c : {Case{"carrier held", false, false}, Case{"carrier lost", true, false},
                          Case{"hang-up signal", false, true}}) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        platform::FakeLine line;
        devices.line = &line;
        state.files.ExitInfo.SetBaud(2400);
        StartPort(2400);
        state.files.QuietBell = false;
        const uint64_t start = clock.Milliseconds();
        clock.OnWait([&] {
            if (clock.Milliseconds() - start < 1000) return;
            if (c.drop) line.SetCarrier(false);
            if (c.signal) SetHangupSignalled(true);
        });
        const int code = ExitCodeOf([&] { WriteBoth(tune); });
        clock.OnWait(nullptr);
        SetHangupSignalled(false);
        const uint64_t took = clock.Milliseconds() - start;
        if (!c.drop && !c.signal) {
            EXPECT_EQ(code, -1);
            EXPECT_GE(took, 4000u);
        } else {
            EXPECT_EQ(code, 0);
            EXPECT_LT(took, 1200u);
            EXPECT_EQ(ReadDropFile().WriteTime(), "10:00");
        }
        devices.line = nullptr;
    }
}

}  // namespace
}  // namespace doortest
