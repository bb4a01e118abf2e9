// Runs of a program to its end, for tests that check what it prints and how
// it ends: standard input a pipe with the test's bytes (or a pseudo-terminal
// of 80 x 25), standard output and error read on one pipe or on two, a time
// limit, and a hook that may act on the process while it runs.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace testsupport {

struct Spawn {
    std::string binary;
    std::vector<std::string> args;
    std::string cwd;
    std::vector<std::string> env;  // NAME=VALUE added to a small clean set (with TERM=xterm)
    std::string locale = "C.UTF-8";  // LC_ALL
    std::string input;             // standard input's bytes (a pipe), unless pty
    bool pty = false;              // standard input, output and error on a pseudo-terminal of 80 x 25
    bool separateError = false;    // standard error on a pipe of its own (not with pty)
    bool closedOutput = false;     // standard output a pipe that nobody reads (its reader is gone)
    std::vector<int> blocked;      // signals held in the mask the program starts with
};

inline Spawn Program(std::string binary, std::vector<std::string> args, std::string cwd,
                     std::vector<std::string> env = {}, std::string input = {}) {
    Spawn s;
    s.binary = std::move(binary);
    s.args = std::move(args);
    s.cwd = std::move(cwd);
    s.env = std::move(env);
    s.input = std::move(input);
    return s;
}

struct Child {
    pid_t pid = -1;
    int out = -1;    // the pipe's read end, or the pty's master
    int err = -1;    // standard error's pipe, with separateError
    int slave = -1;  // the pty's slave, kept open by the test
    termios before{};  // the pty's modes before the program started
    std::string slaveName;
    std::chrono::steady_clock::time_point start;
};

struct Result {
    int exitCode = -1;  // the exit code, or 128 + the signal
    std::string output;  // standard output (and standard error, unless separateError)
    std::string error;   // standard error, with separateError
    double seconds = 0;
    bool timedOut = false;
};

Child Start(const Spawn& spawn);
// The pty's modes now (after the program ended too: its end hangs up the
// descriptors it had, so the slave is opened again by name).
bool ModesNow(const Child& child, termios& modes);
// Reads the output until the process ends (killed after timeout seconds).
// A pty's master stays open until the Child is closed with Close.
// hook, when given, is called with the process and the output so far
// after every read and at least every 20 ms.
Result Finish(Child& child, double timeoutSeconds,
              const std::function<void(pid_t, const std::string&)>& hook = {});
void Close(Child& child);
inline Result RunProgram(const Spawn& spawn, double timeoutSeconds = 20,
                         const std::function<void(pid_t, const std::string&)>& hook = {}) {
    Child child = Start(spawn);
    Result result = Finish(child, timeoutSeconds, hook);
    Close(child);
    return result;
}

// A shell command line run to its end (sh -c) in cwd (empty: the test's
// directory), standard input empty, standard error read apart, under the
// locale given: for tests that quote paths and redirect as a user would.
inline Result RunShell(const std::string& command, const std::string& cwd = "",
                       const std::string& locale = "C.UTF-8", double timeoutSeconds = 20) {
    Spawn spawn = Program("/bin/sh", {"-c", command}, cwd);
    spawn.locale = locale;
    spawn.separateError = true;
    return RunProgram(spawn, timeoutSeconds);
}

// The terminal modes compared as stty -g shows them.
bool SameModes(const termios& a, const termios& b);

}  // namespace testsupport
