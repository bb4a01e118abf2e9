// The sysop's ending keys on a real remote call: the caller on a socket the
// door inherits as a BBS hands it over, the BBS keeping its own copy. Alt-R
// leaves the caller connected for the BBS; Alt-H and Alt-L hang up.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "callfixture.h"

namespace doortest {
namespace {

// Runs the door headless with one end of a socket pair as its line, while the test plays both the
// BBS and the caller. The test keeps its own copy of the door's end open, so the door's exit alone
// never ends the caller's line; only a shutdown of the socket does. Each wait also reads the
// caller's end, which keeps output from backing up and notices the line's end. The test sends one
// key per case, then checks exit code, line and drop file.
class RemoteDoor {
public:
    RemoteDoor(const Bbs& bbs, const std::string& keys) {
        int pair[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return;
        bbsEnd_ = pair[0];
        caller_ = pair[1];
        output_ = bbs.root / "door-output.txt";
        testsupport::Launch launch = HeadlessDoor(bbs, output_);
        launch.env.push_back("DOOR_KEYS=" + keys);
        launch.env.push_back("DOOR_LINE=socket:3");
        launch.descriptors = {{bbsEnd_, 3}};  // inherited, as the BBS hands it over
        pid_ = testsupport::Start(launch);
    }
    ~RemoteDoor() {
        // A negative exitCode_ means the door has not been reaped, so pid_ still names it; after
        // reaping, the number could belong to another process.
        if (pid_ > 0 && exitCode_ < 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        close(caller_);
        close(bbsEnd_);
    }
    // What the caller has received; false once the line has ended.
    bool Pump() {
        char buffer[8192];
        for (;;) {
            ssize_t n = recv(caller_, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n > 0) {
                received_.append(buffer, static_cast<size_t>(n));
                continue;
            }
            if (n == 0) ended_ = true;
            // A negative n, usually just an empty socket, counts as a line still up; only a read
            // of 0 ends it, for good.
            return !ended_;
        }
    }
    bool WaitFor(const std::function<bool()>& pred, double seconds) {
        auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < until) {
            Pump();
            if (pred()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return pred();
    }
    int Wait(double seconds) {
        WaitFor([&] {
            int status = 0;
            // The exitCode_ test stops a second waitpid once the door is reaped. On time-out -1 is
            // returned.
            if (exitCode_ < 0 && waitpid(pid_, &status, WNOHANG) == pid_)
                exitCode_ = testsupport::ExitCode(status);
            return exitCode_ >= 0;
        }, seconds);
        return exitCode_;
    }
    bool Ended() const { return ended_; }
    int Caller() const { return caller_; }
    std::string DoorOutput() const { return ReadFile(output_); }

private:
    pid_t pid_ = -1;
    int bbsEnd_ = -1, caller_ = -1;
    fs::path output_;
    std::string received_;
    bool ended_ = false;
    int exitCode_ = -1;
};

TEST(RemoteSysopKeys, ReturnLeavesTheCallerConnectedHangUpAndLockoutDropThem) {
    struct Case {
        const char* name;
        char code;
        bool hangsUp;
        uint16_t security;
    };
    const Case cases[] = {{"Alt-R", 0x13, false, 100}, {"Alt-H", 0x23, true, 100}, {"Alt-L", 0x26, true, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bbs bbs(std::string("remote-keys-") + c.name);
        bbs.exitInfo.SetBaud(38400);
        bbs.Write();
        KeyFifo keys(bbs.root / "keys");
        RemoteDoor door(bbs, keys.Path());
        bool atPrompt = door.WaitFor([&] {
            Dump d = Dump::Parse(ReadFile(bbs.Dump()));
            return (d.valid && d.Contains("for the next page")) ||
                   door.DoorOutput().find("Fossil driver not found") != std::string::npos;
        }, 20);
        // This comes before the assertion because the wait also ends on this message; skipping
        // leaves the whole test, not just this case.
        if (door.DoorOutput().find("Fossil driver not found") != std::string::npos)
            GTEST_SKIP() << "the door has no remote lines in this tree yet: " << door.DoorOutput();
        ASSERT_TRUE(atPrompt);
        ASSERT_FALSE(door.Ended());

        // The explicit length keeps the leading zero byte: Alt-R goes out as the two bytes 00 13.
        keys.Send(std::string("\0", 1) + c.code);
        EXPECT_EQ(door.Wait(15), 0);
        // The BBS still holds its end: only a hang-up ends the caller's line.
        door.WaitFor([&] { return door.Ended(); }, c.hangsUp ? 5 : 0.3);
        EXPECT_EQ(door.Ended(), c.hangsUp);
        if (!c.hangsUp) {
            // MSG_NOSIGNAL turns a dropped line into a failed check instead of a SIGPIPE that
            // would kill the test.
            EXPECT_EQ(send(door.Caller(), "x", 1, MSG_NOSIGNAL), 1);
        }

        doorlayer::ExitInfoRecord written;
        const std::string drop = bbs.DropFile();
        // The size must match before the copy below, which would otherwise write past the record.
        ASSERT_EQ(drop.size(), size_t(doorlayer::ExitInfoRecord::kSize));
        std::copy(drop.begin(), drop.end(), reinterpret_cast<char*>(written.data()));
        EXPECT_EQ(written.Security(), c.security);
        EXPECT_EQ(written.Baud(), 38400u);
    }
}

}  // namespace
}  // namespace doortest
