// The lines on real descriptors in this process: a socketpair stands for
// the caller's connection, a pseudo-terminal pair for a serial device.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/exit.h"
#include "platform/line/descriptorline.h"
#include "platform/line/linefactory.h"
#include "platform/line/socketline.h"
#include "platform/line/ttyline.h"
#include "tests/support/fakeclock.h"
#include "tests/support/loopback.h"
#include "tests/support/pty.h"
#include "tests/support/telnetwire.h"

namespace platform {
namespace {

using namespace std::string_literals;

struct SocketPair {
    int door = -1, caller = -1;
    SocketPair() {
        int fds[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        door = fds[0];
        caller = fds[1];
    }
    ~SocketPair() {
        if (door >= 0) close(door);
        if (caller >= 0) close(caller);
    }
    void CloseCaller() {
        close(caller);
        caller = -1;
    }
    void Write(const std::string& bytes) const { ASSERT_EQ(write(caller, bytes.data(), bytes.size()), ssize_t(bytes.size())); }
    // What the door has sent so far.
    std::string Read() const {
        std::string got;
        char buffer[65536];
        for (;;) {
            pollfd p{caller, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0) break;
            ssize_t n = read(caller, buffer, sizeof buffer);
            if (n <= 0) break;
            got.append(buffer, static_cast<size_t>(n));
        }
        return got;
    }
};

// Every key the line has for the door now.
std::string Keys(Line& line) {
    std::string keys;
    while (line.Status() & Line::kDataWaiting) keys += char(line.Receive());
    return keys;
}

TEST(TelnetLine, ProtocolSplitAtEveryByteNeverBecomesKeys) {
    const std::string IAC = "\xff";
    // Negotiation, subnegotiation (window size with a doubled 255 in it,
    // terminal type), commands, a doubled 255 as data, CR NUL and CR LF.
    const std::string stream = "a" + IAC + "\xfd\x01" + IAC + "\xfb\x1f" + IAC + "\xfa\x1f\x00\xff\xff\x00\x19" + IAC +
                               "\xf0" + "b" + IAC + "\xfa\x18\x00xterm" + IAC + "\xf0" + IAC + "\xf1" + IAC + "\xf6" +
                               "c\r" + std::string(1, '\0') + "d\r\ne" + IAC + IAC + "f\r";
    const std::string expected = "abc\rd\re\xff" "f\r";
    for (size_t split = 0; split <= stream.size(); ++split) {
        SocketPair pair;
        TelnetLine line(pair.door, -1);
        // The terminal refuses to say its type and size: the line starts at once.
        pair.Write("\xff\xfc\x18\xff\xfc\x1f"s);
        ASSERT_NE(line.Start(), 0);
        std::string keys;
        // The first part, then the rest one byte at a time.
        pair.Write(stream.substr(0, split));
        keys += Keys(line);
        for (size_t i = split; i < stream.size(); ++i) {
            pair.Write(stream.substr(i, 1));
            keys += Keys(line);
        }
        EXPECT_EQ(keys, expected) << "split at " << split;
    }
}

TEST(TelnetLine, OffersTheOptionsOnceAndAnswersWithoutLooping) {
    SocketPair pair;
    TelnetLine line(pair.door, -1);
    ASSERT_NE(line.Start(), 0);
    line.Drain();
    EXPECT_EQ(pair.Read(), "\xff\xfb\x01\xff\xfb\x03\xff\xfb\x00\xff\xfd\x00\xff\xfd\x18\xff\xfd\x1f"s);
    // The caller agrees to what was offered: nothing more is said.
    pair.Write("\xff\xfd\x01\xff\xfd\x03\xff\xfd\x00\xff\xfb\x00\xff\xfc\x18\xff\xfc\x1f"s);
    Keys(line);
    line.Drain();
    EXPECT_EQ(pair.Read(), "");
    // An option the door does not do is refused once; asked again while
    // refused, it is not answered again.
    pair.Write("\xff\xfb\x20");
    Keys(line);
    line.Drain();
    EXPECT_EQ(pair.Read(), "\xff\xfe\x20");
    pair.Write("\xff\xfc\x20");
    Keys(line);
    line.Drain();
    EXPECT_EQ(pair.Read(), "");
}

TEST(TelnetLine, DoublesTheByte255AndSendsEverythingElseAsItIs) {
    SocketPair pair;
    TelnetLine line(pair.door, -1);
    ASSERT_NE(line.Start(), 0);
    line.Drain();
    pair.Read();
    for (uint8_t b : {uint8_t(0xFF), uint8_t('\r'), uint8_t(0), uint8_t(0xFE), uint8_t(0xFF)}) line.Send(b);
    line.Drain();
    EXPECT_EQ(pair.Read(), std::string("\xff\xff\r\0\xfe\xff\xff", 7));
}

TEST(Lines, ARunOfBytesGoesOutAsTheBytesOneByOneWould) {
    std::string text;
    for (int i = 0; i < 20000; ++i) text += char(i * 7);
    const auto* data = reinterpret_cast<const uint8_t*>(text.data());
    for (bool telnet : {false, true}) {
        SocketPair pair;
        std::unique_ptr<SocketLine> line = telnet ? std::make_unique<TelnetLine>(pair.door, -1)
                                                  : std::make_unique<SocketLine>(pair.door, -1);
        ASSERT_NE(line->Start(), 0);
        line->Drain();
        pair.Read();
        std::string got;
        std::thread reader([&] { got = pair.Read(); });
        for (size_t at = 0; at < text.size();) {
            uint16_t status = 0;
            size_t sent = line->SendRun(data + at, std::min<size_t>(255, text.size() - at), status);
            ASSERT_GE(sent, 1u);
            ASSERT_TRUE(status & Line::kCarrierDetect);
            at += sent;
        }
        line->Drain();
        reader.join();
        std::string expected;
        for (char c : text) {
            expected += c;
            if (telnet && c == '\xff') expected += c;
        }
        EXPECT_EQ(got, expected) << (telnet ? "telnet" : "socket");
    }
    // A caller who has gone: the run stops at the byte after which the
    // carrier is found gone.
    SocketPair pair;
    SocketLine line(pair.door, -1);
    ASSERT_NE(line.Start(), 0);
    pair.CloseCaller();
    size_t total = 0;
    uint16_t status = Line::kCarrierDetect;
    while ((status & Line::kCarrierDetect) && total < 10 * text.size()) total += line.SendRun(data, 255, status);
    EXPECT_FALSE(status & Line::kCarrierDetect);
}

TEST(SocketLine, RawBytesBothWaysAndTheFlagsOfTheSharedDescriptorStay) {
    SocketPair pair;
    const int flags = fcntl(pair.door, F_GETFL);
    SocketLine line(pair.door, -1);
    ASSERT_NE(line.Start(), 0);
    for (int b = 0; b < 256; ++b) line.Send(uint8_t(b));
    line.Drain();
    std::string all;
    for (int b = 0; b < 256; ++b) all += char(b);
    EXPECT_EQ(pair.Read(), all);
    pair.Write(std::string("\xff\r\0x", 4));
    EXPECT_EQ(Keys(line), std::string("\xff\r\0x", 4));
    EXPECT_EQ(fcntl(pair.door, F_GETFL), flags);
    EXPECT_EQ(fcntl(pair.door, F_GETFL) & O_NONBLOCK, 0);
    EXPECT_NE(fcntl(pair.door, F_GETFD) & FD_CLOEXEC, 0);
}

TEST(SocketLine, ACallerWhoHasGoneIsALostCarrierAndNoSignal) {
    // With SIGPIPE's default action a write without MSG_NOSIGNAL would end
    // this test program.
    struct sigaction previous {};
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigaction(SIGPIPE, &fallback, &previous);
    SocketPair pair;
    SocketLine line(pair.door, -1);
    ASSERT_NE(line.Start(), 0);
    EXPECT_TRUE(line.Status() & Line::kCarrierDetect);
    pair.CloseCaller();
    for (int i = 0; i < 10000; ++i) line.Send('x');
    line.Drain();
    EXPECT_FALSE(line.Status() & Line::kCarrierDetect);
    sigaction(SIGPIPE, &previous, nullptr);
}

TEST(SocketLine, TheFirstQuestionAfterASendAnswersFromMemoryAndAnyOtherLooks) {
    struct sigaction previous {};
    struct sigaction fallback {};
    fallback.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &fallback, &previous);
    for (const char* after : {"status", "status now", "drain", "purge"}) {
        SCOPED_TRACE(after);
        SocketPair pair;
        SocketLine line(pair.door, -1);
        ASSERT_NE(line.Start(), 0);
        line.Send('x');
        pair.CloseCaller();
        const std::string what = after;
        if (what == "status") {
            // The send's answer: the caller was there.
            EXPECT_TRUE(line.Status() & Line::kCarrierDetect);
            EXPECT_FALSE(line.Status() & Line::kCarrierDetect);
        } else if (what == "status now") {
            EXPECT_FALSE(line.StatusNow() & Line::kCarrierDetect);
        } else {
            if (what == "drain") line.Drain();
            if (what == "purge") line.PurgeOutput();
            EXPECT_FALSE(line.Status() & Line::kCarrierDetect);
        }
    }
    sigaction(SIGPIPE, &previous, nullptr);
}

TEST(SocketLine, APeerThatClosesIsSeenWhileTheDoorWaitsAndDtrLowShutsTheSocketDown) {
    {
        SocketPair pair;
        SocketLine line(pair.door, -1);
        ASSERT_NE(line.Start(), 0);
        pair.Write("k");
        pair.CloseCaller();
        // A status asked while not sending looks at the socket at once.
        uint16_t status = line.Status();
        EXPECT_FALSE(status & Line::kCarrierDetect);
    }
    {
        SocketPair pair;
        SocketLine line(pair.door, -1);
        ASSERT_NE(line.Start(), 0);
        line.SetDtr(false);
        EXPECT_FALSE(line.Status() & Line::kCarrierDetect);
        char c;
        EXPECT_EQ(read(pair.caller, &c, 1), 0);  // the caller sees the hang-up
        EXPECT_NE(fcntl(pair.door, F_GETFD), -1);  // and the descriptor stays the BBS's
    }
}

TEST(SocketLine, OutputGoesInBlocksNotASystemCallPerByte) {
    SocketPair pair;
    SocketLine line(pair.door, -1);
    ASSERT_NE(line.Start(), 0);
    std::thread reader([&] {
        char buffer[65536];
        while (read(pair.caller, buffer, sizeof buffer) > 0) {
        }
    });
    const size_t total = 256 * 1024;
    for (size_t i = 0; i < total; ++i) {
        // The send's answer is the carrier test after each byte.
        ASSERT_TRUE(line.Send(uint8_t(i)) & Line::kCarrierDetect);
    }
    line.Drain();
    const LineCounters c = line.Counters();
    EXPECT_LE(c.writes, total / 1024) << "writes";
    // The carrier test after each byte looks at the socket only now and then.
    EXPECT_LT(c.reads + c.polls, total / 256);
    shutdown(pair.door, SHUT_RDWR);
    reader.join();
}

// The door's end of a connection whose caller does not read: the socket
// holds little, so the line's own buffer backs up.
void Narrow(const SocketPair& pair) {
    int small = 4096;
    setsockopt(pair.door, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    setsockopt(pair.caller, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
}

// Fills the line until a wait for room finds none: its own buffer holds
// output the socket does not take. Answers the bytes sent.
size_t BackUp(SocketLine& line, FakeClock& clock) {
    size_t sent = 0;
    const size_t waits = clock.Polls().size();
    while (sent < 1000000) {
        for (int i = 0; i < 1000; ++i, ++sent) line.Send('x');
        line.Status();  // the answer to the send; the next one looks
        if (!(line.Status() & Line::kOutputEmpty)) {
            // The socket takes no more: a wait for room finds none.
            EXPECT_TRUE(line.DrainUntil({}, 1));
            EXPECT_NE(clock.Polls().size(), waits);
            return sent;
        }
    }
    ADD_FAILURE() << "the socket took everything";
    return sent;
}

TEST(SocketLine, AWaitForRoomEndsWhenTheDoorIsToldToStop) {
    SocketPair pair;
    int wake[2];
    ASSERT_EQ(pipe(wake), 0);
    SocketLine line(pair.door, wake[0]);
    FakeClock clock;
    line.UseClock(clock);
    ASSERT_NE(line.Start(), 0);
    Narrow(pair);
    ASSERT_EQ(write(wake[1], "x", 1), 1);
    // Nobody reads: the buffer fills, and Send would wait for room; told to
    // stop, it waits no more.
    for (int i = 0; i < 200000; ++i) line.Send('x');
    EXPECT_TRUE(clock.Polls().empty()) << "a wait for room went on after the door was told to stop";
    EXPECT_FALSE(line.DrainUntil({}, 1000));
    line.Drain();
    EXPECT_TRUE(clock.Polls().empty());
    close(wake[0]);
    close(wake[1]);
}

TEST(SocketLine, ACallerWhoStopsReadingForTheStallLimitIsALostCarrier) {
    // The limit of a socket, on the door's clock, for a send and for the
    // key waits' drains that follow one another.
    for (bool drains : {false, true}) {
        SCOPED_TRACE(drains ? "drains" : "send");
        SocketPair pair;
        SocketLine line(pair.door, -1);
        FakeClock clock;
        line.UseClock(clock);
        ASSERT_NE(line.Start(), 0);
        Narrow(pair);
        const uint64_t start = clock.Milliseconds();
        if (drains) {
            BackUp(line, clock);
            int calls = 0;
            while (!line.CarrierLost() && calls < 1000) {
                EXPECT_TRUE(line.DrainUntil({}, 1000));
                ++calls;
            }
        } else {
            int sent = 0;
            while ((line.Send('x') & Line::kCarrierDetect) && sent < 10000000) ++sent;
        }
        EXPECT_TRUE(line.CarrierLost());
        const uint64_t took = clock.Milliseconds() - start;
        EXPECT_GE(took, SocketLine::kStallLimitMs);
        EXPECT_LE(took, SocketLine::kStallLimitMs + 1000);
    }
}

TEST(SocketLine, WhatIsBufferedAtTheEndGoesOutWaitingNoLongerThanTheReleaseLimit) {
    {
        // A caller who reads gets everything, at every exit.
        SocketPair pair;
        SocketLine line(pair.door, -1);
        FakeClock clock;
        line.UseClock(clock);
        ASSERT_NE(line.Start(), 0);
        for (char c : std::string("goodbye")) line.Send(uint8_t(c));
        RunExitRestorers();
        EXPECT_EQ(pair.Read(), "goodbye");
    }
    // A caller who does not read holds the end up for the release limit only,
    // whatever waits for room came before.
    SocketPair pair;
    SocketLine line(pair.door, -1);
    FakeClock clock;
    line.UseClock(clock);
    ASSERT_NE(line.Start(), 0);
    Narrow(pair);
    BackUp(line, clock);
    for (int i = 0; i < 100; ++i) line.DrainUntil({}, 1000);
    ASSERT_FALSE(line.CarrierLost());
    const uint64_t start = clock.Milliseconds();
    line.Release();
    const uint64_t took = clock.Milliseconds() - start;
    EXPECT_TRUE(line.CarrierLost());
    EXPECT_GE(took, DescriptorLine::kReleaseLimitMs);
    EXPECT_LE(took, DescriptorLine::kReleaseLimitMs + 250);
}

TEST(SocketLine, ACallerWhoGoesWhileOutputIsBackedUpIsSeenAtOnce) {
    // A half-close, a close, a reset: the wait for room reads the caller's
    // end, for a send and for a drain.
    enum class How { HalfClose, Close };
    for (How how : {How::HalfClose, How::Close}) {
        for (bool drain : {false, true}) {
            SCOPED_TRACE(std::string(how == How::HalfClose ? "half-close" : "close") + (drain ? ", drain" : ", send"));
            SocketPair pair;
            SocketLine line(pair.door, -1);
            FakeClock clock;
            line.UseClock(clock);
            ASSERT_NE(line.Start(), 0);
            Narrow(pair);
            BackUp(line, clock);
            ASSERT_FALSE(line.CarrierLost());
            if (how == How::HalfClose)
                shutdown(pair.caller, SHUT_WR);
            else
                pair.CloseCaller();
            const uint64_t start = clock.Milliseconds();
            if (drain) {
                line.DrainUntil({}, 60000);
            } else {
                for (int i = 0; i < 100000 && !line.CarrierLost(); ++i) line.Send('x');
            }
            EXPECT_TRUE(line.CarrierLost());
            EXPECT_LT(clock.Milliseconds() - start, 1000u);
        }
    }
}

TEST(SocketLine, ADrainComesBackForTheCallersKeysAndTheDoorsOwnDescriptors) {
    SocketPair pair;
    SocketLine line(pair.door, -1);
    FakeClock clock;
    line.UseClock(clock);
    ASSERT_NE(line.Start(), 0);
    EXPECT_FALSE(line.DrainUntil({}, 1000)) << "nothing to push: no wait";
    EXPECT_TRUE(clock.Polls().empty());
    Narrow(pair);
    const size_t sent = BackUp(line, clock);
    // A key from the caller while the output is backed up.
    pair.Write("S");
    uint64_t start = clock.Milliseconds();
    EXPECT_TRUE(line.DrainUntil({}, 60000));
    EXPECT_LT(clock.Milliseconds() - start, 1000u);
    EXPECT_EQ(Keys(line), "S");
    // A local keyboard's descriptor.
    int keyboard[2];
    ASSERT_EQ(pipe(keyboard), 0);
    ASSERT_EQ(write(keyboard[1], "k", 1), 1);
    start = clock.Milliseconds();
    const int wake[] = {keyboard[0]};
    EXPECT_TRUE(line.DrainUntil(wake, 60000));
    EXPECT_LT(clock.Milliseconds() - start, 1000u);
    // Nothing comes: the time given, then back.
    char k;
    ASSERT_EQ(read(keyboard[0], &k, 1), 1);
    start = clock.Milliseconds();
    EXPECT_TRUE(line.DrainUntil(wake, 3000));
    EXPECT_EQ(clock.Milliseconds() - start, 3000u);
    EXPECT_FALSE(line.CarrierLost());
    // The caller reads: everything goes, and the next drain has nothing to do.
    std::string got = pair.Read();
    while (line.DrainUntil({}, 100)) got += pair.Read();
    got += pair.Read();
    EXPECT_EQ(got.size(), sent);
    EXPECT_FALSE(line.DrainUntil(wake, 1000));
    close(keyboard[0]);
    close(keyboard[1]);
}

TEST(SocketLine, TheStallLimitCountsOnlyWaitsThatFoundNoRoom) {
    // A wait that a key ended, then a long time in which the caller read
    // everything: the next wait finds room, and the call goes on.
    SocketPair pair;
    SocketLine line(pair.door, -1);
    FakeClock clock;
    line.UseClock(clock);
    ASSERT_NE(line.Start(), 0);
    Narrow(pair);
    BackUp(line, clock);
    pair.Write("k");
    EXPECT_TRUE(line.DrainUntil({}, 60000));
    EXPECT_EQ(Keys(line), "k");
    clock.Advance(SocketLine::kStallLimitMs + 1000);
    std::string got = pair.Read();
    while (line.DrainUntil({}, 100)) got += pair.Read();
    EXPECT_FALSE(line.CarrierLost());
    EXPECT_TRUE(line.Status() & Line::kOutputEmpty);
}

TEST(SocketLine, AKeyWaitingKeepsTheOutputBackUntilItIsSeen) {
    // The key may be S, which throws the output away: a look at the line
    // while a key waits sends nothing; once it is taken, the output goes.
    for (bool purge : {false, true}) {
        SocketPair pair;
        SocketLine line(pair.door, -1);
        ASSERT_NE(line.Start(), 0);
        for (char c : std::string("text")) line.Send(uint8_t(c));
        pair.Write("s");
        line.Status();
        EXPECT_TRUE(line.Status() & Line::kDataWaiting);
        EXPECT_FALSE(line.Status() & Line::kOutputEmpty);
        EXPECT_EQ(pair.Read(), "");
        EXPECT_EQ(line.Receive(), 's');
        if (purge) line.PurgeOutput();
        EXPECT_TRUE(line.Status() & Line::kOutputEmpty);
        EXPECT_EQ(pair.Read(), purge ? "" : "text");
    }
}

TEST(SocketLine, ASendToAPeerThatNoLongerReadsIsALostCarrierAndNoSignal) {
    // The caller shuts its reading side: nothing shows on the door's reads,
    // so the send itself finds the caller gone.
    struct sigaction previous {};
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigaction(SIGPIPE, &fallback, &previous);
    SocketPair pair;
    SocketLine line(pair.door, -1);
    ASSERT_NE(line.Start(), 0);
    shutdown(pair.caller, SHUT_RD);
    EXPECT_TRUE(line.Status() & Line::kCarrierDetect);
    for (char c : std::string("hello")) line.Send(uint8_t(c));
    line.Drain();
    EXPECT_GE(line.Counters().writes, 1u);
    EXPECT_TRUE(line.CarrierLost());
    EXPECT_FALSE(line.Status() & Line::kCarrierDetect);
    sigaction(SIGPIPE, &previous, nullptr);
}

TEST(TelnetLine, ALone255AtTheEndOfASendBudgetIsStillDoubled) {
    // The line takes 4 KB at a time without a look: a 255 on either side of
    // that edge, sent byte by byte or in runs.
    for (size_t at = 4090; at <= 4100; ++at) {
        for (size_t run : {size_t(1), size_t(255), size_t(5000)}) {
            SCOPED_TRACE("255 at " + std::to_string(at) + ", runs of " + std::to_string(run));
            SocketPair pair;
            TelnetLine line(pair.door, -1);
            ASSERT_NE(line.Start(), 0);
            line.Drain();
            pair.Read();
            std::string text(4200, 'a');
            text[at] = '\xff';
            const auto* data = reinterpret_cast<const uint8_t*>(text.data());
            for (size_t i = 0; i < text.size();) {
                uint16_t status = 0;
                i += run == 1 ? (line.Send(data[i]), 1) : line.SendRun(data + i, std::min(run, text.size() - i), status);
            }
            line.Drain();
            std::string expected = text;
            expected.insert(at, 1, '\xff');
            EXPECT_EQ(pair.Read(), expected);
        }
    }
}

// A caller's connection over TCP, whose writes the kernel cuts at any byte.
struct TcpPair : SocketPair {
    TcpPair() {
        close(door);
        close(caller);
        EXPECT_TRUE(testsupport::LoopbackPair(door, caller, true));
    }
};

// Fills the door's end of the connection with 'x' until it takes no more,
// bypassing the line; answers how many bytes it took.
size_t FillSocket(const SocketPair& pair) {
    size_t filled = 0;
    const std::string piece(65536, 'x');
    for (int full = 0; full < 3;) {
        const ssize_t n = send(pair.door, piece.data(), piece.size(), MSG_DONTWAIT);
        if (n > 0) {
            filled += size_t(n);
            full = 0;
        } else {
            ++full;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    return filled;
}

TEST(TelnetLine, A255AloneOrDoubledIsAlwaysEncoded) {
    // A 255 as a run of its own, two in a row, and at either end of a run,
    // sent as runs and byte by byte.
    const std::vector<std::string> texts = {"\xff", "\xff\xff", "a\xff", "\xff" "b", "\xff\xff\xff", "a\xff\xff" "b"};
    for (const std::string& text : texts) {
        for (bool runs : {true, false}) {
            SCOPED_TRACE(testing::PrintToString(text) + (runs ? " as a run" : " byte by byte"));
            SocketPair pair;
            TelnetLine line(pair.door, -1);
            ASSERT_NE(line.Start(), 0);
            line.Drain();
            pair.Read();
            const auto* data = reinterpret_cast<const uint8_t*>(text.data());
            uint16_t status = 0;
            if (runs)
                EXPECT_EQ(line.SendRun(data, text.size(), status), text.size());
            else
                for (uint8_t b : text) line.Send(b);
            line.Drain();
            std::string expected;
            for (char c : text) expected += c == '\xff' ? "\xff\xff" : std::string(1, c);
            EXPECT_EQ(pair.Read(), expected);
        }
    }
}

TEST(TelnetLine, ACallerWhoFloodsOptionRequestsAndReadsNothingGetsTheTextWholeAndNothingOverruns) {
    // IAC DO n for every option from 4 up, 200 times over, from a caller
    // whose socket takes little and who reads nothing: the refusals back up
    // in the line while the door writes text with 255s and asks the line
    // between. The caller reads only at the end, everything.
    SocketPair pair;
    Narrow(pair);
    TelnetLine line(pair.door, -1);
    FakeClock clock;
    line.UseClock(clock);
    bool reading = false;
    std::string wire;
    clock.OnWait([&] {
        if (reading) wire += pair.Read();
    });
    pair.Write("\xff\xfc\x18\xff\xfc\x1f"s);
    ASSERT_NE(line.Start(), 0);
    wire.clear();
    line.Drain();
    pair.Read();
    // The connection is full; the door has written a little more, which
    // waits in the line, and the line has room for more.
    const size_t filled = FillSocket(pair);
    std::string sent = "Hello!";
    uint16_t status = 0;
    ASSERT_EQ(line.SendRun(reinterpret_cast<const uint8_t*>(sent.data()), sent.size(), status), sent.size());
    std::string flood;
    for (int round = 0; round < 200; ++round)
        for (int option = 4; option <= 255; ++option) flood += "\xff\xfd"s + char(option);
    ASSERT_GT(send(pair.caller, flood.data(), flood.size(), MSG_DONTWAIT), 0);
    std::string text;
    for (int i = 0; i < 3000; ++i) text += char('a' + i % 26) + std::string(i % 7 == 6 ? "\xff" : "");
    const auto* data = reinterpret_cast<const uint8_t*>(text.data());
    for (size_t at = 0; at < text.size() && !line.CarrierLost();) {
        line.Status();
        line.Status();
        const size_t n = line.SendRun(data + at, std::min<size_t>(97, text.size() - at), status);
        sent.append(text, at, n);
        at += n;
        // Once the buffer is full, the caller reads again.
        if (!clock.Polls().empty()) reading = true;
    }
    reading = true;
    line.Drain();
    ASSERT_FALSE(line.CarrierLost());
    shutdown(pair.door, SHUT_WR);
    wire += pair.Read();
    ASSERT_GE(wire.size(), filled);
    EXPECT_EQ(wire.substr(0, filled), std::string(filled, 'x'));
    const testsupport::TelnetWire decoded = testsupport::DecodeTelnetWire(std::string_view(wire).substr(filled));
    EXPECT_EQ(decoded.data, sent);
    EXPECT_FALSE(decoded.endsInsideCommand);
    // The refusals: as many as the reply queue held, none cut in two.
    EXPECT_GT(decoded.negotiations, 1000u);
}

TEST(TelnetLine, APurgeThrowsAwayTheTextButKeepsTheRepliesAndNeverCutsAnEncodedByte) {
    // The caller asks for two options while the text backs up, then the
    // door throws the text away (S): both refusals still arrive, and every
    // 255 of the text that went out arrives whole. The socket takes what it
    // has room for; a text after 0 to 3 other bytes cuts it at each place
    // of an encoded byte.
    for (size_t before = 0; before < 4; ++before) {
        SCOPED_TRACE(std::to_string(before) + " bytes before the 255s");
        TcpPair pair;
        TelnetLine line(pair.door, -1);
        pair.Write("\xff\xfc\x18\xff\xfc\x1f"s);
        ASSERT_NE(line.Start(), 0);
        line.Drain();
        pair.Read();
        Narrow(pair);
        // The socket is full, then the caller takes a little of it.
        const size_t filled = FillSocket(pair);
        char taken[1000];
        for (size_t got = 0; got < sizeof taken;) {
            const ssize_t n = read(pair.caller, taken, sizeof taken - got);
            ASSERT_GT(n, 0);
            got += size_t(n);
        }
        const std::string text = std::string(before, 'a') + std::string(4000, '\xff');
        uint16_t status = 0;
        ASSERT_EQ(line.SendRun(reinterpret_cast<const uint8_t*>(text.data()), text.size(), status), text.size());
        line.Status();
        line.Status();  // this one writes what the socket takes
        pair.Write("\xff\xfd\x2a\xff\xfd\x2b"s);
        line.Status();
        line.PurgeOutput();
        std::string wire;
        std::thread caller([&] {
            char buffer[65536];
            ssize_t n;
            while ((n = read(pair.caller, buffer, sizeof buffer)) > 0) wire.append(buffer, size_t(n));
        });
        line.Drain();
        shutdown(pair.door, SHUT_WR);
        caller.join();
        const testsupport::TelnetWire decoded = testsupport::DecodeTelnetWire(wire);
        EXPECT_EQ(decoded.negotiations, 2u);
        EXPECT_FALSE(decoded.endsInsideCommand);
        // The filling, then a part of the text from its start, cut short.
        const size_t ahead = filled - sizeof taken;
        ASSERT_GE(decoded.data.size(), ahead);
        EXPECT_EQ(decoded.data.substr(0, ahead), std::string(ahead, 'x'));
        const std::string out = decoded.data.substr(ahead);
        EXPECT_LT(out.size(), text.size());
        EXPECT_EQ(out, text.substr(0, out.size()));
    }
}

TEST(Lines, DescriptorsThatAreNotOpenOrNotSocketsAreNoDriver) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    EXPECT_EQ(SocketLine(fds[0], -1).Start(), 0);
    EXPECT_EQ(TelnetLine(fds[0], -1).Start(), 0);
    close(fds[0]);
    close(fds[1]);
    EXPECT_EQ(TelnetLine(fds[0], -1).Start(), 0);
    EXPECT_EQ(TtyLine(fds[0], -1).Start(), 0);
    // A stream socket with no peer is a caller who has gone: the driver is
    // there, without a carrier, and sends nothing.
    int unconnected = socket(AF_UNIX, SOCK_STREAM, 0);
    for (bool telnet : {false, true}) {
        std::unique_ptr<SocketLine> line = telnet ? std::make_unique<TelnetLine>(unconnected, -1)
                                                  : std::make_unique<SocketLine>(unconnected, -1);
        EXPECT_NE(line->Start(), 0);
        EXPECT_TRUE(line->CallerGone());
        EXPECT_EQ(line->Status() & Line::kCarrierDetect, 0);
        EXPECT_EQ(line->Send('x') & Line::kCarrierDetect, 0);
        EXPECT_TRUE(line->Status() & Line::kOutputEmpty);
    }
    close(unconnected);
}

TEST(LineSpec, SettingsParseAndTheDefaultIsTheConfiguredSerialPort) {
    auto noDoor32 = [] { return std::optional<std::string>(); };
    struct Case {
        const char* value;
        LineSpec::Kind kind;
        int fd;
        const char* device;
    } cases[] = {
        {"telnet:5", LineSpec::Kind::Telnet, 5, ""},   {"socket:12", LineSpec::Kind::Socket, 12, ""},
        {"tty:/dev/ttyUSB0", LineSpec::Kind::Tty, -1, "/dev/ttyUSB0"}, {"stdio", LineSpec::Kind::Stdio, -1, ""},
        {"telnet:", LineSpec::Kind::Missing, -1, ""},  {"telnet:-1", LineSpec::Kind::Missing, -1, ""},
        {"socket:3x", LineSpec::Kind::Missing, -1, ""}, {"tty:", LineSpec::Kind::Missing, -1, ""},
        {"serial", LineSpec::Kind::Missing, -1, ""},    {"door32", LineSpec::Kind::Missing, -1, ""},
    };
    for (const Case& c : cases) {
        LineSpec spec = ParseLineSpec(std::string_view(c.value), noDoor32);
        EXPECT_EQ(spec.kind, c.kind) << c.value;
        if (c.fd >= 0) {
            EXPECT_EQ(spec.fd, c.fd) << c.value;
        }
        EXPECT_EQ(spec.device, c.device) << c.value;
        if (c.kind == LineSpec::Kind::Missing) {
            EXPECT_FALSE(spec.problem.empty()) << c.value;
        }
    }
    LineSpec unset = ParseLineSpec(std::nullopt, noDoor32);
    EXPECT_EQ(unset.kind, LineSpec::Kind::Tty);
    EXPECT_EQ(unset.device, "");
    EXPECT_EQ(DefaultSerialDevice(0), "/dev/ttyS0");
    EXPECT_EQ(DefaultSerialDevice(4), "/dev/ttyS4");
}

TEST(LineSpec, Door32GivesTelnetOrSerialOnItsHandleAndNothingForALocalCall) {
    struct Case {
        const char* contents;
        LineSpec::Kind kind;
        int fd;
    } cases[] = {
        {"2\r\n7\r\n38400\r\nMystic BBS\r\n", LineSpec::Kind::Telnet, 7},
        {"1\n4\n", LineSpec::Kind::TtyDescriptor, 4},
        {" 2 \r\n 9 \r\n", LineSpec::Kind::Telnet, 9},
        {"0\r\n0\r\n", LineSpec::Kind::Missing, -1},
        {"3\r\n5\r\n", LineSpec::Kind::Missing, -1},
        {"2\r\nfive\r\n", LineSpec::Kind::Missing, -1},
        {"", LineSpec::Kind::Missing, -1},
    };
    for (const Case& c : cases) {
        LineSpec spec = ParseLineSpec(std::string_view("door32"), [&] { return std::optional<std::string>(c.contents); });
        EXPECT_EQ(spec.kind, c.kind) << c.contents;
        if (c.fd >= 0) {
            EXPECT_EQ(spec.fd, c.fd) << c.contents;
        }
    }
    LineSpec none = ParseLineSpec(std::string_view("door32"), [] { return std::optional<std::string>(); });
    EXPECT_EQ(none.kind, LineSpec::Kind::Missing);
    EXPECT_NE(none.problem.find("DOOR32.SYS"), std::string::npos);
}

TEST(LineSpec, Door32IsFoundWhateverItsCaseAndAClosedHandleIsNoDriver) {
    char pattern[] = "/tmp/door32-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    char previous[4096];
    ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
    ASSERT_EQ(chdir(pattern), 0);
    SocketPair pair;
    {
        FILE* f = fopen("door32.sys", "w");
        fprintf(f, "2\r\n%d\r\n", pair.door);
        fclose(f);
    }
    setenv("DOOR_LINE", "door32", 1);
    std::unique_ptr<Line> line = MakeLine(-1, [] { return 0u; });
    EXPECT_NE(line->Start(), 0);
    line.reset();
    {
        FILE* f = fopen("door32.sys", "w");
        fprintf(f, "2\r\n250\r\n");
        fclose(f);
    }
    line = MakeLine(-1, [] { return 0u; });
    EXPECT_EQ(line->Start(), 0);
    unsetenv("DOOR_LINE");
    unlink("door32.sys");
    ASSERT_EQ(chdir(previous), 0);
    rmdir(pattern);
}

TEST(LineSpec, ALocalCallNamesTheLineThatIsNotUsedAndOnlyALineThatWasNamed) {
    struct Case {
        std::optional<std::string_view> value;
        const char* door32;  // nullptr: no DOOR32.SYS
        const char* notice;  // "": none
    } cases[] = {
        {"telnet:3", nullptr, "DOOR_LINE=telnet:3 is for a remote call"},
        {"stdio", nullptr, "DOOR_LINE=stdio is for a remote call"},
        {"door32", "2\r\n7\r\n", "DOOR32.SYS's telnet line on descriptor 7 is for a remote call"},
        {"door32", "1\r\n4\r\n", "DOOR32.SYS's serial line on descriptor 4 is for a remote call"},
        {"door32", "0\r\n0\r\n", ""},
        {"door32", nullptr, ""},
        {"modem", nullptr, ""},
        {std::nullopt, nullptr, ""},
    };
    for (const Case& c : cases) {
        LineSpec spec = ParseLineSpec(c.value, [&] {
            return c.door32 ? std::optional<std::string>(c.door32) : std::nullopt;
        });
        const std::string notice = UnusedLineNotice(spec);
        if (*c.notice == '\0') {
            EXPECT_EQ(notice, "") << c.value.value_or("unset");
        } else {
            EXPECT_EQ(notice.rfind(c.notice, 0), 0u) << notice;
            EXPECT_NE(notice.find("EXITINFO.BBS says a local one (0 BPS): the line is not used"), std::string::npos);
        }
    }
}

TEST(LineSpec, Door32IsReadOnlyAsFarAsItsTwoLinesAndWhatIsEchoedOfThemIsShort) {
    char pattern[] = "/tmp/door32-long-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string name = std::string(pattern) + "/DOOR32.SYS";
    struct Case {
        std::string start;  // the file's first bytes; a long run of '7' follows
        const char* problem;
    } cases[] = {
        {"", "comm type '77777777777777777777...' is not a number"},
        {"2\r\n", "comm handle '77777777777777777777...' is not a descriptor number"},
        {"\x1b[7m\x1b[7m\x1b[7m\x1b[7m\x1b[7m\x1b[7m\r\n",
         "comm type '\x1b[7m\x1b[7m\x1b[7m\x1b[7m\x1b[7m...' is not a number"},
    };
    for (const Case& c : cases) {
        FILE* f = fopen(name.c_str(), "w");
        ASSERT_NE(f, nullptr);
        fputs(c.start.c_str(), f);
        const std::string run(1 << 20, '7');
        for (int i = 0; i < 8; ++i) fwrite(run.data(), 1, run.size(), f);
        fclose(f);
        std::optional<std::string> text = ReadDoor32Start(name);
        ASSERT_TRUE(text);
        EXPECT_EQ(text->size(), kDoor32ReadLimit);
        LineSpec spec = ParseDoor32(*text);
        EXPECT_EQ(spec.kind, LineSpec::Kind::Missing);
        EXPECT_EQ(spec.problem, std::string("DOOR32.SYS: ") + c.problem);
    }
    // A short file is read whole; none is nothing.
    {
        FILE* f = fopen(name.c_str(), "w");
        fputs("2\r\n7\r\n", f);
        fclose(f);
    }
    EXPECT_EQ(ReadDoor32Start(name), std::optional<std::string>("2\r\n7\r\n"));
    unlink(name.c_str());
    EXPECT_FALSE(ReadDoor32Start(name));
    rmdir(pattern);
}

// A pseudo-terminal pair: the slave is the door's serial device.
struct PtyPair {
    int master = -1;
    std::string slave;
    PtyPair() {
        master = posix_openpt(O_RDWR | O_NOCTTY);
        grantpt(master);
        unlockpt(master);
        slave = ptsname(master);
    }
    ~PtyPair() { close(master); }
};

TEST(TtyLine, RawEightBitsTheTableSpeedsAndTheFoundSettingsBackAtTheEnd) {
    SKIP_WITHOUT_PSEUDO_TERMINALS();
    PtyPair pty;
    int keep = open(pty.slave.c_str(), O_RDWR | O_NOCTTY);
    termios before{};
    tcgetattr(keep, &before);
    cfsetspeed(&before, B9600);
    before.c_cflag |= HUPCL;
    tcsetattr(keep, TCSANOW, &before);
    tcgetattr(keep, &before);

    TtyLine line([&] { return pty.slave; }, -1);
    ASSERT_NE(line.Start(), 0);
    termios t{};
    tcgetattr(keep, &t);
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u);
    EXPECT_EQ(t.c_cflag & CSIZE, tcflag_t(CS8));
    EXPECT_EQ(t.c_cflag & (PARENB | CSTOPB), 0u);
    EXPECT_EQ(t.c_oflag & OPOST, 0u);
    EXPECT_NE(t.c_cflag & HUPCL, 0u);  // left as found

    struct Case {
        uint8_t parameter;
        speed_t speed;
    } cases[] = {{0x43, B300},  {0x63, B600},   {0x83, B1200},  {0xA3, B2400},
                 {0xC3, B4800}, {0xE3, B9600},  {0x03, B19200}, {0x23, B38400}};
    for (const Case& c : cases) {
        line.SetParameters(c.parameter);
        tcgetattr(keep, &t);
        EXPECT_EQ(cfgetospeed(&t), c.speed) << int(c.parameter);
        EXPECT_EQ(cfgetispeed(&t), c.speed) << int(c.parameter);
    }
    // A speed outside the table keeps what is set.
    line.SetParameters(0xE3);
    line.SetParametersKeepingSpeed(0x83);
    tcgetattr(keep, &t);
    EXPECT_EQ(cfgetospeed(&t), speed_t(B9600));

    line.SetFlowControl(0xFB);
    tcgetattr(keep, &t);
    EXPECT_NE(t.c_iflag & IXON, 0u);
    EXPECT_NE(t.c_iflag & IXOFF, 0u);

    // Bytes both ways, unchanged.
    for (uint8_t b : {uint8_t('\n'), uint8_t('\r'), uint8_t(0xFF), uint8_t(0x11)}) line.Send(b);
    line.Drain();
    char got[8] = {};
    pollfd p{pty.master, POLLIN, 0};
    ASSERT_GT(poll(&p, 1, 1000), 0);
    EXPECT_EQ(read(pty.master, got, sizeof got), 4);
    EXPECT_EQ(std::string(got, 4), "\n\r\xff\x11");
    ASSERT_EQ(write(pty.master, "\r\x7f", 2), 2);
    std::string keys;
    for (int i = 0; i < 100 && keys.size() < 2; ++i) {
        keys += Keys(line);
        if (keys.size() < 2) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(keys, "\r\x7f");

    line.Stop();
    tcgetattr(keep, &t);
    EXPECT_EQ(t.c_iflag, before.c_iflag);
    EXPECT_EQ(t.c_oflag, before.c_oflag);
    EXPECT_EQ(t.c_cflag, before.c_cflag);
    EXPECT_EQ(t.c_lflag, before.c_lflag);
    EXPECT_EQ(cfgetospeed(&t), cfgetospeed(&before));
    close(keep);
}

// The modem-control calls, seen.
class WatchedTtyLine : public TtyLine {
public:
    using TtyLine::TtyLine;
    std::vector<std::pair<unsigned long, int>> calls;
    int dcd = -1;  // -1: no modem lines
protected:
    int ModemControl(unsigned long request, int* bits) override {
        if (request != TIOCMGET) {
            calls.emplace_back(request, *bits);
            return 0;
        }
        if (dcd < 0) return -1;
        *bits = dcd ? TIOCM_CAR : 0;
        return 0;
    }
};

TEST(TtyLine, DtrIsRaisedAndLoweredAndDcdIsTheCarrier) {
    SKIP_WITHOUT_PSEUDO_TERMINALS();
    PtyPair pty;
    WatchedTtyLine line([&] { return pty.slave; }, -1);
    line.dcd = 1;
    ASSERT_NE(line.Start(), 0);
    EXPECT_TRUE(line.HasModemLines());
    line.SetDtr(true);
    line.SetDtr(false);
    ASSERT_EQ(line.calls.size(), 2u);
    EXPECT_EQ(line.calls[0], std::make_pair((unsigned long)TIOCMBIS, int(TIOCM_DTR)));
    EXPECT_EQ(line.calls[1], std::make_pair((unsigned long)TIOCMBIC, int(TIOCM_DTR)));
    EXPECT_TRUE(line.Status() & Line::kCarrierDetect);
    line.dcd = 0;
    EXPECT_FALSE(line.Status() & Line::kCarrierDetect);
}

TEST(TtyLine, ADeviceWithoutModemLinesHasCarrierUntilItHangsUp) {
    SKIP_WITHOUT_PSEUDO_TERMINALS();
    {
        PtyPair pty;
        WatchedTtyLine line([&] { return pty.slave; }, -1);
        line.dcd = 0;  // never shows DCD: an adapter that does not report it
        ASSERT_NE(line.Start(), 0);
        EXPECT_TRUE(line.Status() & Line::kCarrierDetect);
    }
    auto* pty = new PtyPair;
    TtyLine line([&] { return pty->slave; }, -1);
    ASSERT_NE(line.Start(), 0);
    EXPECT_TRUE(line.Status() & Line::kCarrierDetect);
    delete pty;  // the other end hangs up
    EXPECT_FALSE(line.Status() & Line::kCarrierDetect);
}

// A port whose own output queue the test fills and empties (a
// pseudo-terminal's never holds anything).
class QueuedTtyLine : public TtyLine {
public:
    using TtyLine::TtyLine;
    int queued = 0;
    int flushes = 0;

protected:
    int DeviceQueued() override { return queued; }
    void FlushDevice() override {
        ++flushes;
        queued = 0;
    }
};

TEST(TtyLine, OutputIsEmptyOnlyOnceTheDevicesOwnQueueHasEmptiedAndSThrowsThatAwayToo) {
    SKIP_WITHOUT_PSEUDO_TERMINALS();
    PtyPair pty;
    QueuedTtyLine line([&] { return pty.slave; }, -1);
    FakeClock clock;
    line.UseClock(clock);
    ASSERT_NE(line.Start(), 0);
    for (char c : std::string("abc")) line.Send(uint8_t(c));
    line.Drain();
    EXPECT_TRUE(line.Status() & Line::kOutputEmpty);
    // The door's buffer is empty, the device still sends.
    line.queued = 100;
    EXPECT_FALSE(line.Status() & Line::kOutputEmpty);
    // A drain then sleeps a short while on the clock and looks again.
    const uint64_t start = clock.Milliseconds();
    EXPECT_TRUE(line.DrainUntil({}, 60000));
    EXPECT_GT(clock.Milliseconds(), start);
    EXPECT_LE(clock.Milliseconds() - start, 100u);
    EXPECT_FALSE(line.Status() & Line::kOutputEmpty);
    line.queued = 0;
    EXPECT_TRUE(line.Status() & Line::kOutputEmpty);
    EXPECT_FALSE(line.DrainUntil({}, 60000));
    // A purge throws away the buffer and the device's queue.
    line.queued = 100;
    for (char c : std::string("def")) line.Send(uint8_t(c));
    line.PurgeOutput();
    EXPECT_EQ(line.flushes, 1);
    EXPECT_TRUE(line.Status() & Line::kOutputEmpty);
    line.Drain();
    char got[8];
    pollfd p{pty.master, POLLIN, 0};
    ASSERT_GT(poll(&p, 1, 1000), 0);
    const ssize_t n = read(pty.master, got, sizeof got);
    EXPECT_EQ(std::string(got, size_t(std::max<ssize_t>(n, 0))), "abc") << "the purged bytes were sent";
    line.Stop();
}

}  // namespace
}  // namespace platform
