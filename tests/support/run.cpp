/*
 * Runs a program on pipes or a pseudo-terminal, gathers what it prints and turns its end into a
 * Result. Start builds the descriptors, hands them to the launcher and leaves the parent's ends,
 * set nonblocking, in a Child. Finish drains those ends until the process has been reaped, and
 * Close releases what is still open. Start therefore comes first and Close last; ModesNow needs
 * the pty's master open, so it belongs before Close.
 */
#include "tests/support/run.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "tests/support/launch.h"

namespace testsupport {

// When the pty or a stream's pipe cannot be made, the Child comes back with pid -1, and Finish
// then returns at once with exitCode -1.
Child Start(const Spawn& spawn) {
    Child child;
    int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1}, gone[2] = {-1, -1};
    int master = -1, slave = -1;
    Launch launch;
    launch.program = spawn.binary;
    launch.args = spawn.args;
    launch.cwd = spawn.cwd;
    launch.locale = spawn.locale;
    launch.env = {"TERM=xterm"};
    launch.env.insert(launch.env.end(), spawn.env.begin(), spawn.env.end());
    if (spawn.pty) {
        winsize size{};
        size.ws_row = 25;
        size.ws_col = 80;
        if (openpty(&master, &slave, nullptr, nullptr, &size) != 0) return child;
        fcntl(master, F_SETFD, FD_CLOEXEC);
        tcgetattr(slave, &child.before);
        if (const char* name = ttyname(slave)) child.slaveName = name;
        launch.terminal = slave;
        launch.controllingTerminal = true;
    } else {
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return child;
        if (spawn.separateError && pipe2(err, O_CLOEXEC) != 0) return child;
        // Without separateError one write end serves both 1 and 2, so output and errors arrive in
        // the order they were written.
        launch.descriptors = {{in[0], 0}, {out[1], 1}, {spawn.separateError ? err[1] : out[1], 2}};
    }
    if (spawn.closedOutput && pipe2(gone, O_CLOEXEC) == 0) {
        // With its reader gone before the launch, the program's first write meets a broken pipe:
        // SIGPIPE, or EPIPE where that signal is blocked.
        close(gone[0]);
        launch.descriptors.push_back({gone[1], 1});
    }
    const std::vector<int> blocked = spawn.blocked;
    launch.inChild = [blocked] {
        // What the test runner ignores or holds is not what a BBS gives its door.
        for (int sig = 1; sig < 32; ++sig) signal(sig, SIG_DFL);
        sigset_t mask;
        sigemptyset(&mask);
        for (int sig : blocked) sigaddset(&mask, sig);
        sigprocmask(SIG_SETMASK, &mask, nullptr);
    };
    child.start = std::chrono::steady_clock::now();
    child.pid = Start(launch);
    if (gone[1] >= 0) close(gone[1]);
    if (spawn.pty) {
        child.out = master;
        child.slave = slave;
        if (!spawn.input.empty()) (void)!write(master, spawn.input.data(), spawn.input.size());
    } else {
        close(in[0]);
        close(out[1]);
        if (err[1] >= 0) close(err[1]);
        // The input is small: it fits the pipe. A program that does not read
        // it must not stop the test.
        signal(SIGPIPE, SIG_IGN);
        if (!spawn.input.empty()) (void)!write(in[1], spawn.input.data(), spawn.input.size());
        // This gives the program end of file after its input; one that reads to the end would
        // otherwise wait until the time limit.
        close(in[1]);
        child.out = out[0];
        child.err = err[0];
    }
    // Finish reads each descriptor until nothing is left; a blocking read there would hold it past
    // its time limit.
    for (int fd : {child.out, child.err})
        if (fd >= 0) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    return child;
}

Result Finish(Child& child, double timeoutSeconds, const std::function<void(pid_t, const std::string&)>& hook) {
    Result result;
    if (child.pid < 0) return result;
    int status = 0;
    auto drainOne = [](int fd, std::string& into) {
        if (fd < 0) return;
        char buf[65536];
        for (;;) {
            ssize_t n = read(fd, buf, sizeof buf);
            if (n > 0) {
                into.append(buf, static_cast<size_t>(n));
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            return;
        }
    };
    auto drain = [&] {
        drainOne(child.out, result.output);
        drainOne(child.err, result.error);
    };
    for (;;) {
        pollfd p[2] = {{child.out, POLLIN, 0}, {child.err, POLLIN, 0}};
        poll(p, child.err >= 0 ? 2 : 1, 20);
        drain();
        if (waitpid(child.pid, &status, WNOHANG) == child.pid) break;
        double passed = std::chrono::duration<double>(std::chrono::steady_clock::now() - child.start).count();
        if (passed > timeoutSeconds) {
            kill(child.pid, SIGKILL);
            // SIGKILL cannot be caught, so a wait without WNOHANG is enough to reap the process;
            // by the header's 128 + signal the exit code becomes 128 + 9 = 137.
            waitpid(child.pid, &status, 0);
            result.timedOut = true;
            break;
        }
        if (hook) hook(child.pid, result.output);
    }
    result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - child.start).count();
    // Output written between the loop's last drain and the process's end is still in the pipe or
    // terminal.
    drain();
    if (child.slave < 0) {
        close(child.out);
        child.out = -1;
    }
    if (child.err >= 0) close(child.err);
    child.err = -1;
    result.exitCode = ExitCode(status);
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
    if (child.err >= 0) close(child.err);
    if (child.slave >= 0) close(child.slave);
    child.out = child.err = child.slave = -1;
}

// Compares field by field, because a memcmp of the whole struct would also take in c_line, the
// separate speed fields and padding.
bool SameModes(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
           std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

}  // namespace testsupport
