/*
 * Starts programs with their descriptors, terminal, directory and environment laid out beforehand.
 * Start prepares the argument and environment arrays, forks and returns in the parent without
 * waiting, while the child works through its setup in a fixed order and ends in exec. StartTelnet
 * uses it on a new pseudo-terminal, and ExitCode reads the status that the caller's own wait
 * brings.
 */
#include "tests/support/launch.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <pty.h>

#include <algorithm>
#include <cstdlib>

namespace testsupport {

std::vector<std::string> CleanEnvironment(const std::string& locale) {
    std::vector<std::string> env = {"PATH=/usr/bin:/bin", "LC_ALL=" + locale};
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TZ"})
        if (const char* v = std::getenv(name)) env.push_back(std::string(name) + "=" + v);
    return env;
}

pid_t Start(const Launch& launch) {
    // Everything the child needs is made before the fork.
    std::vector<std::string> env = CleanEnvironment(launch.locale);
    env.insert(env.end(), launch.env.begin(), launch.env.end());
    // These arrays only point into launch and env, so env must not grow once they are filled.
    std::vector<char*> argv, envp;
    argv.push_back(const_cast<char*>(launch.program.c_str()));
    for (const auto& a : launch.args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<int> targets;
    for (const auto& d : launch.descriptors) targets.push_back(d.second);
    // The closing loop below walks the gaps between the targets upwards and needs them sorted.
    std::sort(targets.begin(), targets.end());

    pid_t pid = fork();
    // The parent and a failed fork (-1) both leave here. The rest runs in the child and must not
    // return into the test's code.
    if (pid != 0) return pid;

    // The test's descriptors out of the way first, so the standard ones
    // cannot cover them.
    std::vector<int> moved;
    for (const auto& d : launch.descriptors) moved.push_back(fcntl(d.first, F_DUPFD, 100));
    if (launch.terminal >= 0) {
        if (launch.foregroundGroup) {
            // The new group's id is the child's own pid, which is why getpid() names it below.
            setpgid(0, 0);
            // Taking the foreground from the background would stop us.
            sigset_t block, old;
            sigemptyset(&block);
            sigaddset(&block, SIGTTOU);
            sigprocmask(SIG_BLOCK, &block, &old);
            tcsetpgrp(launch.terminal, getpid());
            sigprocmask(SIG_SETMASK, &old, nullptr);
        } else {
            // A new session has no controlling terminal yet, and its leader is the one that can
            // take one with TIOCSCTTY.
            setsid();
            if (launch.controllingTerminal) ioctl(launch.terminal, TIOCSCTTY, 0);
        }
        dup2(launch.terminal, 0);
        dup2(launch.terminal, 1);
        if (launch.errPath.empty()) dup2(launch.terminal, 2);
        // A terminal already at 0 to 2 is in use as a standard descriptor and stays open.
        if (launch.terminal > 2) close(launch.terminal);
    } else {
        int in = open("/dev/null", O_RDONLY);
        dup2(in, 0);
        if (!launch.outPath.empty()) {
            int out = open(launch.outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(out, 1);
            if (launch.errPath.empty()) dup2(out, 2);
        }
    }
    if (!launch.errPath.empty()) dup2(open(launch.errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 2);
    // Reading from the copies lets pairs such as (5, 6) and (6, 5) swap without one overwriting
    // the other. Copies made by dup2 also lack close-on-exec, so they last into the program.
    for (size_t i = 0; i < moved.size(); ++i) dup2(moved[i], launch.descriptors[i].second);
    for (int fd : moved) close(fd);
    if (launch.onlyThese) {
        // With targets 4 and 7 this closes 3, then 5 to 6, then everything from 8 up.
        unsigned from = 3;
        for (int t : targets) {
            if (t < 3) continue;
            if (static_cast<unsigned>(t) > from) close_range(from, static_cast<unsigned>(t) - 1, 0);
            from = static_cast<unsigned>(t) + 1;
        }
        close_range(from, ~0U, 0);
    }
    // The output files are already open, so their relative paths start from the test's directory,
    // but a relative program path starts from cwd.
    if (!launch.cwd.empty() && chdir(launch.cwd.c_str()) != 0) _exit(126);
    if (launch.inheritEnvironment) {
        // The child's own copy of the test's environment, changed in place.
        for (const std::string& change : launch.env) {
            // The first equals sign splits, so A=b=c sets A to b=c.
            const size_t equals = change.find('=');
            if (equals == std::string::npos)
                unsetenv(change.c_str());
            else
                setenv(change.substr(0, equals).c_str(), change.c_str() + equals + 1, 1);
        }
    }
    // Variables set here reach the program through execv; envp was fixed before the fork.
    if (launch.inChild) launch.inChild();
    if (launch.inheritEnvironment) execv(launch.program.c_str(), argv.data());
    execve(launch.program.c_str(), argv.data(), envp.data());
    _exit(127);
}

int ExitCode(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    // A program killed by SIGKILL (9) gives 137.
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

pid_t StartTelnet(const std::string& telnetPath, const std::string& port, const std::string& term, int& master,
                  const winsize* window) {
    int slave = -1;
    master = -1;
    if (openpty(&master, &slave, nullptr, nullptr, window) != 0) return -1;
    Launch launch;
    launch.program = telnetPath;
    launch.args = {"127.0.0.1", port};
    launch.inheritEnvironment = true;
    launch.env = {"TERM=" + term};
    launch.terminal = slave;
    launch.controllingTerminal = true;
    pid_t pid = Start(launch);
    // With only the client holding the slave, the master sees a hang-up when the client ends.
    close(slave);
    return pid;
}

}  // namespace testsupport
