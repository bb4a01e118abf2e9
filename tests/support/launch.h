// One way for the tests to start a real program (the door, doorhost, the
// sysop tools): the environment from a small clean set plus the sanitizers'
// settings, a working directory, standard input, output and error where the
// test wants them (files, a pseudo-terminal, its own descriptors), and
// descriptors the program inherits at numbers of the test's choice.
#pragma once

#include <sys/ioctl.h>
#include <sys/types.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

struct Launch {
    std::string program;            // the path to run
    std::vector<std::string> args;  // after the program's own name
    std::string cwd;                // empty: the test's directory
    std::string locale = "C";       // LC_ALL
    std::vector<std::string> env;   // NAME=VALUE after the clean set
    // The test's own environment in place of the clean set (as a server the
    // test starts would get it); then an entry of env replaces the value of
    // its name, and a bare NAME removes it.
    bool inheritEnvironment = false;

    // Standard input is /dev/null, unless terminal is given.
    // Standard output goes to outPath (truncated); standard error there too,
    // unless errPath names a file of its own. Without either, the two are
    // the test's (or set by descriptors).
    std::string outPath, errPath;
    // A pseudo-terminal's slave for standard input and output (and standard
    // error, unless errPath is given); the program runs in a session of its
    // own, with the terminal as its controlling terminal when asked.
    int terminal = -1;
    bool controllingTerminal = false;
    // With terminal, the test's controlling terminal: no session of its own
    // but a process group of its own in the terminal's foreground, as a
    // shell with job control starts a program (so stop signals stop it).
    bool foregroundGroup = false;

    // Each pair puts the test's descriptor (first) at the program's number
    // (second), after the standard ones are in place (so 0 and 1 may be among
    // them).
    std::vector<std::pair<int, int>> descriptors;
    // No descriptor open in the program but 0 to 2 and those above.
    bool onlyThese = false;
    // Runs in the child last, just before the program starts (for what only
    // the child can do: an environment naming its own pid, with
    // inheritEnvironment; a descriptor it closes or makes).
    std::function<void()> inChild;
};

// The clean set: PATH, LC_ALL, and the sanitizers' settings and TZ when this
// process has them.
std::vector<std::string> CleanEnvironment(const std::string& locale);

// Starts the program; its pid, or -1 when it could not fork. A program that
// cannot start ends with 127 (126: no such working directory).
pid_t Start(const Launch& launch);

// A real telnet client (the program at telnetPath) on a pseudo-terminal of
// its own, window size given or the default, calling 127.0.0.1:port with
// TERM=term in the test's environment; its pid (-1: no pseudo-terminal or no
// fork), and the terminal's master end in master, for the test to read the
// client's screen and type.
pid_t StartTelnet(const std::string& telnetPath, const std::string& port, const std::string& term, int& master,
                  const winsize* window = nullptr);

// A wait status as an exit code, or 128 + the signal.
int ExitCode(int status);

}  // namespace testsupport
