// The door on a pseudo-terminal of 80 x 24, the most common size, watched
// through a terminal emulator: the status bar's two rows and the cursor's row
// are on the terminal; a change of size redraws at once; a terminal too small
// gets a line naming the size needed while the call goes on.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>

#include "tests/suite/programs.h"
#include "tests/support/launch.h"
#include "tests/support/pty.h"
#include "tests/support/terminal.h"

namespace {

using namespace suitetest;
using Clock = std::chrono::steady_clock;

class DoorOnTerminal {
public:
    DoorOnTerminal(int rows, int columns, const std::string& nodeDir, const std::vector<std::string>& bbsEnv)
        : terminal_(rows, columns) {
        winsize size{static_cast<unsigned short>(rows), static_cast<unsigned short>(columns), 0, 0};
        if (openpty(&master_, &slave_, nullptr, nullptr, &size) != 0) return;
        fcntl(master_, F_SETFD, FD_CLOEXEC);  // the door has only the slave
        testsupport::Launch launch;
        launch.program = Binary("trivolozenda");
        launch.cwd = nodeDir;
        launch.locale = "C.UTF-8";
        launch.env = {"TERM=xterm", "DOOR_SCREEN=terminal"};
        launch.env.insert(launch.env.end(), bbsEnv.begin(), bbsEnv.end());
        launch.terminal = slave_;
        launch.controllingTerminal = true;
        pid_ = testsupport::Start(launch);
    }
    ~DoorOnTerminal() {
        if (pid_ > 0 && !ended_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (slave_ >= 0) close(slave_);
        if (master_ >= 0) close(master_);
    }
    bool Started() const { return pid_ > 0; }

    // Screen row (from 1) as text, trailing blanks dropped.
    std::string Row(int row) const { return terminal_.Row(row); }
    int CursorRow() const { return terminal_.Cursor().row + 1; }
    std::string Screen() const {
        std::string s;
        for (int r = 1; r <= terminal_.Rows(); ++r) s += Row(r) + "\n";
        return s;
    }

    // Feeds the door's output to the emulator until done() holds (true) or
    // the time is up (false); then takes what else comes within a moment.
    bool Until(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        const auto end = Clock::now() + limit;
        while (Clock::now() < end) {
            if (done()) return true;
            Read(50);
        }
        return done();
    }
    void Read(int timeoutMs) {
        pollfd p{master_, POLLIN, 0};
        if (poll(&p, 1, timeoutMs) <= 0 || !(p.revents & POLLIN)) return;
        char buf[8192];
        ssize_t n = read(master_, buf, sizeof buf);
        if (n > 0) terminal_.Write(buf, static_cast<size_t>(n));
    }
    void Drain() {
        for (int i = 0; i < 4; ++i) Read(25);
    }
    void Resize(int rows, int columns) {
        Drain();
        terminal_.Resize(rows, columns);
        winsize size{static_cast<unsigned short>(rows), static_cast<unsigned short>(columns), 0, 0};
        ioctl(master_, TIOCSWINSZ, &size);  // the door gets SIGWINCH
    }
    int End() {
        kill(pid_, SIGTERM);  // ends the call as a lost carrier does
        int status = 0;
        const auto end = Clock::now() + std::chrono::seconds(20);
        while (Clock::now() < end && waitpid(pid_, &status, WNOHANG) == 0) Read(50);
        ended_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    testsupport::Terminal terminal_;
    int master_ = -1, slave_ = -1;
    pid_t pid_ = -1;
    bool ended_ = false;
};

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The door's cursor row on its 25-row screen, from the dump's last line
// ("-- cursor ROW COL window ..."); 0 when there is no dump yet.
int DumpedCursorRow(const std::string& dumpPath) {
    const std::string dump = ReadFile(dumpPath);
    const size_t at = dump.rfind("-- cursor ");
    return at == std::string::npos ? 0 : std::atoi(dump.c_str() + at + 10);
}

TEST(DoorOnTerminal, At80x24TheBarAndTheCursorRowAreShownAndAResizeRedraws) {
    SKIP_WITHOUT_PSEUDO_TERMINALS();
    Scratch dir;
    std::vector<std::string> env = MakeDemo(dir / "bbs");
    const std::string dump = dir / "dump";
    env.push_back("DOOR_SCREEN_DUMP=" + dump);
    DoorOnTerminal door(24, 80, dir / "bbs/node1", env);
    ASSERT_TRUE(door.Started());

    // The first page waits for the space bar: the bar on rows 23 and 24.
    auto barAt = [&](int row) {
        return [&door, row] {
            return Contains(door.Row(row), "(Node") && Contains(door.Row(row + 1), "(F9)=Help") &&
                   Contains(door.Screen(), "you have to press SPACE");
        };
    };
    // The dump is written as the key wait starts, just after the screen is shown.
    ASSERT_TRUE(door.Until([&] { return barAt(23)() && DumpedCursorRow(dump) > 0; })) << door.Screen();
    // The screen's top row is left out, so its row N is the terminal's row N - 1,
    // the cursor's row included.
    const int cursorRow = DumpedCursorRow(dump);
    ASSERT_GT(cursorRow, 1);
    EXPECT_EQ(door.CursorRow(), cursorRow - 1) << door.Screen();

    // To 80 x 25: redrawn with all 25 rows, the bar on 24 and 25.
    door.Resize(25, 80);
    const auto start = Clock::now();
    ASSERT_TRUE(door.Until(barAt(24), std::chrono::seconds(5))) << door.Screen();
    EXPECT_EQ(door.CursorRow(), cursorRow);
    const auto redraw = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    std::printf("redrawn %lld ms after the change of size\n", static_cast<long long>(redraw.count()));
    EXPECT_LT(redraw.count(), 1000);  // the goal is 100 ms; a loaded machine gets room

    // Too small: one line names the size needed; the call goes on.
    door.Resize(20, 60);
    ASSERT_TRUE(door.Until([&] { return Contains(door.Row(1), "The door needs 80 x 24"); }, std::chrono::seconds(5)))
        << door.Screen();
    door.Resize(24, 80);
    ASSERT_TRUE(door.Until(barAt(23), std::chrono::seconds(5))) << door.Screen();

    EXPECT_EQ(door.End(), 0);
}

}  // namespace
