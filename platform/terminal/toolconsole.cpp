#include "platform/terminal/toolconsole.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>

#include "common/cp437.h"
#include "platform/terminal/consoletext.h"
#include "platform/exit.h"

namespace platform {

namespace {

constexpr int kScreenRows = 25;
constexpr int64_t kFlushIntervalNs = 20'000'000;  // 20 ms
// Bytes written between two looks at the clock: a listing of short lines
// would otherwise read the clock for every line.
constexpr size_t kClockCheckBytes = 4096;

int64_t MonotonicNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
    return int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
}

// The number of bytes from the start of text, in whole pieces of 16, that
// go out as they are: printable ASCII (32 to 126), CR and LF. The 16 bytes
// of a piece are compared at once (GCC's vectors: SSE2 here, plain code
// where there is none), and lines of text with their CR LF pass whole.
size_t PassingPieces(std::string_view text) {
    using Bytes = signed char __attribute__((vector_size(16)));
    size_t i = 0;
    for (; i + 16 <= text.size(); i += 16) {
        Bytes b;
        std::memcpy(&b, text.data() + i, 16);
        // Signed bytes: 128 to 255 are below 0, so "above 31" leaves them out.
        const Bytes passes = ((b > 31) & (b < 127)) | (b == '\r') | (b == '\n');
        uint64_t halves[2];
        std::memcpy(halves, &passes, 16);
        if ((halves[0] & halves[1]) != ~uint64_t{0}) break;
    }
    return i;
}

// Codes the PC's screen acts on instead of showing a glyph.
bool ActsOnScreen(uint8_t c) { return c == 7 || c == 8 || c == 10 || c == 13; }

// The bytes that go out as they are: printable ASCII and the codes that act.
bool PassesAsIs(uint8_t c) { return (c >= 32 && c < 127) || ActsOnScreen(c); }

// What each code-page-437 byte becomes on the console.
struct EncodingTable {
    std::array<std::string, 256> text;
};

EncodingTable MakeTable(bool utf8, bool terminal) {
    EncodingTable t;
    for (int i = 0; i < 256; ++i) {
        auto c = static_cast<uint8_t>(i);
        if (ActsOnScreen(c)) {
            t.text[i] = std::string(1, static_cast<char>(c));
        } else if (utf8) {
            common::AppendUtf8(t.text[i], common::Cp437ToUnicode(c));
        } else if (terminal && (c < 32 || c == 127 || (c >= 0x80 && c < 0xA0))) {
            // A raw control byte would drive the terminal itself.
            t.text[i] = "?";
        } else {
            t.text[i] = std::string(1, static_cast<char>(c));
        }
    }
    return t;
}

const EncodingTable& TableFor(bool utf8, bool terminal) {
    static const EncodingTable tables[4] = {MakeTable(false, false), MakeTable(false, true), MakeTable(true, false),
                                            MakeTable(true, true)};
    return tables[(utf8 ? 2 : 0) + (terminal ? 1 : 0)];
}

}  // namespace

ToolConsole::ToolConsole(std::FILE* out, bool terminal, bool utf8) : out_(out), terminal_(terminal), utf8_(utf8) {
    lastFlushNs_ = MonotonicNs();
}

ToolConsole::~ToolConsole() { Flush(); }

ToolConsole& ToolConsole::Standard() {
    static ToolConsole* console = [] {
        // A large buffer keeps the console from costing a system call a line
        // (given with its storage: glibc ignores the size of a null buffer).
        static char buffer[1 << 16];
        std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
        // A reader that goes away (a pager quit early) must not stop a tool
        // half-way through its files: console writes then just fail.
        std::signal(SIGPIPE, SIG_IGN);
        auto* c = new ToolConsole(stdout, isatty(STDOUT_FILENO) == 1, LocaleIsUtf8());
        AddExitRestorer([c] {
            // A window left in place would keep the shell's scrolling to rows 3-23.
            if (c->terminal_ && (c->windowTop_ != 1 || c->windowBottom_ != kScreenRows)) c->Raw("\0337\033[r\0338");
            // What comes after the program (a run-time error report, the
            // shell) starts on a line of its own.
            if (!c->terminal_ && c->lastByte_ != '\n') {
                c->Raw(c->lastByte_ == '\r' ? "\n" : "\r\n");
                c->lastByte_ = '\n';
            }
            c->Flush();
        });
        return c;
    }();
    return *console;
}

