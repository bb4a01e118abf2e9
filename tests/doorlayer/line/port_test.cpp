/*
 * Drives the serial port routines against a fake line and a fake clock, so that timing and driver
 * calls can be read back from logs instead of being measured. A test starts the port, either
 * directly with StartPort or through StartRemoteCall, then sends, receives or shuts down and
 * compares the calls, status counts, waits and delays that were recorded. The port code reaches
 * its line and clock through the global devices, so a test that puts in its own must point the
 * global back before its local object dies. Other tests cover the console messages and the hang-up
 * signals.
 */
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>

#include <span>
#include <string>
#include <vector>

#include "tests/doorlayer/doorfixture.h"
#include "doorlayer/line/port.h"
#include "platform/terminal/consoletext.h"
#include "doorlayer/state.h"

namespace doorlayer {
namespace {

using testing::DoorLayerTest;
using testing::EndsProgramWith;

class PortTest : public DoorLayerTest {};

// Speed 0 selects local mode. The pushed "x" shows that CharReady does not look at the line at all
// in this mode, since a byte is waiting there and the answer is still false.
TEST_F(PortTest, LocalCallMakesNoDriverCallAndLooksLikeAnIdleLine) {
    StartPort(0);
    EXPECT_TRUE(state.port.LocalMode);
    EXPECT_FALSE(Carrier());
    EXPECT_FALSE(CharReady());
    EXPECT_TRUE(OutputEmpty());
    line.Push("x");
    EXPECT_FALSE(CharReady());
    ShutdownPort();
    EXPECT_EQ(line.ServiceCalls(), 0u);
    EXPECT_TRUE(clock.Delays().empty());
}

TEST_F(PortTest, ALocalCallWithANamedLineSaysOnceOnStandardErrorWhyItIsNotUsed) {
    // The notice carries a raw escape sequence on purpose: the text must pass through
    // ConsoleSafeText before it is printed, or it could switch the user's terminal to reverse
    // video.
    devices.unusedLineNotice = "DOOR_LINE=telnet:3 is for a remote call, but \x1b[7m";
    ::testing::internal::CaptureStderr();
    StartPort(0);
    const std::string err = ::testing::internal::GetCapturedStderr();
    devices.unusedLineNotice.clear();
    EXPECT_TRUE(state.port.LocalMode);
    EXPECT_EQ(line.ServiceCalls(), 0u);
    EXPECT_EQ(err, platform::ConsoleEncode("\xFE DOOR_LINE: ") +
                       platform::ConsoleSafeText("DOOR_LINE=telnet:3 is for a remote call, but \x1b[7m") + "\n");
    EXPECT_EQ(err.find('\x1b'), std::string::npos);
    // A remote call uses the line and says nothing of it.
    devices.unusedLineNotice = "DOOR_LINE=telnet:3 is for a remote call";
    ::testing::internal::CaptureStderr();
    StartPort(2400);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    devices.unusedLineNotice.clear();
}

TEST_F(PortTest, SpeedsGiveTheirParameterBytesAndOthersGive1200) {
    struct Case {
        uint32_t speed;
        uint8_t parameter;
    } cases[] = {{300, 0x43},   {600, 0x63},   {1200, 0x83},  {2400, 0xA3},   {4800, 0xC3},
                 {9600, 0xE3},  {19200, 0x03}, {38400, 0x23}, {14400, 0x83},  {57600, 0x83},
                 {115200, 0x83}, {110, 0x83}};
    for (const Case& c : cases) {
        // A new line for each speed keeps the log down to the three calls of this one start. For
        // example 9600 must log "params E3", while 14400 is not in the table and logs "params 83",
        // the same as 1200.
        platform::FakeLine fresh;
        devices.line = &fresh;
        StartPort(c.speed);
        char expected[16];
        snprintf(expected, sizeof expected, "params %02X", c.parameter);
        std::vector<std::string> calls = {"start", "flow FB", expected};
        EXPECT_EQ(fresh.Calls(), calls) << c.speed;
        EXPECT_FALSE(state.port.LocalMode);
    }
    // The last fresh line died with the loop, so the global must leave it.
    devices.line = &line;
}

TEST_F(PortTest, PortNumberCountsFromZero) {
    state.files.Modem.SetComPort(1);
    StartPort(2400);
    EXPECT_EQ(state.port.PortNumber, 0);
    state.files.Modem.SetComPort(2);
    StartPort(2400);
    EXPECT_EQ(state.port.PortNumber, 1);
}

TEST_F(PortTest, MissingDriverIsReportedLocallyAndEndsWithExitCode) {
    // With no service offered the start call fails, and the log must end there: no flow control or
    // parameter call may follow "start".
    line.SetHighestService(0);
    ::testing::internal::CaptureStdout();
    bool ended = EndsProgramWith(0, [] { StartPort(9600); });
    std::string console = ::testing::internal::GetCapturedStdout();
    EXPECT_TRUE(ended);
    EXPECT_EQ(Row(1), "\xFE Fossil driver not found or not compatible");
    // The console keeps the line too, after the local screen has gone.
    EXPECT_EQ(console, platform::ConsoleEncode("\xFE Fossil driver not found or not compatible") + "\r\n");
    EXPECT_EQ(line.Sent(), "");
    std::vector<std::string> calls = {"start"};
    EXPECT_EQ(line.Calls(), calls);

    // Having no line at all ends the program in the same way as a missing driver.
    devices.line = nullptr;
    EXPECT_TRUE(EndsProgramWith(0, [] { StartPort(9600); }));
}

TEST_F(PortTest, ReceivePollGivesUpAfter55000StatusCallsWithoutAReceive) {
    StartRemoteCall();
    // Status calls made while the call was starting are subtracted, so only those of ReadChar
    // count.
    size_t before = line.StatusCalls();
    // A value other than 0 shows that a failed ReadChar really clears its argument.
    uint8_t c = 1;
    EXPECT_FALSE(ReadChar(c));
    EXPECT_EQ(c, 0);
    EXPECT_EQ(line.StatusCalls() - before, 55000u);
    for (const std::string& call : line.Calls()) EXPECT_NE(call, "receive");

    line.Push("k");
    EXPECT_TRUE(ReadChar(c));
    EXPECT_EQ(c, 'k');
}

// A fake line that offers a descriptor to sleep on.
struct PolledLine : platform::FakeLine {
    // The number is only a marker by which StuckDescriptorClock recognises this line's descriptor.
    int PollDescriptor() const override { return 99; }
};

TEST_F(PortTest, ReceivePollOnALineWithADescriptorSleepsInsteadOfAsking) {
    PolledLine polled;
    devices.line = &polled;
    StartRemoteCall();
    // Waits logged while the call started would spoil the exact comparison below.
    clock.ClearLog();
    uint8_t c = 1;
    EXPECT_FALSE(ReadChar(c));
    EXPECT_EQ(c, 0);
    // One sleep of the whole receive time, a handful of status calls.
    std::vector<int> waits = {55};
    EXPECT_EQ(clock.Waits(), waits);
    EXPECT_LT(polled.StatusCalls(), 10u);

    // The byte arrives during the sleep, so ReadChar has to ask the line again after waking.
    clock.OnWait([&] { polled.Push("r"); });
    EXPECT_TRUE(ReadChar(c));
    EXPECT_EQ(c, 'r');
    clock.OnWait(nullptr);
    devices.line = &line;
}

// A clock on which the line's descriptor stays readable, as when the line
// has bytes it has not taken in yet: each such wait returns after 1 ms.
struct StuckDescriptorClock : platform::FakeClock {
    int lineWaits = 0;
    bool WaitReadable(std::span<const int> fds, int timeoutMs) override {
        for (int fd : fds) {
            if (fd == 99) {
                // Passing no descriptors to the base class lets time move on by at most 1 ms, and
                // the true result then claims the line is readable although no byte has arrived.
                ++lineWaits;
                FakeClock::WaitReadable({}, timeoutMs < 1 ? timeoutMs : 1);
                return true;
            }
        }
        return FakeClock::WaitReadable(fds, timeoutMs);
    }
};

TEST_F(PortTest, ReceivePollDoesNotSpinOnADescriptorThatStaysReadable) {
    StuckDescriptorClock stuck;
    devices.clock = &stuck;
    PolledLine polled;
    devices.line = &polled;
    StartRemoteCall();
    uint8_t c = 1;
    uint64_t start = stuck.Milliseconds();
    EXPECT_FALSE(ReadChar(c));
    // One false wake-up is enough for ReadChar to stop waiting on the descriptor. Going on would
    // cost about 55 waits of 1 ms each.
    EXPECT_LE(stuck.lineWaits, 1);
    // The rest of the receive time is slept in a few slices, not asked away.
    EXPECT_LE(stuck.Waits().size(), 12u);
    EXPECT_GE(stuck.Milliseconds() - start, 55u);

    // A byte the line takes in meanwhile is still received.
    stuck.lineWaits = 0;
    int slices = 0;
    // The byte appears on the third wait, when ReadChar is already sleeping in slices, so it must
    // look at the line between them.
    stuck.OnWait([&] {
        if (++slices == 3) polled.Push("s");
    });
    EXPECT_TRUE(ReadChar(c));
    EXPECT_EQ(c, 's');
    stuck.OnWait(nullptr);
    devices.clock = &clock;
    devices.line = &line;
}

TEST_F(PortTest, ShutdownDrainsWaitsAndStops) {
    StartRemoteCall();
    // While the output is busy, shutdown asks again after 5 ms each time. A single delay of 200 ms
    // follows once it is empty.
    line.SetBusyStatusCalls(3);
    ShutdownPort();
    EXPECT_EQ(line.Calls().back(), "stop");
    ASSERT_FALSE(clock.Delays().empty());
    EXPECT_EQ(clock.Delays().back(), 200u);
    for (size_t i = 0; i + 1 < clock.Delays().size(); ++i) EXPECT_EQ(clock.Delays()[i], 5u);
}

TEST_F(PortTest, ShutdownAfterCarrierLossDoesNotWaitForTheOutput) {
    StartRemoteCall();
    // The output stays busy practically for ever, so any wait for it would show up as extra delays
    // before the 200.
    line.SetBusyStatusCalls(1000000);
    line.SetCarrier(false);
    ShutdownPort();
    std::vector<unsigned> delays = {200};
    EXPECT_EQ(clock.Delays(), delays);
    EXPECT_EQ(line.Calls().back(), "stop");
}

TEST_F(PortTest, HangupSignalDropsTheCarrierAndWakesTheWaits) {
    StartRemoteCall();
    EXPECT_TRUE(Carrier());
    InstallHangupSignals();
    ASSERT_GE(HangupDescriptor(), 0);
    // raise returns only after the handler has run, so the flag can be checked at once.
    raise(SIGHUP);
    EXPECT_TRUE(HangupSignalled());
    EXPECT_FALSE(Carrier());
    pollfd p{HangupDescriptor(), POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, 0), 1);
    // Clearing the flag must also empty the descriptor, or later polls would keep waking for an
    // old signal.
    SetHangupSignalled(false);
    EXPECT_EQ(poll(&p, 1, 0), 0);
    raise(SIGTERM);
    EXPECT_TRUE(HangupSignalled());
    // The handlers belong to the whole process, so the default action is put back for the tests
    // that follow.
    signal(SIGHUP, SIG_DFL);
    signal(SIGTERM, SIG_DFL);
}

}  // namespace
}  // namespace doorlayer
