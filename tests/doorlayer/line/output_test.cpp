#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/doorlayer/doorfixture.h"
#include "doorlayer/layer.h"
#include "doorlayer/line/output.h"
#include "doorlayer/screen/statusbar.h"
#include "platform/terminal/renderer.h"
#include "doorlayer/state.h"

namespace doorlayer {
namespace {

using testing::DoorLayerTest;
using testing::EndsProgramWith;
using testing::S;

class OutputTest : public DoorLayerTest {};

// Every byte the local interpreter is fed from outside.
std::vector<uint8_t> interpreted;
void RecordByte(uint8_t c, InterpreterState, const char*, InterpreterState, int depth) {
    if (depth == 0) interpreted.push_back(c);
}

const std::string kSample = "\x1b[1;33;44mHello\n\r\x16\x01\x1F" "there\x0c" "after";

TEST_F(OutputTest, LocalModeWritesTheSameScreenAsWriteLocalAndNoDriverCall) {
    WriteLocal(S(kSample));
    platform::TextScreen viaLocal = screen;

    screen = platform::TextScreen{};
    ResetLocalInterpreter();
    ASSERT_TRUE(state.port.LocalMode);
    WriteBoth(S(kSample));
    WriteBothLine("line");
    ClearScreen();
    StartFreshLine();
    EXPECT_EQ(line.ServiceCalls(), 0u);

    screen = platform::TextScreen{};
    ResetLocalInterpreter();
    WriteBoth(S(kSample));
    EXPECT_TRUE(screen == viaLocal);
}

TEST_F(OutputTest, RemoteBytesGoToTheLineAndTheScreenWithLinesEndingLfCr) {
    StartRemoteCall();
    WriteBoth("ab");
    WriteBothLine("cd");
    EXPECT_EQ(line.Sent(), "abcd\n\r");
    EXPECT_EQ(Row(1), "abcd");
    EXPECT_EQ(screen.CursorRow(), 1);
    EXPECT_EQ(screen.CursorCol(), 0);
    WriteLocalLine("local only");
    EXPECT_EQ(line.Sent(), "abcd\n\r");
    EXPECT_EQ(Row(2), "local only");
}

TEST_F(OutputTest, EmptyTextMakesNoDriverCallButAnEmptyLineSendsLfCrAndPollsTheClock) {
    StartRemoteCall();
    size_t calls = line.ServiceCalls();
    WriteBoth("");
    EXPECT_EQ(line.ServiceCalls(), calls);

    int16_t left = state.call.MinutesLeft;
    clock.SetTime(10, 1, 0);
    WriteBothLine("");
    EXPECT_EQ(line.Sent(), "\n\r");
    EXPECT_EQ(state.call.MinutesLeft, left - 1);
}

TEST_F(OutputTest, CarrierLostAtTheThirdByteEndsTheCallBeforeTheFourth) {
    StartRemoteCall();
    line.DropCarrierAfterSends(3);
    interpreted.clear();
    SetInterpreterTrace(RecordByte);
    bool ended = EndsProgramWith(0, [] { WriteBoth("0123456789"); });
    SetInterpreterTrace(nullptr);
    EXPECT_TRUE(ended);
    EXPECT_EQ(line.Sent(), "012");
    // The local screen got the same three bytes, then the ending's notice.
    ASSERT_GE(interpreted.size(), 4u);
    EXPECT_EQ(std::string(interpreted.begin(), interpreted.begin() + 3), "012");
    EXPECT_EQ(std::find(interpreted.begin(), interpreted.end(), '3'), interpreted.end());
}

TEST_F(OutputTest, ClearScreenFollowsTheCallersWishAndGraphics) {
    struct Case {
        uint8_t attribute2;
        bool ansi, avatar;
        std::string sent;
    } cases[] = {
        {0x00, true, false, "\n\r"},   {0xFD, true, true, "\n\r"},  {0x02, true, false, "\x1b[2J"},
        {0x02, true, true, "\x0c"},    {0x02, false, true, "\x0c"}, {0x02, false, false, "\x0c"},
        {0xFF, true, false, "\x1b[2J"},
    };
    StartRemoteCall();
    for (const Case& c : cases) {
        state.files.ExitInfo.SetU8(ExitInfoRecord::kUserInfo + 434, c.attribute2);
        state.screen.AnsiGraphics = c.ansi;
        state.screen.AvatarGraphics = c.avatar;
        line.ClearSent();
        ClearScreen();
        EXPECT_EQ(line.Sent(), c.sent) << int(c.attribute2) << c.ansi << c.avatar;
    }
}

TEST_F(OutputTest, ClearCodesClearTheLocalWindow) {
    state.files.ExitInfo.SetU8(ExitInfoRecord::kUserInfo + 434, 2);
    WriteBoth("text");
    ClearScreen();
    EXPECT_EQ(Row(1), "");
}

TEST_F(OutputTest, StartFreshLineSendsALineEndOnlyAfterColumnOne) {
    StartRemoteCall();
    StartFreshLine();
    EXPECT_EQ(line.Sent(), "");
    WriteBoth("x");
    StartFreshLine();
    EXPECT_EQ(line.Sent(), "x\n\r");
    StartFreshLine();
    EXPECT_EQ(line.Sent(), "x\n\r");
}

TEST_F(OutputTest, WriteBothLineCutsTheLineEndAtTheLengthLimit) {
    StartRemoteCall();
    WriteBothLine(S(std::string(254, 'a')));
    EXPECT_EQ(line.Sent(), std::string(254, 'a') + "\n");
    line.ClearSent();
    WriteBothLine(S(std::string(255, 'b')));
    EXPECT_EQ(line.Sent(), std::string(255, 'b'));
}

TEST_F(OutputTest, DefaultColourIsCyanOnBlackInTheCallersMode) {
    StartRemoteCall();
    struct Case {
        bool ansi, avatar;
        std::string sent;
    } cases[] = {{false, true, "\x16\x01\x03"}, {true, false, "\x1b[0;36;40m"}, {false, false, ""}};
    for (const Case& c : cases) {
        state.screen.AnsiGraphics = c.ansi;
        state.screen.AvatarGraphics = c.avatar;
        line.ClearSent();
        DefaultColour();
        EXPECT_EQ(line.Sent(), c.sent);
    }
}

TEST_F(OutputTest, HangupSignalEndsALocalCallAtTheNextByte) {
    SetHangupSignalled(true);
    EXPECT_TRUE(EndsProgramWith(0, [] { WriteBoth("abc"); }));
    EXPECT_FALSE(Carrier());
}

// A renderer that counts how often it is asked to show the screen.
struct CountingRenderer : platform::ScreenRenderer {
    int presents = 0;
    void Present(const platform::TextScreen&) override { ++presents; }
};

TEST_F(OutputTest, TheLocalViewFollowsAtASteadyRateNotPerByte) {
    CountingRenderer renderer;
    devices.renderer = &renderer;
    // A thousand bytes within one moment of the clock: at most one showing.
    WriteBoth(S(std::string(250, 'x')));
    WriteBoth(S(std::string(250, 'y')));
    WriteBoth(S(std::string(250, 'z')));
    WriteBoth(S(std::string(250, 'w')));
    EXPECT_LE(renderer.presents, 1);
    // Output that goes on while time passes is shown every few tens of ms.
    int before = renderer.presents;
    for (int i = 0; i < 10; ++i) {
        clock.Advance(100);
        WriteBoth("q");
    }
    EXPECT_EQ(renderer.presents - before, 10);
    devices.renderer = nullptr;
}

// A change of the terminal's size (SIGWINCH) wakes a key wait through the
// resize descriptor and has the unchanged screen shown again at once.
TEST_F(OutputTest, AChangeOfTerminalSizeShowsTheUnchangedScreenAgain) {
    // A terminal renderer that has started watches the size.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    {
        platform::TerminalRenderer terminal(fds[1], true);
        terminal.Present(screen);
    }
    close(fds[0]);
    close(fds[1]);
    CountingRenderer renderer;
    devices.renderer = &renderer;
    PresentScreen();
    const int shown = renderer.presents;
    PresentScreen();
    EXPECT_EQ(renderer.presents, shown);  // nothing changed: not shown again