// The tools are single-threaded: the stream's lock is not needed.
void ToolConsole::Raw(std::string_view bytes) {
    fwrite_unlocked(bytes.data(), 1, bytes.size(), out_);
    unchecked_ += bytes.size();
}

void ToolConsole::ClearScreen() {
    if (terminal_) {
        if (windowTop_ == 1 && windowBottom_ == kScreenRows) {
            Raw("\033[H\033[2J");
        } else {
            std::string seq;
            for (int row = windowTop_; row <= windowBottom_; ++row)
                seq += "\033[" + std::to_string(row) + ";1H\033[2K";
            seq += "\033[" + std::to_string(windowTop_) + ";1H";
            Raw(seq);
        }
    } else {
        pendingBreak_ = true;
    }
}

void ToolConsole::GotoXY(int column, int row) {
    if (terminal_) {
        int absolute = windowTop_ + row - 1;
        if (absolute < windowTop_ || absolute > windowBottom_ || column < 1 || column > 80) return;
        Raw("\033[" + std::to_string(absolute) + ";" + std::to_string(column) + "H");
    } else {
        pendingBreak_ = true;
    }
}

void ToolConsole::SetWindow(int top, int bottom) {
    if (top < 1 || bottom > kScreenRows || top >= bottom) return;
    windowTop_ = top;
    windowBottom_ = bottom;
    if (terminal_) {
        Raw("\033[" + std::to_string(top) + ";" + std::to_string(bottom) + "r\033[" + std::to_string(top) + ";1H");
    } else {
        pendingBreak_ = true;
    }
}

void ToolConsole::FullScreen() {
    windowTop_ = 1;
    windowBottom_ = kScreenRows;
    if (terminal_) {
        Raw("\033[r\033[H");
    } else {
        pendingBreak_ = true;
    }
}

void ToolConsole::RememberPosition() {
    if (terminal_) Raw("\0337");
}

void ToolConsole::MoveToRemembered() {
    if (terminal_) {
        Raw("\0338");
    } else {
        Raw("\r");
        lastByte_ = '\r';
    }
}

void ToolConsole::StartText() {
    if (!pendingBreak_) return;
    pendingBreak_ = false;
    if (lastByte_ == '\n') return;
    Raw(lastByte_ == '\r' ? "\n" : "\r\n");
    lastByte_ = '\n';
}

void ToolConsole::Write(std::string_view cp437) {
    if (cp437.empty()) return;
    if (!terminal_) StartText();
    // Raw bytes to a file or a pipe: every byte goes out as it is.
    if (!utf8_ && !terminal_) {
        Raw(cp437);
        lastByte_ = cp437.back();
        MaybeFlush();
        return;
    }
    // Runs of bytes that pass as they are go out directly; only the others
    // are looked up, and sixteen bytes are passed over at a time when they
    // all pass (this keeps a long listing cheap).
    const EncodingTable& table = TableFor(utf8_, terminal_);
    size_t start = 0;
    for (size_t i = 0; i < cp437.size();) {
        if (const size_t pieces = PassingPieces(cp437.substr(i)); pieces > 0) {
            i += pieces;
            continue;
        }
        if (PassesAsIs(static_cast<uint8_t>(cp437[i]))) {
            ++i;
            continue;
        }
        auto c = static_cast<uint8_t>(cp437[i]);
        if (i > start) Raw(cp437.substr(start, i - start));
        Raw(table.text[c]);
        start = ++i;
    }
    if (start < cp437.size()) Raw(cp437.substr(start));
    lastByte_ = cp437.back();
    MaybeFlush();
}

void ToolConsole::WriteLine(std::string_view cp437) {
    if (!terminal_) StartText();
    Write(cp437);
    Raw("\r\n");
    lastByte_ = '\n';
    MaybeFlush();
}

void ToolConsole::MaybeFlush() {
    if (unchecked_ < kClockCheckBytes) return;
    unchecked_ = 0;
    int64_t now = MonotonicNs();
    if (now - lastFlushNs_ >= kFlushIntervalNs) Flush();
}

void ToolConsole::StopWith(std::string_view cp437) {
    WriteLine();
    WriteLine(cp437);
    WriteLine();
    ExitProgram(1);
}

void ToolConsole::Flush() {
    std::fflush(out_);
    lastFlushNs_ = MonotonicNs();
}

// ---- keys -------------------------------------------------------------------

