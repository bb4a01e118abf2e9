// Whole remote calls of the real door: a caller on a socket, a telnet
// client, a serial device (a pseudo-terminal) and standard input and output,
// each with a terminal emulator for a screen.
#include <fcntl.h>
#include <pty.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "tests/line/caller.h"
#include "tests/support/pty.h"

namespace linetest {
namespace {

using doortest::Bbs;
using doortest::ReadFile;

// RemoteBbs puts it in the drop file, and the first serial test expects the device to run at the
// same speed, B38400.
constexpr uint16_t kRemoteBaud = 38400;
const std::string kClosingBanner = "Trivolozenda ...  (v1.0)";
// The last bytes a caller gets at a normal end. The tests use ends_with, so anything sent after
// them is a failure.
const std::string kCyanOnBlack = "\x1b[0;36;40m";

// The destructor closes the door's end alone; the tests hand the other end to a Caller. A test
// that closes door early must set it to -1, or the number is closed twice, by then perhaps
// belonging to another open file.
struct SocketPair {
    int door = -1, caller = -1;
    SocketPair() {
        int fds[2];
        // Without close-on-exec the door could inherit the caller's end too, and the connection
        // would not end while the door itself held it open.
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        door = fds[0];
        caller = fds[1];
    }
    ~SocketPair() {
        if (door >= 0) close(door);
    }
};

Bbs RemoteBbs(const std::string& name) {
    Bbs bbs(name);
    bbs.exitInfo.SetBaud(kRemoteBaud);
    bbs.Write();
    return bbs;
}

// The drop file came back whole and changed by the door (its write time).
void ExpectDropFileWrittenBack(const Bbs& bbs, const std::string& before) {
    // The copy in before must be taken after Write and before StartDoor, as a running door may
    // already have changed the file.
    std::string after = bbs.DropFile();
    EXPECT_EQ(after.size(), before.size());
    EXPECT_NE(after, before) << "the drop file was not written back";
}

// The name serves twice: as the start of DOOR_LINE, such as socket:3, and as the test's name, for
// which gtest takes letters, digits and underscores.
struct LineKind {
    const char* name;
    bool telnet;
};

class WholeCall : public ::testing::TestWithParam<LineKind> {};

TEST_P(WholeCall, TheCallerGetsBothPagesTheBannerBeforeTheEndAndTheDropFileIsWritten) {
    const LineKind kind = GetParam();
    Bbs bbs = RemoteBbs(std::string("whole-") + kind.name);
    const std::string before = bbs.DropFile();
    SocketPair pair;
    // These flags belong to the open socket, which the door shares, not to one descriptor. A
    // non-blocking mode set by the door and left on would show in the comparison after the call.
    const int flags = fcntl(pair.door, F_GETFL);
    DoorProcess door;
    StartDoor(door, bbs, {std::string("DOOR_LINE=") + kind.name + ":3"}, {{pair.door, 3}},
              (bbs.root / "err.txt").string());
    Caller caller(pair.caller, kind.telnet);

    ASSERT_TRUE(caller.WaitFor([&] { return caller.Prompts() == 1 && caller.screen.Contains("SPACE"); }))
        << caller.screen.Text();
    EXPECT_TRUE(caller.screen.Contains(doortest::Utf8("Trivolozenda  ...")));
    // The line is the door's own in the door: close-on-exec there.
    std::string fdinfo = ReadFile("/proc/" + std::to_string(door.pid) + "/fdinfo/3");
    // fdinfo gives the flags in octal, hence base 8, and counts close-on-exec among them, which
    // F_GETFL does not. The door must still be running here, and its first prompt holds it.
    unsigned long openFlags = std::stoul(fdinfo.substr(fdinfo.find("flags:") + 6), nullptr, 8);
    EXPECT_NE(openFlags & O_CLOEXEC, 0u);
    // Escape from the caller passes the prompt as a blank.
    caller.Key("\x1b");
    ASSERT_TRUE(caller.WaitFor([&] { return caller.Prompts() == 2; })) << caller.screen.Text();
    caller.Key(" ");
    ASSERT_TRUE(caller.WaitFor([&] { return caller.screen.Contains(doortest::Utf8("\xFE " + kClosingBanner)); }))
        << caller.screen.Text();
    // Taken when the banner has been seen, a little after it was sent, so the time measured is
    // shorter than the real pause and a slow reader cannot make the check pass wrongly.
    const auto bannerAt = Clock::now();
    ASSERT_TRUE(door.Wait());
    EXPECT_EQ(door.exitCode, 0) << ReadFile(bbs.root / "err.txt");
    // The closing pause comes between the banner and the end of the call.
    EXPECT_GT(std::chrono::duration<double>(door.endedAt - bannerAt).count(), 2.0);
    // Nothing read the socket during the wait; this fetches what the door sent after the banner.
    caller.Pump(50);
    EXPECT_TRUE(caller.data.ends_with(kCyanOnBlack));
    EXPECT_FALSE(HasStatusBarText(caller.data));
    EXPECT_TRUE(caller.screen.Contains(doortest::Utf8("\xFE " + kClosingBanner)));
    ExpectDropFileWrittenBack(bbs, before);
    // The BBS's descriptor is as it was, and the caller is still on it: the
    // normal end does not hang up.
    EXPECT_EQ(fcntl(pair.door, F_GETFL), flags);
    // The test still holds pair.door, so a plain close in the door would not end the connection.
    // It could end here through a shutdown of the shared socket.
    caller.Pump(50);
    EXPECT_FALSE(caller.Ended());
}

INSTANTIATE_TEST_SUITE_P(Lines, WholeCall, ::testing::Values(LineKind{"socket", false}, LineKind{"telnet", true}),
                         [](const auto& info) { return std::string(info.param.name); });

enum class Stage { FirstPage, Prompt, ClosingPause };

class CarrierLoss : public ::testing::TestWithParam<Stage> {};

// The hang-up comes during output, at a key wait or in the closing pause. A normal call spends
// over two seconds in that pause, so an end within one second shows that the loss cuts it short.
TEST_P(CarrierLoss, EndsTheCallWithinASecondWithTheDropFileWritten) {
    const Stage stage = GetParam();
    Bbs bbs = RemoteBbs("loss-" + std::to_string(int(stage)));
    const std::string before = bbs.DropFile();
    SocketPair pair;
    DoorProcess door;
    StartDoor(door, bbs, {"DOOR_LINE=telnet:3"}, {{pair.door, 3}}, (bbs.root / "err.txt").string());
    // The BBS keeps no copy: the caller's hang-up is the connection's end.
    close(pair.door);
    pair.door = -1;
    Caller caller(pair.caller, true);
    switch (stage) {
        case Stage::FirstPage:
            ASSERT_TRUE(caller.WaitFor([&] { return !caller.data.empty(); }));
            break;
        case Stage::Prompt:
            ASSERT_TRUE(caller.WaitFor([&] { return caller.Prompts() == 1; }));
            break;
        case Stage::ClosingPause:
            ASSERT_TRUE(caller.WaitFor([&] { return caller.Prompts() == 1; }));
            caller.Key(" ");
            ASSERT_TRUE(caller.WaitFor([&] { return caller.Prompts() == 2; }));
            caller.Key(" ");
            ASSERT_TRUE(caller.WaitFor([&] { return caller.data.find(kClosingBanner) != std::string::npos; }));
            break;
    }
    caller.Hangup();
    const auto hungUp = Clock::now();
    ASSERT_TRUE(door.Wait());
    EXPECT_LT(std::chrono::duration<double>(door.endedAt - hungUp).count(), 1.0);
    EXPECT_EQ(door.exitCode, 0) << ReadFile(bbs.root / "err.txt");
    ExpectDropFileWrittenBack(bbs, before);
}

INSTANTIATE_TEST_SUITE_P(Stages, CarrierLoss, ::testing::Values(Stage::FirstPage, Stage::Prompt, Stage::ClosingPause));

TEST(RemoteCall, AHangUpSignalEndsACallOnTheLineWithinASecond) {
    Bbs bbs = RemoteBbs("sighup");
    const std::string before = bbs.DropFile();
    SocketPair pair;
    DoorProcess door;
    StartDoor(door, bbs, {"DOOR_LINE=telnet:3"}, {{pair.door, 3}}, (bbs.root / "err.txt").string());
    Caller caller(pair.caller, true);
    ASSERT_TRUE(caller.WaitFor([&] { return caller.Prompts() == 1; }));
    // Both ends of the socket stay open, so the signal, not a lost connection, has to end the
    // call.
    kill(door.pid, SIGHUP);
    const auto signalled = Clock::now();
    ASSERT_TRUE(door.Wait());
    EXPECT_LT(std::chrono::duration<double>(door.endedAt - signalled).count(), 1.0);
    EXPECT_EQ(door.exitCode, 0);
    ExpectDropFileWrittenBack(bbs, before);
}

TEST(RemoteCall, ALineThatDoesNotOpenIsTheMissingDriverWithItsReasonOnStandardError) {
    struct Case {
        const char* line;  // nullptr: unset
        const char* reason;
    } cases[] = {
        {"telnet:9", "descriptor 9 is not open"},
        {"modem", "'modem' is not telnet:N"},
        {"door32", "DOOR32.SYS"},
        {nullptr, "/dev/ttyS199"},  // ComPort 200 of MODEM.RA
    };
    for (const Case& c : cases) {
        Bbs bbs = RemoteBbs("missing");
        // Written for all four cases, but the port number counts when DOOR_LINE is unset: ports
        // count from 1 and devices from 0, so 200 gives ttyS199. The other cases must fail for
        // their own reason and not fall back on it.
        common::FixedRecord<1159> modem;
        modem.SetU8(0, 200);
        doortest::WriteFile(bbs.ra / "MODEM.RA", doortest::Bytes(modem));
        DoorProcess door;
        std::vector<std::string> env;
        if (c.line) env.push_back(std::string("DOOR_LINE=") + c.line);
        // No descriptor is passed on, which is why 9 is not open in the door.
        StartDoor(door, bbs, env, {}, (bbs.root / "err.txt").string());
        ASSERT_TRUE(door.Wait());
        const std::string out = ReadFile(bbs.root / "err.txt");
        EXPECT_EQ(door.exitCode, 0);
        EXPECT_NE(out.find("Fossil driver not found or not compatible"), std::string::npos) << out;
        EXPECT_NE(out.find(c.reason), std::string::npos) << out;
    }
}

// A pseudo-terminal whose slave is the door's device or standard input and output.
struct Pty {
    int master = -1, slave = -1;
    std::string name;
    Pty() {
        char path[256];
        EXPECT_EQ(openpty(&master, &slave, path, nullptr, nullptr), 0);
        name = path;
        // openpty has no close-on-exec option, so it is set afterwards. A door that held a copy of
        // the master would keep the device from hanging up when the test closes its own.
        fcntl(master, F_SETFD, FD_CLOEXEC);
        fcntl(slave, F_SETFD, FD_CLOEXEC);
    }
    ~Pty() {
        if (master >= 0) close(master);
        if (slave >= 0) close(slave);
    }
};

// Reads the pty's master onto a caller's screen.
struct PtyCaller {
    // Borrows the master without closing it, so the Pty must stay alive for as long as this is
    // read.
    explicit PtyCaller(int master) : fd(master) {}
    int fd;
    std::string data;
    CallerScreen screen;
    bool WaitFor(const std::function<bool()>& condition, double seconds = 20) {
        auto start = Clock::now();
        while (!condition()) {
            if (SecondsSince(start) > seconds) return false;
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 20) > 0) {
                char buffer[65536];
                ssize_t n = read(fd, buffer, sizeof buffer);
                // A master whose slave has no holder left gives an error, not an end of file; both
                // stop the wait, and the condition decides on what has come so far.
                if (n <= 0) return condition();
                data.append(buffer, size_t(n));
                screen.Feed(std::string(buffer, size_t(n)));
            }
        }
        return true;
    }
    // Counts over all bytes since the start, so a cleared screen does not lower the number, and a
    // phrase split between two reads still counts once.
    int Prompts() const {
        int count = 0;
        for (size_t at = data.find("you have to press"); at != std::string::npos; at = data.find("you have to press", at + 1))
            ++count;
        return count;
    }
};

