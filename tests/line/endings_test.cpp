// How whole remote calls of the real door end, seen from the caller's end
// and from the serial device: the shell notice reaches the caller while the
// shell runs, a caller who hangs up during a tune ends the call at once, and
// a serial line's settings are as the door found them after every ending.
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "doorlayer/line/input.h"
#include "doorlayer/line/port.h"
#include "platform/line/ttyline.h"
#include "tests/doorlayer/layerfixture.h"
#include "tests/door/ptydoor.h"
#include "tests/line/caller.h"
#include "tests/support/pty.h"
#include "doorlayer/state.h"

namespace linetest {
namespace {

namespace fs = std::filesystem;
using doortest::ReadFile;
using doortest::WriteFile;

// A demo BBS from mkbbs under root, its caller on a 38400 bps line; false
// when mkbbs failed.
bool MakeDemoBbs(const fs::path& root, std::string& log) {
    const std::string make = std::string(MKBBS_PROGRAM) + " " + (root / "bbs").string() + " --baud 38400 --ansi > " +
                             (root / "mkbbs.txt").string() + " 2>&1";
    const bool made = system(make.c_str()) == 0;
    log = ReadFile(root / "mkbbs.txt");
    return made;
}

bool DropFileWritten(const fs::path& node) {
    doorlayer::ExitInfoRecord written;
    const std::string drop = ReadFile(node / "EXITINFO.BBS");
    if (drop.size() != size_t(doorlayer::ExitInfoRecord::kSize)) return false;
    std::copy(drop.begin(), drop.end(), reinterpret_cast<char*>(written.data()));
    return written.WriteTime() != "--:--";
}

// Alt-J on a remote call: the caller reads prompt 72 while the shell still
// runs (the shell waits until the test has seen it), and prompt 73 after.
TEST(CallEndings, TheCallerReadsTheShellNoticeBeforeTheShellEnds) {
    SKIP_WITHOUT_PSEUDO_TERMINALS();
    doortest::Bbs bbs("shellnotice");
    std::string log;
    ASSERT_TRUE(MakeDemoBbs(bbs.root, log)) << log;
    const fs::path demo = bbs.root / "bbs";
    bbs.ra = demo / "ra";
    bbs.node = demo / "node1";
    const fs::path started = bbs.root / "started", go = bbs.root / "go", ended = bbs.root / "ended";
    const fs::path script = bbs.root / "sysop-shell";
    WriteFile(script, "#!/bin/sh\ntouch " + started.string() + "\ni=0\nwhile [ ! -e " + go.string() +
                          " ] && [ $i -lt 200 ]; do sleep 0.05; i=$((i+1)); done\ntouch " + ended.string() + "\n");
    fs::permissions(script, fs::perms::owner_all);

    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    doortest::PtyDoor door(bbs,
                           {"SHELL=" + script.string(), "DOS_DRIVE_C=" + demo.string(),
                            "DOOR_LINE=socket:" + std::to_string(pair[0])},
                           pair[0]);
    close(pair[0]);
    ASSERT_GT(door.Door(), 0);
    Caller caller(pair[1], false);
    auto both = [&](const std::function<bool()>& pred, double seconds) {
        auto start = Clock::now();
        while (!pred()) {
            if (SecondsSince(start) > seconds) return false;
            door.WaitFor([] { return true; }, 0);
            caller.Pump(20);
        }
        return true;
    };
    ASSERT_TRUE(both([&] { return caller.Prompts() == 1; }, 20)) << caller.screen.Text();

    const size_t before = caller.data.size();
    door.Type("\x1bj");  // Alt-J
    const auto pressed = Clock::now();
    const std::string notice = "The sysop is shelling to DOS";
    ASSERT_TRUE(both([&] { return caller.data.find(notice, before) != std::string::npos; }, 5))
        << "the notice did not come while the shell ran: " << testing::PrintToString(caller.data.substr(before));
    RecordProperty("notice_after_key_seconds", std::to_string(SecondsSince(pressed)));
    // The shell cannot have ended: it waits for the test.
    EXPECT_FALSE(fs::exists(ended));
    EXPECT_TRUE(both([&] { return fs::exists(started); }, 5));
    WriteFile(go, "");

    // Back from the shell: prompt 73, then the sysop hangs up. The caller's
    // prompt 73 comes after the door has taken the terminal back (the screen
    // restored before it already shows the page prompt).
    ASSERT_TRUE(both([&] { return fs::exists(ended) && door.OutputHas("for the next page") &&
                                  caller.data.find("The sysop is back", before) != std::string::npos; },
                     10))
        << testing::PrintToString(caller.data.substr(before));
    door.Type("\x1bh");  // Alt-H
    EXPECT_EQ(door.Wait(), 0);
    EXPECT_TRUE(DropFileWritten(bbs.node));
    close(pair[1]);
}

// A caller who hangs up during a tune: the lost carrier stops it and ends
// the call within a few seconds, instead of holding the node for the tune's
// whole minute.
TEST(CallEndings, ACallerWhoHangsUpDuringATuneEndsTheCallAtOnce) {
    char pattern[] = "/tmp/tunecall-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const fs::path root = pattern;
    std::string log;
    ASSERT_TRUE(MakeDemoBbs(root, log)) << log;
    const fs::path bbs = root / "bbs";
    // Eight whole notes at tempo 32: a minute of music in the lockout text,
    // with the sysop available (the speaker plays, whatever the hour).
    WriteFile(bbs / "ra" / "txt" / "LOCKOUT.ANS", "Locked out.\r\n\x1b[MT32L1CCCCCCCC\x0e\r\nBye.\r\n");
    WriteFile(bbs / "ra" / "PAGESTAT.RA", "3\r\n");
    const fs::path fifo = root / "keys";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const int keys = open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(keys, 0);
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    const std::string err = (root / "err.txt").string();
    DoorProcess door;
    StartDoorIn(door, (bbs / "node1").string(),
                {"RA=" + (bbs / "ra").string(), "DOS_DRIVE_C=" + bbs.string(), "DOOR_KEYS=" + fifo.string(),
                 "DOOR_LINE=socket:3"},
                {{fds[0], 3}}, err);
    Caller caller(fds[1], false);
    ASSERT_TRUE(caller.WaitFor([&] { return caller.Prompts() == 1; })) << ReadFile(err);
    ASSERT_EQ(write(keys, "\0\x26", 2), 2);  // Alt-L
    // The tune's bytes reach the caller as it plays; the caller hangs up.
    EXPECT_TRUE(caller.WaitFor([&] { return caller.data.find('\x0e') != std::string::npos; }, 3))
        << caller.screen.Text();
    caller.Hangup();
    const auto gone = Clock::now();
    ASSERT_TRUE(door.Wait(20)) << ReadFile(err);
    const double after = std::chrono::duration<double>(door.endedAt - gone).count();
    RecordProperty("exit_after_hangup_seconds", std::to_string(after));
    EXPECT_EQ(door.exitCode, 0) << ReadFile(err);
    EXPECT_LT(after, 3.0);
    EXPECT_TRUE(DropFileWritten(bbs / "node1"));
    close(keys);
    close(fds[0]);
    fs::remove_all(root);
}

// ---- the serial line's settings ----

// A pseudo-terminal as the door's serial device, with settings of its own
// that the door must give back: cooked, 9600 bps, hang-up on close, no
// flow control.
struct SerialDevice {
    int master = -1, keep = -1;
    std::string slave;
    termios found{};
    SerialDevice() {
        master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        grantpt(master);
        unlockpt(master);
        slave = ptsname(master);
        fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
        keep = open(slave.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        termios t{};
        tcgetattr(keep, &t);
        cfsetspeed(&t, B9600);
        t.c_cflag |= HUPCL;
        t.c_cflag &= ~CRTSCTS;
        t.c_iflag &= ~(IXON | IXOFF);
        tcsetattr(keep, TCSANOW, &t);
        tcgetattr(keep, &found);
    }
    ~SerialDevice() {
        close(keep);
        close(master);
    }
    // What the door sent, read away so that it never waits for room.
    void ReadAway() {
        char buffer[4096];
        while (read(master, buffer, sizeof buffer) > 0) {
        }
    }
    termios Now() const {
        termios t{};
        tcgetattr(keep, &t);
        return t;
    }
};

::testing::AssertionResult AsFound(const termios& now, const termios& found) {
    if (now.c_iflag == found.c_iflag && now.c_oflag == found.c_oflag && now.c_cflag == found.c_cflag &&
        now.c_lflag == found.c_lflag && cfgetospeed(&now) == cfgetospeed(&found) &&
        std::memcmp(now.c_cc, found.c_cc, sizeof now.c_cc) == 0)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << std::hex << "iflag " << now.c_iflag << " (found " << found.c_iflag
                                         << "), cflag " << now.c_cflag << " (found " << found.c_cflag << "), lflag "
                                         << now.c_lflag << " (found " << found.c_lflag << ")";
}

// Every way the real door ends a call on a serial device leaves the device
// as it found it; during the call it is raw, with RTS/CTS and XON/XOFF on
// from the flow-control byte.
TEST(CallEndings, EveryEndingLeavesTheSerialDeviceAsFound) {
    SKIP_WITHOUT_PSEUDO_TERMINALS();
    struct Case {
        const char* name;
        std::string key;     // through DOOR_KEYS at the first page prompt
        int signal;          // or sent then
        int16_t timeLeft;
        uint16_t inactivity; // seconds
    };
    const Case cases[] = {
        {"Alt-H", std::string("\0\x23", 2), 0, 60, 300},
        {"Alt-R", std::string("\0\x13", 2), 0, 60, 300},
        {"time up", std::string("\0\x50", 2), 0, 1, 300},  // cursor down at one minute left
        {"inactivity", "", 0, 60, 16},                     // warned after 1 s, ended 15 s later
        {"SIGHUP", "", SIGHUP, 60, 300},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        doortest::Bbs bbs(std::string("serial-") + std::to_string(&c - cases));
        bbs.exitInfo.SetBaud(38400);
        bbs.exitInfo.SetTimeLeft(c.timeLeft);
        bbs.config.SetInactivityTimeout(c.inactivity);
        bbs.Write();
        SerialDevice device;
        doortest::KeyFifo keys(bbs.root / "keys");
        bool atPrompt = false, acted = false;
        termios during{};
        doortest::RunOptions options;
        options.keysPath = keys.Path();
        options.env = {"DOOR_LINE=tty:" + device.slave};
        options.whileRunning = [&](pid_t pid) {
            device.ReadAway();
            if (acted) return;
            doortest::Dump d = doortest::Dump::Parse(ReadFile(bbs.Dump()));
            if (!d.valid || !d.Contains("for the next page")) return;
            atPrompt = true;
            during = device.Now();
            if (!c.key.empty()) keys.Send(c.key);
            if (c.signal != 0) kill(pid, c.signal);
            acted = true;
        };
        doortest::DoorRun run = doortest::RunDoor(bbs, options);
        ASSERT_FALSE(run.timedOut) << run.out;
        EXPECT_EQ(run.exitCode, 0) << run.out;
        ASSERT_TRUE(atPrompt);
        EXPECT_EQ(during.c_lflag & (ICANON | ECHO | ISIG), 0u);
        EXPECT_NE(during.c_cflag & CRTSCTS, 0u);
        EXPECT_NE(during.c_iflag & IXON, 0u);
        EXPECT_NE(during.c_iflag & IXOFF, 0u);
        EXPECT_TRUE(AsFound(device.Now(), device.found));
        EXPECT_TRUE(DropFileWritten(bbs.node));
    }
}

// A serial device whose DCD the test drops.
class DcdDevice : public platform::TtyLine {
public:
    using TtyLine::TtyLine;
    bool dcd = true;

protected:
    int ModemControl(unsigned long request, int* bits) override {
        if (request == TIOCMGET) *bits = dcd ? TIOCM_CAR : 0;
        return 0;
    }
};

class LostCarrierTest : public doortest::LayerTest {};

// DCD drops while the door waits for a key: the call ends as a lost
// carrier, and the device is as found.
TEST_F(LostCarrierTest, ALostCarrierLeavesTheSerialDeviceAsFound) {
    SKIP_WITHOUT_PSEUDO_TERMINALS();
    SerialDevice device;
    DcdDevice line([&] { return device.slave; }, -1);
    doorlayer::devices.line = &line;
    doorlayer::state.files.ExitInfo.SetBaud(38400);
    doorlayer::StartPort(38400);
    ASSERT_FALSE(doorlayer::state.port.LocalMode);
    const termios during = device.Now();
    EXPECT_NE(during.c_cflag & CRTSCTS, 0u);
    clock.OnWait([&] { line.dcd = false; });
    EXPECT_EQ(ExitCodeOf([] { doorlayer::GetKey(); }), 0);
    clock.OnWait(nullptr);
    EXPECT_TRUE(AsFound(device.Now(), device.found));
    doorlayer::devices.line = nullptr;
}

}  // namespace
}  // namespace linetest
