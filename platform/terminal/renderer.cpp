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

// PC colour number to ANSI colour number.
constexpr int kAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};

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

void WriteAll(int fd, const char* data, size_t size, bool* ok) {
    while (size > 0) {
        ssize_t n = write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (ok) *ok = false;
            return;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
}

void AppendNumber(std::string& out, int n) { out += std::to_string(n); }

void AppendMove(std::string& out, int row, int col) {
    out += "\x1b[";
    AppendNumber(out, row + 1);
    out += ';';
    AppendNumber(out, col + 1);
    out += 'H';
}

void AppendSgr(std::string& out, uint8_t attr) {
    int fg = attr & 0x0F, bg = (attr >> 4) & 0x07;
    out += (attr & 0x80) ? "\x1b[0;5;" : "\x1b[0;";
    AppendNumber(out, fg < 8 ? 30 + kAnsi[fg] : 90 + kAnsi[fg - 8]);
    out += ';';
    AppendNumber(out, 40 + kAnsi[bg]);
    out += 'm';
}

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

TerminalRenderer::TerminalRenderer(int fd, bool utf8) : fd_(fd), utf8_(utf8) {}

TerminalRenderer::~TerminalRenderer() {
    if (started_) Send(kLeave);
    alternateScreenFd = -1;
    if (restorerId_) RemoveExitRestorer(restorerId_);
}

void TerminalRenderer::Send(const std::string& bytes) {
    if (working_) WriteAll(fd_, bytes.data(), bytes.size(), &working_);
}

void TerminalRenderer::Start() {
    WatchResizes();
    Send(kEnter);
    started_ = true;
    valid_ = false;
    int fd = fd_;
    restorerId_ = AddExitRestorer([fd] {
        WriteAll(fd, kLeave, sizeof kLeave - 1, nullptr);
        alternateScreenFd = -1;
    });
    alternateScreenFd = fd;
}

void TerminalRenderer::Present(const TextScreen& screen) {
    if (suspended_ || !working_) return;
    if (retakeSeen_ != static_cast<unsigned>(retakes)) Retake();
    if (!started_) Start();
    if (valid_ && screen.Generation() == shownGeneration_ && resizeSeen_ == static_cast<unsigned>(resizes)) return;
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
    valid_ = false;
}

void TerminalRenderer::Resume() { suspended_ = false; }

void TerminalRenderer::Retake() {
    // The terminal left the alternate screen meanwhile: enter it again.
    retakeSeen_ = static_cast<unsigned>(retakes);
    alternateScreenFd = -1;
    if (restorerId_) RemoveExitRestorer(restorerId_);
    restorerId_ = 0;
    started_ = false;
    valid_ = false;
}

void TerminalRenderer::AppendGlyph(std::string& out, uint8_t ch, bool* keepsPosition) const {
    *keepsPosition = true;
    if (!utf8_) {
        out += ch == 0 ? ' ' : (ch < 32 || ch == 127) ? '?' : static_cast<char>(ch);
        return;
    }
    char32_t u = common::Cp437ToUnicode(ch);
    common::AppendUtf8(out, u);
    // Symbols outside the box and block range may be drawn two columns wide
    // by some terminals: the next cell is placed by an explicit move.
    if (u >= 0x2000 && !(u >= 0x2500 && u <= 0x25FF)) *keepsPosition = false;
}

bool TerminalRenderer::BridgeGap(const TextScreen& screen, int screenRow, int r, int c, int columns) const {
    // A move costs at least six bytes; a plain cell in the current colour one.
    constexpr int kMaxGap = 5;
    for (int k = c; k < columns && k < c + kMaxGap; ++k) {
        const Cell& cell = screen.At(screenRow, k);
        const Cell& shown = shown_[static_cast<size_t>(r * TextScreen::kMaxColumns + k)];
        if (cell != shown) return true;
        if (cell.attr != shownAttr_ || cell.ch < 32 || cell.ch > 126) return false;
    }
    return false;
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
    std::string out;
    const int columns = screen.Columns();
    if (resizeSeen_ != static_cast<unsigned>(resizes)) {
        DrainResizePipe();
        resizeSeen_ = static_cast<unsigned>(resizes);
        valid_ = false;
        noticeShown_ = false;
    }
    if (columns != shownColumns_) {
        valid_ = false;
        noticeShown_ = false;
    }
    if (!valid_ && !noticeShown_) MeasureTerminal();
    // Too small for the screen: one line that says what is needed, until
    // the terminal grows; the call goes on meanwhile.
    if (terminalRows_ < kMinimumRows || terminalColumns_ < columns) {
        if (noticeShown_) return out;
        std::string notice = "The door needs " + std::to_string(columns) + " x " + std::to_string(kMinimumRows) +
                             "; this terminal is " + std::to_string(terminalColumns_) + " x " +
                             std::to_string(terminalRows_);
        notice.resize(std::min(notice.size(), static_cast<size_t>(terminalColumns_)));
        out += "\x1b[0m\x1b[2J\x1b[H" + notice;
        noticeShown_ = true;
        valid_ = false;
        shownColumns_ = columns;
        shownAttr_ = -1;
        return out;
    }
    noticeShown_ = false;
    // Each terminal row t shows screen row rowOf[t]; shown_ holds what the
    // terminal shows, by terminal row.
    std::array<int, TextScreen::kRows> rowOf{};
    const int rows = ScreenRowsShown(screen, terminalRows_, rowOf);
    const int drawnColumns = columns;
    int row = -1, col = -1;  // where the terminal's cursor is, -1 unknown
    if (!valid_) {
        out += "\x1b[0m\x1b[2J";
        shownAttr_ = -1;
    } else {
        row = shownCursorRow_;
        col = shownCursorCol_;
    }
    int cursorRow = rows - 1;
    for (int r = 0; r < rows; ++r) {
        if (rowOf[r] == screen.CursorRow()) cursorRow = r;
        for (int c = 0; c < drawnColumns; ++c) {
            const Cell& cell = screen.At(rowOf[r], c);
            Cell& shown = shown_[static_cast<size_t>(r * TextScreen::kMaxColumns + c)];
            if (valid_ && cell == shown) {
                // Writing a few unchanged cells through is shorter than the
                // move past them.
                if (row == r && col == c && BridgeGap(screen, rowOf[r], r, c, drawnColumns)) {
                    out += static_cast<char>(cell.ch);
                    col = c + 1 < drawnColumns ? c + 1 : -1;
                }
                continue;
            }
            if (row != r || col != c) AppendMove(out, r, c);
            if (cell.attr != shownAttr_) {
                AppendSgr(out, cell.attr);
                shownAttr_ = cell.attr;
            }
            bool keeps = true;
            AppendGlyph(out, cell.ch, &keeps);
            shown = cell;
            row = r;
            // Past the last column the terminal's cursor waits to wrap: unknown.
            col = keeps && c + 1 < drawnColumns ? c + 1 : -1;
        }
    }
    const int cursorCol = std::min(screen.CursorCol(), drawnColumns - 1);
    if (row != cursorRow || col != cursorCol) AppendMove(out, cursorRow, cursorCol);
    valid_ = true;
    shownColumns_ = columns;
    shownCursorRow_ = cursorRow;
    shownCursorCol_ = cursorCol;
    shownGeneration_ = screen.Generation();
    return out;
}

void LeaveTerminalScreenFromSignal() {
    const int fd = alternateScreenFd;
    if (fd >= 0) WriteAll(fd, kLeave, sizeof kLeave - 1, nullptr);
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
