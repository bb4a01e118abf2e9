#include "tests/tools/toolrun.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "common/cp437.h"

namespace toolstest {

bool Exists(const std::string& path) { return std::filesystem::exists(path); }

namespace {

std::vector<std::string> Environment(const RunOptions& options) {
    std::vector<std::string> env = {"PATH=/usr/bin:/bin", "LC_ALL=" + options.locale, "TERM=xterm"};
    // The sanitizers' settings, when the suite runs under them.
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
        if (const char* v = std::getenv(name)) env.push_back(std::string(name) + "=" + v);
    // The tool's today is the test's today: both read the clock in one zone.
    if (const char* v = std::getenv("TZ")) env.push_back(std::string("TZ=") + v);
    env.insert(env.end(), options.env.begin(), options.env.end());
    return env;
}

// In the child: change directory and run the program; never returns.
[[noreturn]] void Exec(const std::string& binary, const std::vector<std::string>& args, const RunOptions& options) {
    if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(126);
    std::vector<std::string> env = Environment(options);
    std::vector<char*> argv, envp;
    argv.push_back(const_cast<char*>(binary.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    execve(binary.c_str(), argv.data(), envp.data());
    _exit(127);
}

int ExitCodeOf(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

}  // namespace

RunResult RunTool(const std::string& binary, const std::vector<std::string>& args, const RunOptions& options) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(out[1], 2);
        Exec(binary, args, options);
    }
    close(in[0]);
    close(out[1]);
    // The input is small; a program that does not read it must not block us.
    signal(SIGPIPE, SIG_IGN);
    if (!options.input.empty()) {
        ssize_t ignored = write(in[1], options.input.data(), options.input.size());
        (void)ignored;
    }
    close(in[1]);
    RunResult result;
    char buf[65536];
    for (;;) {
        ssize_t n = read(out[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        result.output.append(buf, static_cast<size_t>(n));
    }
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    result.exitCode = ExitCodeOf(status);
    return result;
}

PtyRun RunInPty(const std::string& binary, const std::vector<std::string>& args, const RunOptions& options,
                const std::vector<std::pair<std::string, std::string>>& keysAfter) {
    int master = -1, slave = -1;
    winsize size{25, 80, 0, 0};
    if (openpty(&master, &slave, nullptr, nullptr, &size) != 0) throw std::runtime_error("openpty failed");
    pid_t pid = fork();
    if (pid == 0) {
        close(master);
        setsid();
        ioctl(slave, TIOCSCTTY, 0);
        dup2(slave, 0);
        dup2(slave, 1);
        dup2(slave, 2);
        if (slave > 2) close(slave);
        Exec(binary, args, options);
    }
    PtyRun result;
    size_t nextKey = 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    bool exited = false;
    int status = 0;
    char buf[4096];
    while (std::chrono::steady_clock::now() < deadline) {
        while (nextKey < keysAfter.size() && result.output.find(keysAfter[nextKey].first) != std::string::npos) {
            const std::string& key = keysAfter[nextKey].second;
            ssize_t ignored = write(master, key.data(), key.size());
            (void)ignored;
            ++nextKey;
        }
        pollfd p{master, POLLIN, 0};
        int ready = poll(&p, 1, 50);
        if (ready > 0 && (p.revents & POLLIN)) {
            ssize_t n = read(master, buf, sizeof buf);
            if (n > 0) {
                result.output.append(buf, static_cast<size_t>(n));
                continue;
            }
        }
        if (!exited && waitpid(pid, &status, WNOHANG) == pid) exited = true;
        // Once the program has ended and its output is drained, stop.
        if (exited && (ready == 0 || (p.revents & (POLLHUP | POLLERR)))) break;
    }
    if (!exited) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    result.exitCode = ExitCodeOf(status);

    termios mode{};
    if (tcgetattr(slave, &mode) == 0) {
        result.terminalRestored = (mode.c_lflag & ICANON) && (mode.c_lflag & ECHO) && (mode.c_iflag & ICRNL);
        // Whatever input is still queued, read without line discipline.
        mode.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
        mode.c_cc[VMIN] = 0;
        mode.c_cc[VTIME] = 0;
        tcsetattr(slave, TCSANOW, &mode);
        ssize_t n = read(slave, buf, sizeof buf);
        if (n > 0) result.pendingInput.assign(buf, static_cast<size_t>(n));
    }
    close(slave);
    close(master);
    return result;
}

common::UserRecord PatternUser(int index, const std::string& name, uint16_t security, const std::string& subscription) {
    common::UserRecord r;
    for (size_t i = 0; i < r.kSize; ++i) r.bytes[i] = static_cast<uint8_t>(i * 7 + index * 13 + 1);
    r.SetName(common::ShortString(name));
    r.SetSecurity(security);
    r.SetSubscriptionDate(common::ShortString(subscription));
    return r;
}

common::FileAreaRecord PatternArea(int index, const std::string& path, bool cdRom) {
    common::FileAreaRecord r;
    for (size_t i = 0; i < r.kSize; ++i) r.bytes[i] = static_cast<uint8_t>(i * 5 + index * 11 + 3);
    r.SetFilePath(common::ShortString(path));
    r.SetAreaAttribute(static_cast<uint8_t>(cdRom ? (r.AreaAttribute() | 8) : (r.AreaAttribute() & ~8)));
    return r;
}

std::string Utf8(const std::string& cp437) { return common::Cp437ToUtf8(cp437); }

}  // namespace toolstest
