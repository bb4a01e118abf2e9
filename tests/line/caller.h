// A remote caller for whole calls of the real door: the door runs as its
// own process with one end of a connection as its line, and the caller on
// the other end reads what arrives onto a terminal emulator's 80 x 25
// screen (libvterm), answering telnet as a client does when asked to.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <libtelnet.h>
#include <vterm.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "common/cp437.h"
#include "tests/door/callfixture.h"
#include "tests/support/launch.h"
#include "tests/support/terminal.h"

namespace linetest {

using Clock = std::chrono::steady_clock;

inline double SecondsSince(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// The caller's terminal.
class CallerScreen {
public:
    // Code page 437 bytes, as a PC terminal program shows them; or, for a
    // terminal that reads UTF-8, the bytes as they come.
    void Feed(const std::string& bytes) { terminal_.Write(readsUtf8 ? bytes : common::Cp437ToUtf8(bytes)); }
    bool readsUtf8 = false;
    // A row from 1 as UTF-8, trailing blanks removed.
    std::string Row(int row) const { return terminal_.Row(row); }
    bool Contains(const std::string& utf8) const {
        for (int r = 1; r <= 25; ++r)
            if (Row(r).find(utf8) != std::string::npos) return true;
        return false;
    }
    // A cell, row and column from 1.
    VTermScreenCell Cell(int row, int col) const { return terminal_.Cell(row, col); }
    std::string Text() const {
        std::string all;
        for (int r = 1; r <= 25; ++r) all += Row(r) + "\n";
        return all;
    }

private:
    testsupport::Terminal terminal_;
};

// The caller's end of the connection.
class Caller {
public:
    Caller(int fd, bool telnet) : fd_(fd) {
        if (telnet) {
            static const telnet_telopt_t options[] = {{TELNET_TELOPT_ECHO, TELNET_WONT, TELNET_DO},
                                                      {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
                                                      {TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO},
                                                      {-1, 0, 0}};
            telnet_ = telnet_init(options, &Caller::OnEvent, 0, this);
        }
    }
    ~Caller() {
        if (telnet_) telnet_free(telnet_);
        Hangup();
    }
    Caller(const Caller&) = delete;
    Caller& operator=(const Caller&) = delete;

    // Reads what arrives within ms; false once the connection has ended.
    bool Pump(int ms) {
        if (fd_ < 0 || ended_) return false;
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, ms) <= 0) return true;
        char buffer[65536];
        ssize_t n = read(fd_, buffer, sizeof buffer);
        if (n <= 0) {
            ended_ = true;
            endedAt = Clock::now();
            return false;
        }
        if (telnet_)
            telnet_recv(telnet_, buffer, static_cast<size_t>(n));
        else
            Data(std::string(buffer, static_cast<size_t>(n)));
        return true;
    }
    // Pumps until the condition holds, the connection ends or the time is up.
    bool WaitFor(const std::function<bool()>& condition, double seconds = 20) {
        auto start = Clock::now();
        while (!condition()) {
            if (SecondsSince(start) > seconds) return false;
            if (!Pump(20) && !condition()) return false;
        }
        return true;
    }
    void Key(const std::string& bytes) {
        if (telnet_)
            telnet_send(telnet_, bytes.data(), bytes.size());
        else
            Write(bytes);
    }
    void Hangup() {
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
    }
    // How often the page prompt has come.
    int Prompts() const {
        int count = 0;
        for (size_t at = data.find("you have to press"); at != std::string::npos;
             at = data.find("you have to press", at + 1))
            ++count;
        return count;
    }
    bool Ended() const { return ended_; }

    std::string data;  // every data byte from the door, in order
    CallerScreen screen;
    Clock::time_point endedAt;

private:
    void Write(const std::string& bytes) {
        if (fd_ >= 0 && send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) < 0) {
        }
    }
    void Data(const std::string& bytes) {
        data += bytes;
        screen.Feed(bytes);
    }
    static void OnEvent(telnet_t*, telnet_event_t* event, void* self) {
        auto* caller = static_cast<Caller*>(self);
        if (event->type == TELNET_EV_DATA) caller->Data(std::string(event->data.buffer, event->data.size));
        if (event->type == TELNET_EV_SEND) caller->Write(std::string(event->data.buffer, event->data.size));
    }

    int fd_;
    telnet_t* telnet_ = nullptr;
    bool ended_ = false;
};

// The door as a running process, with descriptors of the test's choice.
struct DoorProcess {
    pid_t pid = -1;
    Clock::time_point started;
    int exitCode = -1;
    Clock::time_point endedAt;

    // Waits for the end; false when it did not end in time (then it is killed).
    bool Wait(double seconds = 30) {
        auto start = Clock::now();
        int status = 0;
        for (;;) {
            pid_t done = waitpid(pid, &status, WNOHANG);
            if (done == pid) break;
            if (SecondsSince(start) > seconds) {
                kill(pid, SIGKILL);
                waitpid(pid, &status, 0);
                exitCode = -1;
                return false;
            }
            usleep(2000);
        }
        endedAt = Clock::now();
        exitCode = testsupport::ExitCode(status);
        return true;
    }
    ~DoorProcess() {
        if (pid > 0 && exitCode == -1 && waitpid(pid, nullptr, WNOHANG) == 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
};

// Starts the door in the BBS's node directory. Each pair in fds puts the
// test's descriptor first at the door's number second; standard error goes
// to errPath (standard output too, unless it is one of the pairs).
// StartDoorIn does the same in any node directory, with the headless screen
// and the environment of the test's choice (RA and the rest).
inline void StartDoorIn(DoorProcess& door, const std::string& nodeDir, const std::vector<std::string>& extraEnv,
                        const std::vector<std::pair<int, int>>& fds, const std::string& errPath) {
    testsupport::Launch launch;
    launch.program = DOOR_PROGRAM;
    launch.cwd = nodeDir;
    launch.env = {"DOOR_SCREEN=headless"};
    launch.env.insert(launch.env.end(), extraEnv.begin(), extraEnv.end());
    launch.outPath = errPath;
    launch.descriptors = fds;
    door.started = Clock::now();
    door.pid = testsupport::Start(launch);
}

inline void StartDoor(DoorProcess& door, const doortest::Bbs& bbs, const std::vector<std::string>& extraEnv,
                      const std::vector<std::pair<int, int>>& fds, const std::string& errPath) {
    std::vector<std::string> env = {"RA=" + bbs.ra.string(), "DOOR_SCREEN_DUMP=" + bbs.Dump().string()};
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    StartDoorIn(door, bbs.node.string(), env, fds, errPath);
}

// The status bar's own texts: the caller never gets them.
inline bool HasStatusBarText(const std::string& data) {
    return data.find("(F9)=Help") != std::string::npos || data.find("(Node ") != std::string::npos ||
           data.find('\x16') != std::string::npos;
}

}  // namespace linetest
