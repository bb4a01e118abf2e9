#include "tests/hardening/run.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace hardening {

namespace {

std::vector<std::string> Environment(const Spawn& spawn) {
    std::vector<std::string> env = {"PATH=/usr/bin:/bin", "LC_ALL=C.UTF-8", "TERM=xterm"};
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TZ"})
        if (const char* v = std::getenv(name)) env.push_back(std::string(name) + "=" + v);
    env.insert(env.end(), spawn.env.begin(), spawn.env.end());
    return env;
}

}  // namespace

Child Start(const Spawn& spawn) {
    Child child;
    int in[2] = {-1, -1}, out[2] = {-1, -1};
    int master = -1, slave = -1;
    if (spawn.pty) {
        winsize size{};
        size.ws_row = 25;
        size.ws_col = 80;
        if (openpty(&master, &slave, nullptr, nullptr, &size) != 0) return child;
        tcgetattr(slave, &child.before);
        if (const char* name = ttyname(slave)) child.slaveName = name;
    } else if (pipe(in) != 0 || pipe(out) != 0) {
        return child;
    }
    std::vector<std::string> env = Environment(spawn);
    child.start = std::chrono::steady_clock::now();
    child.pid = fork();
    if (child.pid == 0) {
        if (spawn.pty) {
            setsid();
            ioctl(slave, TIOCSCTTY, 0);
            dup2(slave, 0);
            dup2(slave, 1);
            dup2(slave, 2);
            close(master);
            if (slave > 2) close(slave);
        } else {
            dup2(in[0], 0);
            dup2(out[1], 1);
            dup2(out[1], 2);
            close(in[0]);
            close(in[1]);
            close(out[0]);
            close(out[1]);
        }
        if (spawn.closedOutput) {
            int gone[2];
            if (pipe(gone) == 0) {
                close(gone[0]);
                dup2(gone[1], 1);
                close(gone[1]);
            }
        }
        // What the test runner ignores or holds is not what a BBS gives its door.
        for (int sig = 1; sig < 32; ++sig) signal(sig, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        for (int sig : spawn.blocked) sigaddset(&none, sig);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        if (!spawn.cwd.empty() && chdir(spawn.cwd.c_str()) != 0) _exit(126);
        std::vector<char*> argv, envp;
        argv.push_back(const_cast<char*>(spawn.binary.c_str()));
        for (const auto& a : spawn.args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        execve(spawn.binary.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    if (spawn.pty) {
        child.out = master;
        child.slave = slave;
        if (!spawn.input.empty()) (void)!write(master, spawn.input.data(), spawn.input.size());
    } else {
        close(in[0]);
        close(out[1]);
        // Small inputs only: they fit the pipe.
        if (!spawn.input.empty()) (void)!write(in[1], spawn.input.data(), spawn.input.size());
        close(in[1]);
        child.out = out[0];
    }
    fcntl(child.out, F_SETFL, fcntl(child.out, F_GETFL) | O_NONBLOCK);
    return child;
}

Result Finish(Child& child, double timeoutSeconds, const std::function<void(pid_t, const std::string&)>& hook) {
    Result result;
    if (child.pid < 0) return result;
    int status = 0;
    bool ended = false;
    auto drain = [&] {
        char buf[65536];
        for (;;) {
            ssize_t n = read(child.out, buf, sizeof buf);
            if (n > 0) {
                result.output.append(buf, static_cast<size_t>(n));
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            return;
        }
    };
    while (!ended) {
        pollfd p{child.out, POLLIN, 0};
        poll(&p, 1, 20);
        drain();
        if (waitpid(child.pid, &status, WNOHANG) == child.pid) {
            ended = true;
            break;
        }
        double passed = std::chrono::duration<double>(std::chrono::steady_clock::now() - child.start).count();
        if (passed > timeoutSeconds) {
            kill(child.pid, SIGKILL);
            waitpid(child.pid, &status, 0);
            result.timedOut = true;
            break;
        }
        if (hook) hook(child.pid, result.output);
    }
    result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - child.start).count();
    drain();
    if (child.slave < 0) {
        close(child.out);
        child.out = -1;
    }
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
    return result;
}

bool ModesNow(const Child& child, termios& modes) {
    int fd = open(child.slaveName.c_str(), O_RDWR | O_NOCTTY);
    if (fd < 0) return false;
    bool ok = tcgetattr(fd, &modes) == 0;
    close(fd);
    return ok;
}

void Close(Child& child) {
    if (child.out >= 0) close(child.out);
    if (child.slave >= 0) close(child.slave);
    child.out = child.slave = -1;
}

bool SameModes(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
           std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

bool MakeNullDevice(const std::string& path) {
    return geteuid() == 0 && mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
}

}  // namespace hardening