void ExpectSameTermios(const termios& a, const termios& b) {
    EXPECT_EQ(a.c_iflag, b.c_iflag);
    EXPECT_EQ(a.c_oflag, b.c_oflag);
    EXPECT_EQ(a.c_cflag, b.c_cflag);
    EXPECT_EQ(a.c_lflag, b.c_lflag);
    EXPECT_EQ(cfgetospeed(&a), cfgetospeed(&b));
}

TEST(SerialCall, ADeviceRunsTheWholeCallRawAtTheDropFileSpeedAndGetsItsSettingsBack) {
    SKIP_WITHOUT_PSEUDO_TERMINALS();
    Bbs bbs = RemoteBbs("tty");
    const std::string before = bbs.DropFile();
    Pty pty;
    termios found{};
    tcgetattr(pty.slave, &found);
    // Unlike the drop file's 38400, so both the door's change of speed and its return to the old
    // one can be seen.
    cfsetspeed(&found, B9600);
    tcsetattr(pty.slave, TCSANOW, &found);
    // Read back because the device may not take each setting as asked; what it really holds is the
    // measure for the end.
    tcgetattr(pty.slave, &found);
    DoorProcess door;
    StartDoor(door, bbs, {"DOOR_LINE=tty:" + pty.name}, {}, (bbs.root / "err.txt").string());
    PtyCaller caller(pty.master);
    ASSERT_TRUE(caller.WaitFor([&] { return caller.Prompts() == 1; })) << ReadFile(bbs.root / "err.txt");
    termios during{};
    // Terminal settings belong to the device, so the test's own slave descriptor shows what the
    // door has set.
    tcgetattr(pty.slave, &during);
    EXPECT_EQ(during.c_lflag & (ICANON | ECHO), 0u);
    EXPECT_EQ(during.c_oflag & OPOST, 0u);
    EXPECT_EQ(cfgetospeed(&during), speed_t(B38400));
    ASSERT_EQ(write(pty.master, " ", 1), 1);
    ASSERT_TRUE(caller.WaitFor([&] { return caller.Prompts() == 2; }));
    ASSERT_EQ(write(pty.master, " ", 1), 1);
    ASSERT_TRUE(door.Wait());
    // The condition never holds, so this reads for 0.1 seconds whatever the door sent at its end.
    caller.WaitFor([] { return false; }, 0.1);
    EXPECT_EQ(door.exitCode, 0);
    EXPECT_TRUE(caller.data.ends_with(kCyanOnBlack));
    EXPECT_TRUE(caller.screen.Contains(doortest::Utf8("\xFE " + kClosingBanner)));
    ExpectDropFileWrittenBack(bbs, before);
    termios after{};
    tcgetattr(pty.slave, &after);
    ExpectSameTermios(after, found);
}

