#include "platform/terminal/renderer.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "common/cp437.h"
#include "platform/descriptors.h"
#include "platform/terminal/consoletext.h"
#include "platform/exit.h"

namespace platform {

namespace {

constexpr char kEnter[] = "\x1b[?1049h\x1b[?7l";              // alternate screen, no autowrap
constexpr char kLeave[] = "\x1b[0m\x1b[?7h\x1b[?25h\x1b[?1049l";  // colours, wrap, cursor, main screen

volatile sig_atomic_t resizes = 0;
// The read end wakes a key wait when the size changes; the handler writes a byte.
int resizePipe[2] = {-1, -1};
// The descriptor of the terminal on the alternate screen, or -1.
volatile sig_atomic_t alternateScreenFd = -1;

void OnResize(int) {
    resizes = resizes + 1;
    if (resizePipe[1] >= 0) {
        const int saved = errno;
        const char byte = 1;
        ssize_t ignored = write(resizePipe[1], &byte, 1);  // a full pipe wakes the wait already
        (void)ignored;
        errno = saved;
    }
}

// A redraw after the terminal changed size: it may have lost or moved cells.
void WatchResizes() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    struct sigaction old {};
    if (sigaction(SIGWINCH, nullptr, &old) != 0) return;
    if (old.sa_handler != SIG_DFL && old.sa_handler != SIG_IGN) return;  // someone else watches
    if (pipe2(resizePipe, O_CLOEXEC | O_NONBLOCK) != 0) resizePipe[0] = resizePipe[1] = -1;
    for (int& fd : resizePipe) fd = LiftDescriptor(fd);
    struct sigaction sa {};
    sa.sa_handler = OnResize;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGWINCH, &sa, nullptr);
}

// Empties the wake-up pipe once its resizes are being handled.
void DrainResizePipe() {
    if (resizePipe[0] < 0) return;
    char bytes[64];
    while (read(resizePipe[0], bytes, sizeof bytes) > 0) {
    }
}

// The smallest terminal the 25-row screen is drawn on: one row may be left out.
constexpr int kMinimumRows = TextScreen::kRows - 1;

// Times the terminal was taken back after a stop.
volatile sig_atomic_t retakes = 0;

}  // namespace

unsigned ResizeCount() { return static_cast<unsigned>(resizes); }

int ResizeDescriptor() { return resizePipe[0]; }

int ScreenRowsShown(const TextScreen& screen, int terminalRows, std::array<int, TextScreen::kRows>& rows) {
    int count = 0;
    if (terminalRows >= TextScreen::kRows) {
        for (int r = 0; r < TextScreen::kRows; ++r) rows[count++] = r;
        return count;
    }
    if (terminalRows < kMinimumRows) return 0;
    // One row is left out: the top row while the cursor is below it, else the
    // row above the door's two-row status bar. The bar (rows 24 and 25) and
    // the cursor's row are always on the terminal.
    const int left = screen.CursorRow() > 0 ? 0 : TextScreen::kRows - 3;
    for (int r = 0; r < TextScreen::kRows; ++r)
        if (r != left) rows[count++] = r;
    return count;
}

TerminalRenderer::TerminalRenderer(int fd, bool utf8)
    : fd_(fd), painter_(VtPainter::Options{utf8, ScreenRowsShown, kMinimumRows}) {}

TerminalRenderer::~TerminalRenderer() {
    if (started_) Send(kLeave);
    alternateScreenFd = -1;
    if (restorerId_) RemoveExitRestorer(restorerId_);
}

void TerminalRenderer::Send(const std::string& bytes) {
    if (working_) working_ = WriteAllTo(fd_, bytes.data(), bytes.size());
}

void TerminalRenderer::Start() {
    WatchResizes();
    Send(kEnter);
    started_ = true;
    painter_.Invalidate();
    int fd = fd_;
    restorerId_ = AddExitRestorer([fd] {
        WriteAllTo(fd, kLeave, sizeof kLeave - 1);
        alternateScreenFd = -1;
    });
    alternateScreenFd = fd;
}

void TerminalRenderer::Present(const TextScreen& screen) {
    if (suspended_ || !working_) return;
    if (retakeSeen_ != static_cast<unsigned>(retakes)) Retake();
    if (!started_) Start();
    if (painter_.Valid() && screen.Generation() == painter_.ShownGeneration() &&
        resizeSeen_ == static_cast<unsigned>(resizes))
        return;
    std::string out = Render(screen);
    if (!out.empty()) Send(out);
}

void TerminalRenderer::Suspend() {
    if (suspended_) return;
    if (started_) Send(kLeave);
    alternateScreenFd = -1;
    if (restorerId_) RemoveExitRestorer(restorerId_);
    restorerId_ = 0;
    started_ = false;
    suspended_ = true;
    painter_.Invalidate();
}

void TerminalRenderer::Resume() { suspended_ = false; }

void TerminalRenderer::Retake() {
    // The terminal left the alternate screen meanwhile: enter it again.
    retakeSeen_ = static_cast<unsigned>(retakes);
    alternateScreenFd = -1;
    if (restorerId_) RemoveExitRestorer(restorerId_);
    restorerId_ = 0;
    started_ = false;
    painter_.Invalidate();
}

void TerminalRenderer::MeasureTerminal() {
    winsize size{};
    if (ioctl(fd_, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0) {
        terminalRows_ = size.ws_row;
        terminalColumns_ = size.ws_col;
    } else {
        // Not a terminal (a pipe, a file): everything.
        terminalRows_ = TextScreen::kRows;
        terminalColumns_ = TextScreen::kMaxColumns;
    }
}

std::string TerminalRenderer::Render(const TextScreen& screen) {
    if (resizeSeen_ != static_cast<unsigned>(resizes)) {
        DrainResizePipe();
        resizeSeen_ = static_cast<unsigned>(resizes);
        painter_.Invalidate();
    }
    if (!painter_.Valid() && !painter_.NoticeShown()) MeasureTerminal();
    return painter_.Frame(screen, terminalRows_, terminalColumns_);
}

void LeaveTerminalScreenFromSignal() {
    const int fd = alternateScreenFd;
    if (fd >= 0) WriteAllTo(fd, kLeave, sizeof kLeave - 1);
}

std::unique_ptr<ScreenRenderer> MakeRenderer(bool lineUsesStdio, std::string* error) {
    const char* setting = std::getenv("DOOR_SCREEN");
    std::string value = setting ? setting : "";
    bool terminal = isatty(STDOUT_FILENO) && !lineUsesStdio;
    if (value == "terminal") {
        if (lineUsesStdio) {
            if (error) *error = "DOOR_SCREEN=terminal: the line uses standard output; the screen stays headless";
            terminal = false;
        } else {
            terminal = true;
        }
    } else if (value == "headless") {
        terminal = false;
    } else if (!value.empty()) {
        if (error) *error = "DOOR_SCREEN=" + value + ": not terminal or headless";
    }
    // Left headless by default only because standard output is a pipe or a
    // file: say so, or the sysop waits for a screen that never comes.
    if (setting == nullptr && !terminal && !lineUsesStdio && error)
        *error = "standard output is not a terminal: the local screen is not shown (doorwatch NODE-DIR shows "
                 "it; DOOR_SCREEN=headless runs so without this line)";
    if (terminal) return std::make_unique<TerminalRenderer>(STDOUT_FILENO, LocaleIsUtf8());
    return std::make_unique<HeadlessRenderer>();
}

void NoteTerminalRetaken() { retakes = retakes + 1; }

}  // namespace platform
