// A long text going out on a real socket when the caller hangs up: the
// door layer ends the call from inside the write.
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "doorlayer/call/hotkeys.h"
#include "doorlayer/line/output.h"
#include "platform/line/socketline.h"
#include "tests/doorlayer/doorfixture.h"
#include "doorlayer/state.h"

namespace doorlayer {
namespace {

using testing::DoorLayerTest;
using testing::EndsProgramWith;

class LongWrite : public DoorLayerTest {};

TEST_F(LongWrite, ACallerWhoHangsUpMidWriteEndsTheCallWithinASecondWithTheDropFileWritten) {
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    platform::SocketLine socketLine(fds[0], HangupDescriptor());
    devices.line = &socketLine;
    state.files.Modem.SetComPort(1);
    state.files.ExitInfo.SetBaud(2400);
    StartPort(2400);
    ASSERT_FALSE(state.port.LocalMode);
    // The caller reads a little, then hangs up while the door still writes.
    std::thread caller([&] {
        char buffer[1000];
        size_t got = 0;
        while (got < 20000) {
            ssize_t n = read(fds[1], buffer, sizeof buffer);
            if (n <= 0) break;
            got += size_t(n);
        }
        close(fds[1]);
    });
    const common::ShortString text(std::string(250, '#'));
    const auto start = std::chrono::steady_clock::now();
    bool ended = EndsProgramWith(0, [&] {
        for (int i = 0; i < 1000000; ++i) {
            WriteBoth(text);
        }
    });
    caller.join();
    EXPECT_TRUE(ended);
    EXPECT_TRUE(socketLine.CarrierLost());
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 1.0);
    // The drop file went back with the call's values.
    EXPECT_EQ(WrittenExitInfo().Baud(), 2400);
    close(fds[0]);
}

}  // namespace
}  // namespace doorlayer
