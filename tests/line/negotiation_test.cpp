// What a telnet caller's terminal says of itself at the call's start (its
// type, its window), what the line makes of it, and the framing the line
// keeps out of the keys: long subnegotiations and CR pairs.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <string>
#include <thread>

#include "platform/line/socketline.h"
#include "platform/line/terminalkind.h"
#include "tests/line/scriptedterminal.h"
#include "tests/support/fakeclock.h"
#include "tests/support/launch.h"
#include "tests/support/pty.h"

namespace platform {
namespace {

using namespace std::string_literals;
using linetest::NawsBytes;
using linetest::ScriptedTerminal;
using linetest::TerminalScript;
using Mode = TerminalScript::Mode;
using Clock = std::chrono::steady_clock;

double MillisecondsSince(Clock::time_point t) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

// Owns both ends of a socket pair. Declare it before the terminal and the line that use it: they
// are then destroyed first, and the terminal's thread has been joined when the descriptors close.
struct Connection {
    int door = -1, caller = -1;
    Connection() {
        int fds[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        door = fds[0];
        caller = fds[1];
    }
    ~Connection() {
        close(door);
        close(caller);
    }
};

// Every key the line has for the door now.
std::string Keys(Line& line) {
    // Receive is called only while Status reports waiting data, so this returns an empty string
    // when there is none.
    std::string keys;
    while (line.Status() & Line::kDataWaiting) keys += char(line.Receive());
    return keys;
}

// Keys until `count` have come or a second has passed.
std::string KeysUntil(Line& line, size_t count) {
    std::string keys;
    const auto start = Clock::now();
    // A count of 0 returns at once with nothing. The result can be longer than `count`, because
    // each round takes every key that is waiting, so a stray extra key shows up in the comparison.
    while (keys.size() < count && MillisecondsSince(start) < 1000) {
        keys += Keys(line);
        if (keys.size() < count) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return keys;
}

// The table fixes three rules: case does not matter, a name must match far enough (`xter` is not
// xterm), and the short name `st` counts only alone or before a hyphen, so `st-256color` is UTF-8
// and `stterm` is not. A vt number alone is not enough either: vt100 and vt220 are UTF-8, vt52 and
// vt320 are not.
TEST(TerminalKind, VtFamilyNamesAreUtf8AndBbsTerminalsOtherNamesAndNoneAreCp437) {
    struct Case {
        const char* type;
        TerminalKind kind;
    } cases[] = {
        {"xterm", TerminalKind::Utf8},          {"XTERM-256COLOR", TerminalKind::Utf8},
        {"xterm-kitty", TerminalKind::Utf8},    {"vt100", TerminalKind::Utf8},
        {"VT220", TerminalKind::Utf8},          {"linux", TerminalKind::Utf8},
        {"screen.xterm-256color", TerminalKind::Utf8}, {"tmux-256color", TerminalKind::Utf8},
        {"rxvt-unicode-256color", TerminalKind::Utf8}, {"PuTTY", TerminalKind::Utf8},
        {"konsole", TerminalKind::Utf8},        {"gnome-256color", TerminalKind::Utf8},
        {"alacritty", TerminalKind::Utf8},      {"foot", TerminalKind::Utf8},
        {"kitty", TerminalKind::Utf8},          {"st-256color", TerminalKind::Utf8},
        {"st", TerminalKind::Utf8},
        {"ansi", TerminalKind::Cp437},          {"ANSI-BBS", TerminalKind::Cp437},
        {"pcansi", TerminalKind::Cp437},        {"SyncTERM", TerminalKind::Cp437},
        {"cterm", TerminalKind::Cp437},         {"QODEM", TerminalKind::Cp437},
        {"vt52", TerminalKind::Cp437},          {"vt320", TerminalKind::Cp437},
        {"dumb", TerminalKind::Cp437},          {"stterm", TerminalKind::Cp437},
        {"unknown", TerminalKind::Cp437},       {"", TerminalKind::Cp437},
        {"x", TerminalKind::Cp437},             {"xter", TerminalKind::Cp437},
    };
    for (const Case& c : cases) EXPECT_EQ(KindForTerminalType(c.type), c.kind) << "'" << c.type << "'";
}

TEST(TelnetNegotiation, WhatTheTerminalSaysAtTheStartIsWhatTheLineReports) {
    // The line keeps the first 40 bytes of a name, so this one is reported as XTERM and 35 letters
    // a, which is still enough to tell its kind.
    const std::string longType = "XTERM" + std::string(995, 'a');  // 1,000 bytes
    const std::string hugeType = "xterm" + std::string(17000, 'b');  // past the parser's buffer
    // Control bytes, DEL and 255 are dropped from a type and a NUL ends it. The kind is judged on
    // what is left: ESC before `xterm` leaves `xterm`, UTF-8, but ESC `[2J` leaves `[2Jxterm`,
    // which no longer begins with a known name. For the window, a zero in either dimension or a
    // payload of two bytes means no known size, and each dimension is capped at 1000.
    struct Case {
        const char* name;
        TerminalScript script;
        std::string type;  // what the line reports
        TerminalKind kind;
        bool sizeKnown;
        unsigned columns, rows;
    } cases[] = {
        {"xterm", {Mode::Answers, {"xterm-256color"}, NawsBytes(80, 24)}, "xterm-256color", TerminalKind::Utf8, true, 80, 24},
        {"ansi", {Mode::Answers, {"ANSI"}, NawsBytes(80, 25)}, "ANSI", TerminalKind::Cp437, true, 80, 25},
        {"syncterm", {Mode::Answers, {"syncterm"}, std::nullopt}, "syncterm", TerminalKind::Cp437, false, 0, 0},
        {"size only", {Mode::Answers, {}, NawsBytes(132, 43)}, "", TerminalKind::Cp437, true, 132, 43},
        {"refusal", {Mode::Refuses, {}, std::nullopt}, "", TerminalKind::Cp437, false, 0, 0},
        // The first name of a terminal that goes through a list is taken.
        {"cycle", {Mode::Answers, {"ansi", "xterm", "vt100"}, NawsBytes(80, 24)}, "ansi", TerminalKind::Cp437, true, 80, 24},
        {"1,000 bytes", {Mode::Answers, {longType}, NawsBytes(80, 24)}, longType.substr(0, 40), TerminalKind::Utf8, true, 80, 24},
        {"17 KB", {Mode::Answers, {hugeType}, NawsBytes(80, 24)}, hugeType.substr(0, 40), TerminalKind::Utf8, true, 80, 24},
        {"control bytes", {Mode::Answers, {"\x1b[2J\rxterm\x07\n\x7f\xff"s}, NawsBytes(80, 24)}, "[2Jxterm", TerminalKind::Cp437, true, 80, 24},
        {"clean after controls", {Mode::Answers, {"\x1bxterm\r\n"s}, NawsBytes(80, 24)}, "xterm", TerminalKind::Utf8, true, 80, 24},
        {"ends at NUL", {Mode::Answers, {"vt100\0xterm"s}, NawsBytes(80, 24)}, "vt100", TerminalKind::Utf8, true, 80, 24},
        {"empty", {Mode::Answers, {""}, NawsBytes(80, 24)}, "", TerminalKind::Cp437, true, 80, 24},
        {"0 x 0", {Mode::Answers, {"xterm"}, NawsBytes(0, 0)}, "xterm", TerminalKind::Utf8, false, 0, 0},
        {"0 columns", {Mode::Answers, {"xterm"}, NawsBytes(0, 24)}, "xterm", TerminalKind::Utf8, false, 0, 0},
        {"65535 x 65535", {Mode::Answers, {"xterm"}, NawsBytes(65535, 65535)}, "xterm", TerminalKind::Utf8, true, 1000, 1000},
        {"short NAWS", {Mode::Answers, {"xterm"}, "\x00\x50"s}, "xterm", TerminalKind::Utf8, false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Connection connection;
        ScriptedTerminal terminal(connection.caller, c.script);
        TelnetLine line(connection.door, -1);
        const auto start = Clock::now();
        ASSERT_NE(line.Start(), 0);
        const double startMs = MillisecondsSince(start);
        // Each of these terminals answers or refuses both questions: the
        // start goes on with the answers, not after the wait (generous: the
        // figures are the telnetstart bench's).
        EXPECT_LT(startMs, 150.0);
        EXPECT_EQ(line.TerminalType(), c.type);
        EXPECT_EQ(KindForTerminalType(line.TerminalType()), c.kind);
        // No row expects 7, so a size reported as known but never written would fail the checks
        // below.
        unsigned columns = 7, rows = 7;
        EXPECT_EQ(line.WindowSize(columns, rows), c.sizeKnown);
        if (c.sizeKnown) {
            EXPECT_EQ(columns, c.columns);
            EXPECT_EQ(rows, c.rows);
        }
        // The cycle terminal would give `xterm` to a second question; one question at most keeps
        // its first name, `ansi`. Scripts without a type are not asked at all.
        EXPECT_LE(terminal.TypeQuestions(), 1);
        // The negotiation gave no keys; the first key after it is a key.
        terminal.Key("k");
        EXPECT_EQ(KeysUntil(line, 1), "k");
    }
}

// The silent script holds back even the refusals that libtelnet would send by itself, so Start
// gets no byte from the caller and has to run out its wait.
TEST(TelnetNegotiation, ASilentTerminalHoldsTheStartNoLongerThanTheWaitAndALateAnswerIsNotTaken) {
    Connection connection;
    ScriptedTerminal terminal(connection.caller, {Mode::Silent, {"xterm"}, NawsBytes(80, 24)});
    TelnetLine line(connection.door, -1);
    const auto start = Clock::now();
    ASSERT_NE(line.Start(), 0);
    const double startMs = MillisecondsSince(start);
    // One millisecond of slack allows for rounding between the poll's whole milliseconds and this
    // finer clock.
    EXPECT_GE(startMs, TelnetLine::kNegotiationWaitMs - 1.0);
    // Generous: the figure itself is measured by the telnetstart bench.
    EXPECT_LT(startMs, 1000.0);
    EXPECT_EQ(line.TerminalType(), "");
    unsigned columns = 0, rows = 0;
    EXPECT_FALSE(line.WindowSize(columns, rows));
    // The type said after the start is not the terminal's type for this call;
    // a window size is taken whenever it comes.
    connection.caller = dup(connection.caller);
    const std::string late = "\xff\xfb\x18\xff\xfa\x18\x00xterm\xff\xf0\xff\xfb\x1f\xff\xfa\x1f\x00\x50\x00\x18\xff\xf0x"s;
    // Written straight to the socket, since the silent terminal would swallow it. In order: WILL
    // and an answer for the type, WILL and a size for the window (00 50 00 18 is 80 columns by 24
    // rows), then the key x.
    ASSERT_EQ(write(connection.caller, late.data(), late.size()), ssize_t(late.size()));
    // The x is last in the stream, so once it is out as a key everything before it has been
    // handled, and the checks below need no delay.
    EXPECT_EQ(KeysUntil(line, 1), "x");
    EXPECT_EQ(line.TerminalType(), "");
    EXPECT_TRUE(line.WindowSize(columns, rows));
    EXPECT_EQ(columns, 80u);
    EXPECT_EQ(rows, 24u);
}

TEST(TelnetNegotiation, TheWaitForASilentTerminalIsOnTheLinesClock) {
    Connection connection;
    ScriptedTerminal terminal(connection.caller, {Mode::Silent, {"xterm"}, NawsBytes(80, 24)});
    platform::FakeClock clock;
    TelnetLine line(connection.door, -1);
    // The clock has to be in place before Start, because the wait takes place inside it.
    line.UseClock(clock);
    const uint64_t before = clock.Milliseconds();
    ASSERT_NE(line.Start(), 0);
    // The whole wait passed on the fake clock, in its polls, and no more.
    EXPECT_EQ(clock.Milliseconds() - before, TelnetLine::kNegotiationWaitMs);
    // A single poll for the whole wait: the line does not wake in between to look again.
    EXPECT_EQ(clock.Polls(), std::vector<int>{int(TelnetLine::kNegotiationWaitMs)});
    EXPECT_EQ(line.TerminalType(), "");
}

TEST(TelnetNegotiation, AHangUpDuringTheNegotiationEndsTheWaitAtOnce) {
    Connection connection;
    close(connection.caller);
    // Keeps the destructor from closing the same number again, which could by then belong to
    // another descriptor.
    connection.caller = -1;
    TelnetLine line(connection.door, -1);
    const auto start = Clock::now();
    // The result is not checked here; what counts is the short time and the missing carrier
    // afterwards.
    line.Start();
    EXPECT_LT(MillisecondsSince(start), 150.0);
    EXPECT_FALSE(line.Status() & Line::kCarrierDetect);
}

TEST(TelnetNegotiation, AHangUpSignalDuringTheNegotiationEndsTheWaitAtOnce) {
    Connection connection;
    ScriptedTerminal terminal(connection.caller, {Mode::Silent, {}, std::nullopt});
    int wake[2];
    ASSERT_EQ(pipe(wake), 0);
    // The pipe is readable before the line exists, so the signal is already pending when the
    // negotiation begins. The caller stays connected and silent, which leaves the pipe as the only
    // thing that can cut the wait short.
    ASSERT_EQ(write(wake[1], "x", 1), 1);
    {
        TelnetLine line(connection.door, wake[0]);
        const auto start = Clock::now();
        ASSERT_NE(line.Start(), 0);
        EXPECT_LT(MillisecondsSince(start), 150.0);
    }
    close(wake[0]);
    close(wake[1]);
}

TEST(TelnetNegotiation, TheWindowSizeFollowsTheTerminalDuringTheCall) {
    Connection connection;
    ScriptedTerminal terminal(connection.caller, {Mode::Answers, {"xterm"}, NawsBytes(80, 24)});
    TelnetLine line(connection.door, -1);
    ASSERT_NE(line.Start(), 0);
    unsigned columns = 0, rows = 0;
    ASSERT_TRUE(line.WindowSize(columns, rows));
    EXPECT_EQ(columns, 80u);
    // Each step starts from the one before. 0 x 0 takes back a size already known, 40 x 25 sets
    // one again, and 65535 x 300 shows that the cap works on each dimension alone: 1000 x 300.
    struct Step {
        unsigned columns, rows;
        bool known;
        unsigned expectColumns, expectRows;
    } steps[] = {{132, 50, true, 132, 50}, {0, 0, false, 0, 0}, {65535, 300, true, 1000, 300}, {40, 25, true, 40, 25}};
    for (const Step& s : steps) {
        terminal.Resize(s.columns, s.rows);
        // The key follows the new size on the same stream, so when it arrives the size has been
        // read.
        terminal.Key("k");
        ASSERT_EQ(KeysUntil(line, 1), "k");
        EXPECT_EQ(line.WindowSize(columns, rows), s.known) << s.columns << " x " << s.rows;
        if (s.known) {
            EXPECT_EQ(columns, s.expectColumns);
            EXPECT_EQ(rows, s.expectRows);
        }
    }
    EXPECT_EQ(line.TerminalType(), "xterm");
}

TEST(TelnetNegotiation, ARealTelnetClientTellsItsTermAndItsWindow) {
    SKIP_WITHOUT_PSEUDO_TERMINALS();
    // A missing client fails the test, while missing pseudo-terminals only skip it.
    ASSERT_EQ(access(TELNET_PROGRAM, X_OK), 0) << "no telnet client (apt-get install telnet)";
    int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The port is still 0 here, so the system picks a free one; getsockname below writes it back
    // into `address` for the client.
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener, 1), 0);
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const std::string port = std::to_string(ntohs(address.sin_port));
    for (const char* term : {"xterm-256color", "ansi"}) {
        SCOPED_TRACE(term);
        winsize window{};
        // Set before the client starts, so that it is the size sent in the first negotiation.
        window.ws_col = 100;
        window.ws_row = 30;
        int master = -1;
        pid_t client = testsupport::StartTelnet(TELNET_PROGRAM, port, term, master, &window);
        ASSERT_GT(client, 0);
        // The client's screen is read, so that it never blocks on it.
        std::atomic<bool> done{false};
        // The 10 ms poll lets the thread notice `done` soon. It also ends when the read fails, as
        // it does once the client has left the terminal.
        std::thread reader([&] {
            char buffer[4096];
            while (!done) {
                pollfd p{master, POLLIN, 0};
                if (poll(&p, 1, 10) > 0 && read(master, buffer, sizeof buffer) <= 0) break;
            }
        });
        int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        ASSERT_GE(fd, 0);
        {
            TelnetLine line(fd, -1);
            ASSERT_NE(line.Start(), 0);
            std::string type = line.TerminalType();
            // Telnet clients commonly send the name in capitals, while the names here are in lower
            // case.
            for (char& c : type) c = char(std::tolower(static_cast<unsigned char>(c)));
            EXPECT_EQ(type, term);
            unsigned columns = 0, rows = 0;
            EXPECT_TRUE(line.WindowSize(columns, rows));
            EXPECT_EQ(columns, 100u);
            EXPECT_EQ(rows, 30u);
            // The window changes during the call: the client says so.
            window.ws_col = 132;
            window.ws_row = 43;
            ioctl(master, TIOCSWINSZ, &window);
            // Sent explicitly, so that the client hears of the change even if it is not in the
            // terminal's foreground process group.
            kill(client, SIGWINCH);
            const auto start = Clock::now();
            while (MillisecondsSince(start) < 2000 && (columns != 132 || rows != 43)) {
                // Called for its reading, not its keys: the new size comes in with the caller's
                // bytes, and the loop watches for it for up to 2 seconds.
                Keys(line);
                line.WindowSize(columns, rows);
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            EXPECT_EQ(columns, 132u);
            EXPECT_EQ(rows, 43u);
        }
        close(fd);
        kill(client, SIGTERM);
        waitpid(client, nullptr, 0);
        // The reader uses `master`, so it is told to stop and joined before that descriptor
        // closes.
        done = true;
        reader.join();
        close(master);
    }
    close(listener);
}

// Bytes the door reads from a caller who refuses both questions.
class TelnetInput : public ::testing::Test {
protected:
    void SetUp() override {
        // WONT for the type and WONT for the window size, already in the socket when Start asks,
        // so no test of this fixture sits through the wait.
        const std::string refusal = "\xff\xfc\x18\xff\xfc\x1f"s;
        ASSERT_EQ(send(connection.caller, refusal.data(), refusal.size(), MSG_NOSIGNAL), ssize_t(refusal.size()));
        ASSERT_NE(line.Start(), 0);
    }
    // Must stay above `line`, which is built from its door end and has to be destroyed before that
    // end closes.
    Connection connection;
    TelnetLine line{connection.door, -1};
};

TEST_F(TelnetInput, ASubnegotiationPastTheParsersBufferIsDroppedUpToItsEndAndTheNextKeyIsAKey) {
    // 17 KB of payload with doubled 255s, CRs, NULs and text that looks like
    // commands inside, in pieces, then a space: only the space is a key.
    std::string payload;
    // The literal has eight bytes; index 8 reads the string's terminator, so every full group of
    // nine ends in another NUL.
    for (int i = 0; i < 17 * 1024; ++i) payload += "ab\r\0\xff\xff x"s[size_t(i) % 9];
    // Two 255s in a row in the pattern are one doubled 255; keep them paired.
    std::string encoded;
    // Each 255 is doubled, so the two in a group go out as four and the 17,408 bytes become
    // 21,276.
    for (size_t i = 0; i < payload.size(); ++i) {
        encoded += payload[i];
        if (payload[i] == '\xff') encoded += '\xff';
    }
    for (int option : {0x18, 0x1f, 0x27}) {
        SCOPED_TRACE(option);
        std::string stream = "\xff\xfa"s + char(option) + encoded + "\xff\xf0 ";
        std::string got;
        // One thread both sends and reads, so reading after each piece keeps the socket from
        // filling up. The cuts also fall in awkward places: the first, at byte 1000, splits a
        // doubled 255, and the line has to carry that over to its next read.
        for (size_t at = 0; at < stream.size(); at += 1000) {
            const std::string piece = stream.substr(at, 1000);
            ASSERT_EQ(send(connection.caller, piece.data(), piece.size(), MSG_NOSIGNAL), ssize_t(piece.size()));
            got += Keys(line);
        }
        // Waits for one key if none has come yet, and for none otherwise; the min keeps the
        // unsigned subtraction from wrapping.
        got += KeysUntil(line, 1 - std::min<size_t>(1, got.size()));
        EXPECT_EQ(got, " ");
        // A window size after it is read as one.
        const std::string naws = "\xff\xfa\x1f\x00\x64\x00\x1e\xff\xf0z"s;
        // The payload 00 64 00 1e is 100 columns by 30 rows, and the z behind it shows when it has
        // been read.
        ASSERT_EQ(send(connection.caller, naws.data(), naws.size(), MSG_NOSIGNAL), ssize_t(naws.size()));
        EXPECT_EQ(KeysUntil(line, 1), "z");
        unsigned columns = 0, rows = 0;
        EXPECT_TRUE(line.WindowSize(columns, rows));
        EXPECT_EQ(columns, 100u);
        EXPECT_EQ(rows, 30u);
    }
}

// A CR comes out at once and swallows a directly following LF or NUL. In CR LF LF the first LF is
// swallowed and the second is a key; in CR CR LF the second CR opens a pair of its own and takes
// the LF. A doubled 255 is one data byte and ends the pair like any other.
TEST_F(TelnetInput, AnyByteAfterCrEndsThePairSoALaterLfOrNulIsAKey) {
    struct Case {
        std::string in, keys;
    } cases[] = {
        {"\rx\n", "\rx\n"},       {"\rx\0"s, "\rx\0"s},   {"\r\r\n", "\r\r"},  {"\r\n\n", "\r\n"},
        {"\r\0\0"s, "\r\0"s},     {"\r\xff\xff\n"s, "\r\xff\n"s}, {"\r \r\0"s, "\r \r"},
    };
    for (const Case& c : cases) {
        // Sent byte by byte, the CR and its partner can arrive in separate reads, so the line must
        // remember an open pair between them.
        for (bool byteByByte : {false, true}) {
            std::string got;
            if (byteByByte) {
                for (char b : c.in) {
                    ASSERT_EQ(send(connection.caller, &b, 1, MSG_NOSIGNAL), 1);
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                    got += Keys(line);
                }
            } else {
                ASSERT_EQ(send(connection.caller, c.in.data(), c.in.size(), MSG_NOSIGNAL), ssize_t(c.in.size()));
                got = KeysUntil(line, c.keys.size());
            }
            // An end mark, so a pair left open cannot take the next case's byte.
            ASSERT_EQ(send(connection.caller, "|", 1, MSG_NOSIGNAL), 1);
            // Asks for the keys still due plus the mark: with all 3 keys of CR x LF in hand that
            // is 4 - 3 = 1. The min gives 0 instead of wrapping when too many have come.
            got += KeysUntil(line, c.keys.size() + 1 - std::min(got.size(), c.keys.size() + 1));
            EXPECT_EQ(got, c.keys + "|") << (byteByByte ? "byte by byte" : "at once");
        }
    }
}

}  // namespace
}  // namespace platform