    const unsigned before = platform::ResizeCount();
    raise(SIGWINCH);
    EXPECT_EQ(platform::ResizeCount(), before + 1);
    pollfd p{platform::ResizeDescriptor(), POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, 0), 1);  // a key wait would wake
    PresentScreen();
    EXPECT_EQ(renderer.presents, shown + 1);
    devices.renderer = nullptr;
    char bytes[16];
    while (read(platform::ResizeDescriptor(), bytes, sizeof bytes) > 0) {
    }
}

// Records the first row of each picture it is told of.
struct RowOneObserver : platform::ScreenObserver {
    void Publish(const platform::TextScreen& shown) override {
        std::string row;
        for (int col = 0; col < 10; ++col) row += static_cast<char>(shown.At(0, col).ch);
        pictures.push_back(row);
    }
    std::vector<std::string> pictures;
};

TEST_F(OutputTest, TheObserverIsToldOfEachNewPictureTheLocalViewGets) {
    CountingRenderer renderer;
    RowOneObserver observer;
    devices.renderer = &renderer;
    devices.watch = &observer;
    WriteLocal("first");
    PresentScreen();
    // An unchanged screen is not shown again, to the view or the observer.
    PresentScreen();
    WriteLocal(" more");
    PresentScreen();
    devices.watch = nullptr;
    devices.renderer = nullptr;
    EXPECT_EQ(renderer.presents, 2);
    EXPECT_EQ(observer.pictures, (std::vector<std::string>{"first     ", "first more"}));
}

// A second start in one process (a test, a benchmark, a fuzz run) begins as
// the first: the local view has shown nothing yet, the call is fresh.
TEST_F(OutputTest, ASecondStartForgetsTheLastPictureAndTheCall) {
    CountingRenderer renderer;
    devices.renderer = &renderer;
    WriteLocal("shown");
    PresentScreen();
    state.call.MinutesLeft = 3;
    state.screen.StatusPage = statuspage::kUser;
    StartDoorLayer();
    PresentScreen();
    devices.renderer = nullptr;
    EXPECT_EQ(renderer.presents, 2);
    EXPECT_EQ(state.call.MinutesLeft, 60);
    EXPECT_EQ(state.screen.StatusPage, statuspage::kNone);
}

}  // namespace
}  // namespace doorlayer