TEST(SerialCall, ASpeedOutsideTheTableKeepsTheDevicesSpeedAndAHangUpEndsTheCall) {
    SKIP_WITHOUT_PSEUDO_TERMINALS();
    Bbs bbs("tty-locked");
    // The door does not set this speed on the device, so the 19200 set below must still be there
    // during the call.
    bbs.exitInfo.SetBaud(57600);
    bbs.Write();
    const std::string before = bbs.DropFile();
    // On the heap so that it can be deleted in mid-call: that closes the master, which hangs up
    // the device. From then on caller holds a closed descriptor and must not be read.
    auto* pty = new Pty;
    termios found{};
    tcgetattr(pty->slave, &found);
    cfsetspeed(&found, B19200);
    tcsetattr(pty->slave, TCSANOW, &found);
    DoorProcess door;
    StartDoor(door, bbs, {"DOOR_LINE=tty:" + pty->name}, {}, (bbs.root / "err.txt").string());
    PtyCaller caller(pty->master);
    ASSERT_TRUE(caller.WaitFor([&] { return caller.Prompts() == 1; })) << ReadFile(bbs.root / "err.txt");
    termios during{};
    tcgetattr(pty->slave, &during);
    EXPECT_EQ(cfgetospeed(&during), speed_t(B19200));
    // The other end goes away: the device hangs up.
    delete pty;
    const auto hungUp = Clock::now();
    ASSERT_TRUE(door.Wait());
    EXPECT_LT(std::chrono::duration<double>(door.endedAt - hungUp).count(), 1.0);
    EXPECT_EQ(door.exitCode, 0);
    ExpectDropFileWrittenBack(bbs, before);
}

