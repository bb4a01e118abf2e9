#include "doorlayer/call/signals.h"

#include <fcntl.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <iterator>

#include "doorlayer/devices.h"
#include "doorlayer/line/port.h"
#include "platform/descriptors.h"
#include "platform/terminal/renderer.h"
#include "doorlayer/state.h"

namespace doorlayer {

namespace {

// What ends a process by default and comes from outside: each ends the call.
constexpr int kEndingSignals[] = {SIGHUP, SIGTERM, SIGINT, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGXCPU, SIGXFSZ};
// What a fault raises: the terminal goes back before the process dies.
constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGABRT, SIGFPE, SIGILL};

volatile std::sig_atomic_t hangupSignal = 0;
int hangupPipe[2] = {-1, -1};

// The terminals' modes as found at the start, for the crash path, which
// may only make async-signal-safe calls.
struct SavedTerminal {
    int fd = -1;
    termios mode{};
};
SavedTerminal savedTerminals[3];

// A stack of its own, so that even a stack overflow reaches the handler.
alignas(16) char crashStack[64 * 1024];

extern "C" void OnHangupSignal(int) {
    const int savedErrno = errno;
    hangupSignal = 1;
    if (hangupPipe[1] >= 0) {
        char b = 1;
        // A full pipe already wakes the waits; the result does not matter.
        ssize_t ignored = write(hangupPipe[1], &b, 1);
        (void)ignored;
    }
    errno = savedErrno;
}

extern "C" void OnCrashSignal(int sig) {
    const int savedErrno = errno;
    platform::LeaveTerminalScreenFromSignal();
    for (const SavedTerminal& t : savedTerminals) {
        if (t.fd >= 0) tcsetattr(t.fd, TCSANOW, &t.mode);
    }
    errno = savedErrno;
    // The handler was reset on entry: the signal, raised again, ends the
    // process as it would have (a fault also comes back on return).
    raise(sig);
}

void NoteTerminals() {
    for (int fd = 0; fd < 3; ++fd) {
        SavedTerminal& t = savedTerminals[fd];
        if (t.fd < 0 && isatty(fd) && tcgetattr(fd, &t.mode) == 0) t.fd = fd;
    }
}

}  // namespace

void InstallHangupSignals() {
    if (hangupPipe[0] < 0) {
        if (pipe2(hangupPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
            hangupPipe[0] = hangupPipe[1] = -1;
        }
        for (int& fd : hangupPipe) fd = platform::LiftDescriptor(fd);
    }
    NoteTerminals();

    struct sigaction action {};
    action.sa_handler = OnHangupSignal;
    sigemptyset(&action.sa_mask);
    // Each blocks the others while it runs. No SA_RESTART: a wait in poll
    // ends at once.
    for (int sig : kEndingSignals) sigaddset(&action.sa_mask, sig);
    action.sa_flags = 0;
    for (int sig : kEndingSignals) sigaction(sig, &action, nullptr);

    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, nullptr);

    stack_t stack{};
    stack.ss_sp = crashStack;
    stack.ss_size = sizeof crashStack;
    sigaltstack(&stack, nullptr);
    struct sigaction crash {};
    crash.sa_handler = OnCrashSignal;
    sigemptyset(&crash.sa_mask);
    crash.sa_flags = SA_RESETHAND | SA_ONSTACK;
    for (int sig : kCrashSignals) sigaction(sig, &crash, nullptr);

    // A signal that was held when the door started still ends the call.
    sigset_t unblock;
    sigemptyset(&unblock);
    for (int sig : kEndingSignals) sigaddset(&unblock, sig);
    sigprocmask(SIG_UNBLOCK, &unblock, nullptr);
}

void RestoreDefaultSignals() {
    for (int sig : kEndingSignals) signal(sig, SIG_DFL);
    for (int sig : kCrashSignals) signal(sig, SIG_DFL);
    signal(SIGPIPE, SIG_DFL);
}

bool HangupSignalled() {
    if (hangupSignal != 0) return true;
    // A local call whose screen can no longer be written has ended for the
    // sysop as a lost line does for a caller.
    return state.port.LocalMode && devices.renderer != nullptr && devices.renderer->OutputGone();
}

int HangupDescriptor() { return hangupPipe[0]; }

void SetHangupSignalled(bool on) {
    hangupSignal = on ? 1 : 0;
    if (!on && hangupPipe[0] >= 0) {
        char buffer[64];
        while (read(hangupPipe[0], buffer, sizeof buffer) > 0) {
        }
    }
}

}  // namespace doorlayer