namespace {

// The terminal's own mode while raw, for the exit restorer and the signal
// handlers (which may only use async-signal-safe calls).
struct SavedTerminal {
    int fd = -1;
    termios mode{};
    volatile sig_atomic_t active = 0;
};
SavedTerminal savedTerminal;

constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
struct sigaction previousActions[std::size(kEndingSignals)];

void RestoreTerminal() {
    if (savedTerminal.active) {
        tcsetattr(savedTerminal.fd, TCSANOW, &savedTerminal.mode);
        savedTerminal.active = 0;
    }
}

// A signal that ends the program while the terminal is raw gives the terminal
// back first, then ends the program as the signal would have.
void OnEndingSignal(int sig) {
    RestoreTerminal();
    signal(sig, SIG_DFL);
    raise(sig);
}

}  // namespace

ToolKeyboard::ToolKeyboard(int fd, bool terminal, ToolConsole* flushFirst)
    : fd_(fd), terminal_(terminal), flushFirst_(flushFirst) {}

ToolKeyboard::~ToolKeyboard() { Release(); }

ToolKeyboard& ToolKeyboard::Standard() {
    static ToolKeyboard keyboard(STDIN_FILENO, isatty(STDIN_FILENO) == 1, &ToolConsole::Standard());
    return keyboard;
}

void ToolKeyboard::EnterRaw() {
    if (!terminal_ || raw_) return;
    termios mode{};
    if (tcgetattr(fd_, &mode) != 0) return;
    savedTerminal.fd = fd_;
    savedTerminal.mode = mode;
    mode.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    mode.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR);
    mode.c_cc[VMIN] = 1;
    mode.c_cc[VTIME] = 0;
    // Ctrl-Z would leave the shell a raw terminal: here it is just a key.
    mode.c_cc[VSUSP] = _POSIX_VDISABLE;
    struct sigaction action {};
    action.sa_handler = OnEndingSignal;
    sigemptyset(&action.sa_mask);
    for (size_t i = 0; i < std::size(kEndingSignals); ++i) sigaction(kEndingSignals[i], &action, &previousActions[i]);
    savedTerminal.active = 1;
    if (tcsetattr(fd_, TCSANOW, &mode) != 0) {
        savedTerminal.active = 0;
        return;
    }
    raw_ = true;
    restorerId_ = AddExitRestorer([] { RestoreTerminal(); });
}

void ToolKeyboard::Release() {
    if (!raw_) return;
    RestoreTerminal();
    for (size_t i = 0; i < std::size(kEndingSignals); ++i) sigaction(kEndingSignals[i], &previousActions[i], nullptr);
    RemoveExitRestorer(restorerId_);
    raw_ = false;
}

// One byte within timeoutMs (-1: no limit); false at the end of the input.
bool ToolKeyboard::ByteWithin(int timeoutMs, uint8_t& byte) {
    pollfd p{fd_, POLLIN, 0};
    for (;;) {
        int n = poll(&p, 1, timeoutMs);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        break;
    }
    for (;;) {
        ssize_t got = read(fd_, &byte, 1);
        if (got == 1) return true;
        if (got < 0 && errno == EINTR) continue;
        return false;
    }
}

ToolKey ToolKeyboard::ReadKey() {
    // Raw before the question shows, so that no key typed at once is echoed.
    EnterRaw();
    if (flushFirst_ != nullptr) flushFirst_->Flush();
    uint8_t byte = 0;
    if (!ByteWithin(-1, byte)) return {ToolKey::kEnd, 0};
    if (!terminal_ || byte != 27) return {ToolKey::kCharacter, byte};
    // ESC alone is a key; ESC [ ... or ESC O x is a cursor or function key.
    uint8_t next = 0;
    if (!ByteWithin(30, next)) return {ToolKey::kCharacter, 27};
    if (next == 'O') {
        ByteWithin(30, next);
    } else if (next == '[') {
        while (ByteWithin(30, next) && !(next >= 0x40 && next <= 0x7E)) {
        }
    }
    return {ToolKey::kExtended, 0};
}

void ToolKeyboard::WaitForKey() {
    // Raw before the question shows, so that no key typed at once is echoed.
    EnterRaw();
    if (flushFirst_ != nullptr) flushFirst_->Flush();
    pollfd p{fd_, POLLIN, 0};
    while (poll(&p, 1, -1) < 0 && errno == EINTR) {
    }
}

}  // namespace platform