TEST(StdioCall, APseudoTerminalAsStandardInputAndOutputIsTheCallerAndTheConsoleGoesToStandardError) {
    SKIP_WITHOUT_PSEUDO_TERMINALS();
    Bbs bbs = RemoteBbs("stdio");
    const std::string before = bbs.DropFile();
    Pty pty;
    termios found{};
    tcgetattr(pty.slave, &found);
    DoorProcess door;
    const std::string err = (bbs.root / "err.txt").string();
    // One slave serves as both input and output, while standard error goes to a file, so console
    // text on the pty would be a mistake.
    StartDoor(door, bbs, {"DOOR_LINE=stdio"}, {{pty.slave, 0}, {pty.slave, 1}}, err);
    PtyCaller caller(pty.master);
    ASSERT_TRUE(caller.WaitFor([&] { return caller.Prompts() == 1; })) << ReadFile(err);
    // Raw mode: one key, no Enter, no echo by the terminal.
    ASSERT_EQ(write(pty.master, " ", 1), 1);
    ASSERT_TRUE(caller.WaitFor([&] { return caller.Prompts() == 2; }));
    ASSERT_EQ(write(pty.master, " ", 1), 1);
    ASSERT_TRUE(door.Wait());
    caller.WaitFor([] { return false; }, 0.1);
    EXPECT_EQ(door.exitCode, 0);
    EXPECT_TRUE(caller.data.ends_with(kCyanOnBlack));
    EXPECT_FALSE(HasStatusBarText(caller.data));
    ExpectDropFileWrittenBack(bbs, before);
    termios after{};
    tcgetattr(pty.slave, &after);
    ExpectSameTermios(after, found);

    // A start-up failure's line goes to standard error, never to the caller.
    Bbs broken = RemoteBbs("stdio-broken");
    std::remove((broken.ra / "CONFIG.RA").c_str());
    DoorProcess failing;
    StartDoor(failing, broken, {"DOOR_LINE=stdio"}, {{pty.slave, 0}, {pty.slave, 1}}, err);
    ASSERT_TRUE(failing.Wait());
    // The same pty again, with the first call's output already read, so what arrives here comes
    // from the failing door.
    PtyCaller quiet(pty.master);
    quiet.WaitFor([] { return false; }, 0.2);
    EXPECT_EQ(quiet.data.find("ERROR"), std::string::npos) << quiet.data;
    // Looked for with the raw byte \xFE, not the UTF-8 form that the screen checks use.
    EXPECT_NE(ReadFile(err).find("\xFE ERROR"), std::string::npos) << ReadFile(err);
}

}  // namespace
}  // namespace linetest
