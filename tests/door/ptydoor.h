// The real door on a pseudo-terminal, as a sysop starts it from a shell with
// job control: a session leader that waits for it, and the door in its own
// process group in the terminal's foreground (so that stop signals stop it).
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "callfixture.h"
#include "tests/support/launch.h"

namespace doortest {

class PtyDoor {
public:
    // extraFd: a descriptor the door inherits (a stand-in for the BBS's
    // caller socket), or -1. program and args: another program to run in
    // the node directory on the terminal instead of the door.
    PtyDoor(const Bbs& bbs, const std::vector<std::string>& extraEnv, int extraFd = -1,
            const char* program = DOOR_PROGRAM, std::vector<std::string> args = {}) {
        master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        grantpt(master_);
        unlockpt(master_);
        slaveName_ = ptsname(master_);
        winsize size{};
        size.ws_row = 25;
        size.ws_col = 80;
        ioctl(master_, TIOCSWINSZ, &size);
        // The test's own view of the terminal's modes.
        slave_ = open(slaveName_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        tcgetattr(slave_, &initial_);

        testsupport::Launch launch;
        launch.program = program;
        launch.args = std::move(args);
        launch.cwd = bbs.node.string();
        launch.locale = "C.UTF-8";
        launch.env = {"TERM=xterm", "RA=" + bbs.ra.string(), "DOOR_SCREEN_DUMP=" + bbs.Dump().string()};
        launch.env.insert(launch.env.end(), extraEnv.begin(), extraEnv.end());
        launch.foregroundGroup = true;
        if (extraFd >= 0) launch.descriptors = {{extraFd, extraFd}};

        int pidPipe[2];
        if (pipe2(pidPipe, O_CLOEXEC) != 0) return;
        leader_ = fork();
        if (leader_ == 0) {
            setsid();
            int tty = open(slaveName_.c_str(), O_RDWR);  // the controlling terminal
            launch.terminal = tty;
            pid_t door = testsupport::Start(launch);
            setpgid(door, door);
            ssize_t ignored = write(pidPipe[1], &door, sizeof door);
            (void)ignored;
            int status = 0;
            while (waitpid(door, &status, 0) < 0 && errno == EINTR) {
            }
            _exit(testsupport::ExitCode(status));
        }
        close(pidPipe[1]);
        if (read(pidPipe[0], &door_, sizeof door_) != sizeof door_) door_ = -1;
        close(pidPipe[0]);
    }

    ~PtyDoor() {
        if (leader_ > 0 && exitCode_ < 0) {
            if (door_ > 0) kill(door_, SIGKILL);
            kill(leader_, SIGKILL);
            waitpid(leader_, nullptr, 0);
        }
        close(slave_);
        close(master_);
    }

    pid_t Door() const { return door_; }
    const std::string& Output() const { return output_; }
    const termios& Initial() const { return initial_; }
    termios Modes() const {
        termios t{};
        tcgetattr(slave_, &t);
        return t;
    }
    // Keys as a terminal sends them.
    void Type(const std::string& bytes) {
        if (write(master_, bytes.data(), bytes.size()) < 0) perror("pty");
    }

    // Reads what the door writes until pred holds or the time is up.
    bool WaitFor(const std::function<bool()>& pred, double seconds = 10) {
        auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        for (;;) {
            Pump(20);
            if (pred()) return true;
            if (std::chrono::steady_clock::now() > until) return false;
        }
    }
    // Output after the given offset holds text.
    bool OutputHas(const std::string& text, size_t from = 0) const {
        return output_.find(text, from) != std::string::npos;
    }
    // The door's process state letter from /proc ('T' stopped).
    char State() const {
        std::ifstream in("/proc/" + std::to_string(door_) + "/stat");
        std::string line;
        std::getline(in, line);
        size_t close = line.rfind(')');
        return close != std::string::npos && close + 2 < line.size() ? line[close + 2] : '?';
    }
    // Waits for the door to end; its exit code (128 + signal), -1 on time-out.
    int Wait(double seconds = 10) {
        auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < until) {
            Pump(10);
            int status = 0;
            if (waitpid(leader_, &status, WNOHANG) == leader_) {
                exitCode_ = testsupport::ExitCode(status);
                Pump(0);
                return exitCode_;
            }
        }
        return -1;
    }

private:
    void Pump(int ms) {
        pollfd p{master_, POLLIN, 0};
        if (poll(&p, 1, ms) <= 0) return;
        char buffer[8192];
        for (;;) {
            ssize_t n = read(master_, buffer, sizeof buffer);
            if (n <= 0) break;
            output_.append(buffer, static_cast<size_t>(n));
            pollfd again{master_, POLLIN, 0};
            if (poll(&again, 1, 0) <= 0) break;
        }
    }

    int master_ = -1, slave_ = -1;
    std::string slaveName_;
    termios initial_{};
    pid_t leader_ = -1, door_ = -1;
    int exitCode_ = -1;
    std::string output_;
};

// Raw as the door sets it: no line editing, no echo, no signals from keys.
inline bool IsRaw(const termios& t) { return (t.c_lflag & (ICANON | ECHO | ISIG)) == 0; }
inline bool SameModes(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
           std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

}  // namespace doortest
