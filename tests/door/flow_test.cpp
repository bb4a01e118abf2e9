// The door's own output as the caller's line receives it: the heading box in
// each graphics mode and the closing sequence of a remote call.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "door/flow.h"
#include "door/pages.h"
#include "doorlayer/line/output.h"
#include "tests/doorlayer/layerfixture.h"
#include "doorlayer/state.h"

namespace doortest {
namespace {

using namespace doorlayer;

class FlowTest : public LayerTest {
protected:
    void SetUp() override {
        LayerTest::SetUp();
        devices.line = &line;
        state.files.ExitInfo.SetBaud(9600);
        StartPort(9600);
        ASSERT_FALSE(state.port.LocalMode);
        line.ClearSent();
    }
    platform::FakeLine line;
};

const std::string kTop = "\xDA" + std::string(76, '\xC4') + "\xBF";
const std::string kBottomRule = std::string(76, '\xC4') + "\xD9";

TEST_F(FlowTest, HeadingBoxForAnAnsiCaller) {
    state.screen.AnsiGraphics = true;
    state.screen.AvatarGraphics = false;
    door::DrawHeadingBox();
    const std::string grey = "\x1b[0;37;40m", white = "\x1b[1;37;47m", dark = "\x1b[1;30;47m",
                      blue = "\x1b[0;34;47m";
    const std::string expected = "\x1b[2J" + grey + " " + white + kTop.substr(0, 77) + dark + "\xBF\n\r" + grey +
                                 " " + white + "\xB3" + std::string(29, ' ') + blue + "Trivolozenda  ..." + white +
                                 std::string(30, ' ') + dark + "\xB3\n\r" + grey + " " + white + "\xC0" + dark +
                                 kBottomRule + grey + "\n\r" + "\n\r";
    EXPECT_EQ(line.Sent(), expected);
}

TEST_F(FlowTest, HeadingBoxForAnAvatarCallerAndAPlainOne) {
    state.screen.AvatarGraphics = true;
    door::DrawHeadingBox();
    auto avt = [](uint8_t attr) { return std::string("\x16\x01") + char(attr); };
    // AVATAR callers get FF as the clear code.
    EXPECT_EQ(line.Sent().substr(0, 9), "\x0C" + avt(0x07) + " " + avt(0x7F) + "\xDA");

    line.ClearSent();
    state.screen.AvatarGraphics = false;
    state.screen.AnsiGraphics = false;
    door::DrawHeadingBox();
    EXPECT_EQ(line.Sent(), "\x0C " + kTop + "\n\r \xB3" + std::string(29, ' ') + "Trivolozenda  ..." +
                               std::string(30, ' ') + "\xB3\n\r \xC0" + kBottomRule + "\n\r\n\r");
}

TEST_F(FlowTest, HeadingBoxWithoutClearCodesStartsWithALineEnd) {
    SetUser([](common::UserRecord& u) { u.SetAttribute2(8); });
    state.screen.AnsiGraphics = false;
    door::DrawHeadingBox();
    EXPECT_EQ(line.Sent().substr(0, 4), "\n\r \xDA");
}

TEST_F(FlowTest, ClosingSequenceLeavesTheCallerInCyanAndHandsTheCallBack) {
    state.screen.AnsiGraphics = true;
    state.call.MinutesLeft = 33;
    clock.ClearLog();
    EXPECT_EQ(ExitCodeOf([] { door::ShowClosingBanner(); }), 0);

    const std::string sent = line.Sent();
    EXPECT_EQ(sent.substr(0, 14), "\x1b[0;37;40m\x1b[2J");
    EXPECT_NE(sent.find("\x1b[1;31;40m\xFE Trivolozenda ...  (v1.0)\n\r"), std::string::npos);
    EXPECT_NE(sent.find("\n\r\x1b[1;37;40m\xFE "), std::string::npos);
    EXPECT_NE(sent.find("\n\r\x1b[1;34;40m\xFE Made for the RA 2.0x BBS software\n\r"), std::string::npos);
    // Cyan on black are the very last bytes.
    const std::string cyan = "\x1b[0;36;40m";
    ASSERT_GE(sent.size(), cyan.size());
    EXPECT_EQ(sent.substr(sent.size() - cyan.size()), cyan);

    // The pause, then the drain and the stop of the driver.
    int pauseMs = 0;
    for (int w : clock.Waits()) pauseMs += w;
    EXPECT_GE(pauseMs, 3000);
    EXPECT_EQ(line.Calls().back(), "stop");
    EXPECT_EQ(ReadDropFile().TimeLeft(), 33);
}

// The banner is pushed out to the caller before the pause, as a driver
// sends while the door waits, not held back until the line is released.
TEST_F(FlowTest, ClosingBannerReachesTheCallerBeforeThePause) {
    state.screen.AnsiGraphics = false;
    bool drainedBeforePause = false, bannerSent = false, seen = false;
    clock.OnWait([&] {
        if (seen) return;
        seen = true;
        const auto& calls = line.Calls();
        drainedBeforePause = std::find(calls.begin(), calls.end(), "drain") != calls.end();
        bannerSent = line.Sent().find("\xFE Made for the RA 2.0x BBS software\n\r") != std::string::npos;
    });
    EXPECT_EQ(ExitCodeOf([] { door::ShowClosingBanner(); }), 0);
    clock.OnWait(nullptr);
    ASSERT_TRUE(seen);
    EXPECT_TRUE(bannerSent);
    EXPECT_TRUE(drainedBeforePause);
}

// The closing pause reads no keys: the sysop's keys typed in it wait, and
// nothing acts on them; the call ends as it always does, the caller's
// terminal left in cyan on black, the drop file as the call left it.
TEST_F(FlowTest, TheClosingPauseReadsNoKeys) {
    const std::string cyan = "\x1b[0;36;40m";
    for (uint8_t code : {uint8_t(0x13), uint8_t(0x23), uint8_t(0x26)}) {  // Alt-R, Alt-H, Alt-L
        SCOPED_TRACE(int(code));
        TearDown();
        SetUp();
        state.screen.AnsiGraphics = true;
        const int security = state.files.ExitInfo.Security();
        const size_t pending = keys.Pending();
        const auto& calls = line.Calls();
        const size_t callsBefore = calls.size();
        const auto count = [&](const char* call) { return std::count(calls.begin() + long(callsBefore), calls.end(), call); };
        line.ClearSent();
        bool pressed = false;
        clock.OnWait([&] {
            if (!pressed) keys.PushExtended(code);
            pressed = true;
        });
        EXPECT_EQ(ExitCodeOf([] { door::ShowClosingBanner(); }), 0);
        clock.OnWait(nullptr);
        ASSERT_TRUE(pressed);
        EXPECT_EQ(keys.Pending(), pending + 2) << "the key was read";
        const std::string sent = line.Sent();
        ASSERT_GE(sent.size(), cyan.size());
        EXPECT_EQ(sent.substr(sent.size() - cyan.size()), cyan) << testing::PrintToString(sent);
        EXPECT_EQ(sent.find("LOCKOUT"), std::string::npos);
        // The call is handed back at the end of the pause, not hung up.
        EXPECT_EQ(count("dtr 0"), 0);
        EXPECT_EQ(count("stop"), 1);
        EXPECT_EQ(state.files.ExitInfo.Security(), security);
        // The pause lasted its three seconds.
        uint64_t waited = 0;
        for (int w : clock.Waits()) waited += w < 0 ? 0 : unsigned(w);
        EXPECT_GE(waited, 3000u);
    }
}

TEST_F(FlowTest, BannerLinesFitTheStatusBar) {
    EXPECT_LE(door::ProgramBannerLine1().size(), 79u);
    EXPECT_LE(door::ProgramBannerLine2().size(), 79u);
    EXPECT_EQ(door::ProgramBannerLine1().view().substr(0, 17), "Trivolozenda v1.0");
    EXPECT_NE(door::ProgramBannerLine1().view().find("RA 2.0x"), std::string_view::npos);
}

}  // namespace
}  // namespace doortest
