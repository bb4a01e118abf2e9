#include "platform/console/console.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "platform/descriptors.h"
#include "platform/terminal/renderer.h"
#include "platform/terminal/terminalkeys.h"

namespace platform {

namespace {

// What the stop-signal handlers need, copied where they can reach it
// without touching anything that may be half-changed.
int screenFd = -1;
int keysFd = -1;
termios savedMode{};
termios rawMode{};
volatile sig_atomic_t handedOver = 0;
volatile sig_atomic_t redrawPending = 0;
int redrawPipe[2] = {-1, -1};

constexpr int kStopSignals[] = {SIGTSTP, SIGTTIN, SIGTTOU};

// Raw mode and a fresh picture, from a signal handler.
void RetakeTerminal() {
    if (handedOver) return;
    if (keysFd >= 0) tcsetattr(keysFd, TCSANOW, &rawMode);
    NoteTerminalRetaken();
    redrawPending = 1;
    if (redrawPipe[1] >= 0) {
        char b = 1;
        ssize_t ignored = write(redrawPipe[1], &b, 1);
        (void)ignored;
    }
}

extern "C" void OnStopSignal(int sig);

void InstallHandler(int sig, void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    // The terminal may be changed from the background while they run.
    for (int s : kStopSignals) sigaddset(&action.sa_mask, s);
    sigaddset(&action.sa_mask, SIGCONT);
    action.sa_flags = SA_RESTART;
    sigaction(sig, &action, nullptr);
}

extern "C" void OnStopSignal(int sig) {
    const int savedErrno = errno;
    if (!handedOver) {
        if (screenFd >= 0) LeaveTerminalScreenFromSignal();
        if (keysFd >= 0) tcsetattr(keysFd, TCSANOW, &savedMode);
    }
    // Stop for real: the default action, with the signal let through.
    struct sigaction stop {};
    stop.sa_handler = SIG_DFL;
    sigemptyset(&stop.sa_mask);
    sigaction(sig, &stop, nullptr);
    sigset_t only, old;
    sigemptyset(&only);
    sigaddset(&only, sig);
    sigprocmask(SIG_UNBLOCK, &only, &old);
    raise(sig);
    // Continued (or the stop was refused, in an orphaned process group).
    sigprocmask(SIG_SETMASK, &old, nullptr);
    InstallHandler(sig, OnStopSignal);
    RetakeTerminal();
    errno = savedErrno;
}

extern "C" void OnContinue(int) {
    const int savedErrno = errno;
    RetakeTerminal();
    errno = savedErrno;
}

// Blocks SIGTTOU while the terminal's foreground group is changed from a
// group that is not (or will not be) in the foreground.
class TtouBlocked {
public:
    TtouBlocked() {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGTTOU);
        sigprocmask(SIG_BLOCK, &set, &old_);
    }
    ~TtouBlocked() { sigprocmask(SIG_SETMASK, &old_, nullptr); }

private:
    sigset_t old_;
};

// The child's side: its own process group in the terminal's foreground
// (so that the sysop's Ctrl-C reaches the shell, not the door), default
// signals, and no descriptor but 0 to 2 (the caller's line, sockets and
// pipes of the door stay with the door). Never returns.
[[noreturn]] void RunChild(const std::string& program, int tty, bool foreground, int reportFd) {
    if (foreground) {
        setpgid(0, 0);
        tcsetpgrp(tty, getpid());
    }
    for (int sig = 1; sig < NSIG; ++sig) {
        if (sig == SIGKILL || sig == SIGSTOP) continue;
        signal(sig, SIG_DFL);
    }
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    // The report pipe is close-on-exec and stays open until the exec.
    if (reportFd != 3) {
        dup2(reportFd, 3);
        fcntl(3, F_SETFD, FD_CLOEXEC);
    }
    close_range(4, ~0U, 0);
    execlp(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
    int error = errno;
    ssize_t ignored = write(3, &error, sizeof error);
    (void)ignored;
    _exit(127);
}

}  // namespace

TerminalConsole::TerminalConsole(TerminalRenderer& renderer, TerminalKeys* keys) : renderer_(renderer), keys_(keys) {}

TerminalConsole::~TerminalConsole() = default;

void InstallStopSignals(TerminalRenderer* renderer, TerminalKeys* keys) {
    if (renderer == nullptr && keys == nullptr) return;
    screenFd = renderer ? renderer->Descriptor() : -1;
    keysFd = keys ? keys->Descriptor() : -1;
    if (keys) {
        savedMode = keys->SavedMode();
        rawMode = keys->RawMode();
    }
    if (redrawPipe[0] < 0 && pipe2(redrawPipe, O_CLOEXEC | O_NONBLOCK) != 0) redrawPipe[0] = redrawPipe[1] = -1;
    for (int& fd : redrawPipe) fd = LiftDescriptor(fd);
    for (int sig : kStopSignals) InstallHandler(sig, OnStopSignal);
    InstallHandler(SIGCONT, OnContinue);
}

bool TerminalConsole::RunProgram(const std::string& program, const std::string& notice) {
    // From here a stop signal leaves the terminal as the program has it.
    handedOver = 1;
    renderer_.Suspend();
    if (keys_) keys_->Suspend();
    const int tty = renderer_.Descriptor();
    const std::string line = notice + "\n";
    WriteAllTo(tty, line.data(), line.size());

    bool started = false;
    {
        TtouBlocked blocked;
        const bool foreground = isatty(tty) && tcgetpgrp(tty) == getpgrp();
        int report[2];
        if (pipe2(report, O_CLOEXEC) == 0) {
            pid_t pid = fork();
            if (pid == 0) RunChild(program, tty, foreground, report[1]);
            close(report[1]);
            if (pid > 0) {
                if (foreground) {
                    setpgid(pid, pid);
                    tcsetpgrp(tty, pid);
                }
                int error = 0;
                ssize_t n;
                do n = read(report[0], &error, sizeof error);
                while (n < 0 && errno == EINTR);
                started = n == 0;
                // The door waits for it, whatever signals come meanwhile.
                int status = 0;
                while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
                }
                if (foreground) tcsetpgrp(tty, getpgrp());
            }
            close(report[0]);
        }
    }

    if (keys_) keys_->Resume();
    renderer_.Resume();
    handedOver = 0;
    return started;
}

int ConsoleRedrawDescriptor() { return redrawPipe[0]; }

bool TakeConsoleRedraw() {
    // The handler sets the flag before it writes the pipe: clear, then drain.
    if (!redrawPending) return false;
    redrawPending = 0;
    if (redrawPipe[0] >= 0) {
        char buffer[64];
        while (read(redrawPipe[0], buffer, sizeof buffer) > 0) {
        }
    }
    return true;
}

}  // namespace platform
