/*
 * Supplies key bytes from two kinds of descriptor. TerminalKeys puts a terminal in raw mode and
 * passes its input through decoder_, while StreamKeys hands bytes on undecoded from a buffer. In
 * both, KeyWaiting does the reading and ReadKey only takes what is already held, so KeyWaiting has
 * to be called first. Once ended_ is set it is not cleared, and PollDescriptor then returns -1.
 */
#include "platform/terminal/terminalkeys.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/stat.h>
#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/descriptors.h"
#include "platform/terminal/consoletext.h"
#include "platform/exit.h"

namespace platform {

namespace {

uint64_t NowMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

// The zero timeout makes this a test that does not wait. Any event counts, a hangup or error too,
// so that the read that follows gets to find the end of the input.
bool Readable(int fd) {
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, 0) > 0 && p.revents != 0;
}

}  // namespace

// ---- TerminalKeys ----

std::unique_ptr<TerminalKeys> TerminalKeys::Open(int fd, bool utf8) {
    termios saved{};
    if (!isatty(fd) || tcgetattr(fd, &saved) != 0) return nullptr;
    std::unique_ptr<TerminalKeys> keys(new TerminalKeys(fd, saved, utf8));
    // The constructor has already registered the exit restorer, so the terminal is not raw at a
    // moment when an exit would leave it that way.
    keys->SetRaw();
    return keys;
}

TerminalKeys::TerminalKeys(int fd, const termios& saved, bool utf8) : fd_(fd), saved_(saved), decoder_(utf8) {
    termios original = saved;
    // The lambda holds copies of the descriptor and mode, not this, so it does not depend on the
    // object's members.
    restorerId_ = AddExitRestorer([fd, original] { tcsetattr(fd, TCSANOW, &original); });
    epoll_ = LiftDescriptor(epoll_create1(EPOLL_CLOEXEC));
    timer_ = LiftDescriptor(timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC));
    if (epoll_ >= 0) {
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.fd = fd_;
        epoll_ctl(epoll_, EPOLL_CTL_ADD, fd_, &ev);
        if (timer_ >= 0) {
            ev.data.fd = timer_;
            epoll_ctl(epoll_, EPOLL_CTL_ADD, timer_, &ev);
        }
    }
}

TerminalKeys::~TerminalKeys() {
    if (!suspended_) tcsetattr(fd_, TCSANOW, &saved_);
    RemoveExitRestorer(restorerId_);
    if (epoll_ >= 0) close(epoll_);
    if (timer_ >= 0) close(timer_);
}

termios TerminalKeys::RawMode() const {
    termios raw = saved_;
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHONL | ISIG | IEXTEN);
    raw.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | ICRNL | INLCR | IGNCR | ISTRIP | BRKINT);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    // Output processing stays on, so that a message on stderr reads normally.
    return raw;
}

void TerminalKeys::SetRaw() {
    termios raw = RawMode();
    tcsetattr(fd_, TCSANOW, &raw);
}

void TerminalKeys::Suspend() {
    if (suspended_) return;
    tcsetattr(fd_, TCSANOW, &saved_);
    suspended_ = true;
}

void TerminalKeys::Resume() {
    if (!suspended_) return;
    // The shell may have changed the mode the door started with; keep its
    // own settings as found at the start.
    SetRaw();
    suspended_ = false;
}

void TerminalKeys::End() {
    ended_ = true;
    decoder_.Flush();
}

void TerminalKeys::Drain() {
    if (ended_ || suspended_) return;
    char buf[256];
    while (Readable(fd_)) {
        ssize_t n = read(fd_, buf, sizeof buf);
        if (n > 0) {
            decoder_.Feed(std::string_view(buf, static_cast<size_t>(n)), NowMs());
            continue;
        }
        // An interrupted or empty read only ends this round, and the timer work below still runs.
        // A read of 0 or another error ends the keyboard, though KeyWaiting goes on asking the
        // decoder for keys it still holds.
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) break;
        End();  // hung up or gone
        return;
    }
    if (timer_ >= 0) {
        uint64_t expirations;
        // The timer is non-blocking, so this loop stops with EAGAIN once the expirations are
        // consumed.
        while (read(timer_, &expirations, sizeof expirations) > 0) {
        }
    }
    uint64_t now = NowMs();
    decoder_.Tick(now);
    if (timer_ >= 0) {
        // Wake a poller when an unfinished Escape is due.
        itimerspec spec{};
        int due = decoder_.MsUntilTimeout(now);
        if (due >= 0) {
            // A zero it_value would disarm the timer, so a wait of 0 ms becomes 1 ms. A wait of
            // 1500 ms gives 1 s and 500000000 ns; a negative one leaves spec zero and disarms it.
            if (due == 0) due = 1;
            spec.it_value.tv_sec = due / 1000;
            spec.it_value.tv_nsec = static_cast<long>(due % 1000) * 1000000L;
        }
        timerfd_settime(timer_, 0, &spec, nullptr);
    }
}

bool TerminalKeys::KeyWaiting() {
    Drain();
    return decoder_.KeyReady();
}

uint8_t TerminalKeys::ReadKey() { return decoder_.NextKey(); }

int TerminalKeys::PollDescriptor() const {
    if (ended_) return -1;
    return epoll_ >= 0 ? epoll_ : fd_;
}

// ---- StreamKeys ----

StreamKeys::StreamKeys(int fd, bool owns) : fd_(fd), owns_(owns) {
    struct stat st {};
    regular_ = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

StreamKeys::~StreamKeys() {
    if (owns_ && fd_ >= 0) close(fd_);
}

std::unique_ptr<StreamKeys> StreamKeys::OpenPath(const std::string& path, std::string* error) {
    struct stat st {};
    int fd = -1;
    if (stat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode)) {
        // Holding the write end ourselves means no writer is never an end.
        fd = open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    } else {
        fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    }
    if (fd < 0) {
        if (error) *error = "cannot open " + path + ": " + std::strerror(errno);
        return nullptr;
    }
    return std::make_unique<StreamKeys>(LiftDescriptor(fd), true);
}

void StreamKeys::Fill() {
    // Refills only when every buffered byte has been taken, since the clear below would lose
    // unread keys.
    if (ended_ || next_ < buffer_.size()) return;
    buffer_.clear();
    next_ = 0;
    // Standard input may be a blocking descriptor, so anything but a regular file is polled before
    // it is read.
    if (!regular_ && !Readable(fd_)) return;
    char buf[4096];
    for (;;) {
        ssize_t n = read(fd_, buf, sizeof buf);
        if (n > 0) {
            buffer_.assign(buf, static_cast<size_t>(n));
            return;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) return;
        ended_ = true;
        return;
    }
}

bool StreamKeys::KeyWaiting() {
    Fill();
    return next_ < buffer_.size();
}

uint8_t StreamKeys::ReadKey() {
    // This 0 looks the same as a real zero byte; only KeyWaiting tells them apart.
    if (next_ >= buffer_.size()) return 0;
    return static_cast<uint8_t>(buffer_[next_++]);
}

int StreamKeys::PollDescriptor() const {
    // A regular file is always readable: polling it would never sleep.
    if (ended_ || regular_) return -1;
    return fd_;
}

// ---- the door's keyboards ----

LocalKeyboards OpenLocalKeyboards(bool lineUsesStdio) {
    LocalKeyboards k;
    if (!lineUsesStdio) {
        if (auto terminal = TerminalKeys::Open(STDIN_FILENO, LocaleIsUtf8())) {
            // Taken before the move empties the pointer. It is borrowed, and valid only while
            // sources keeps the keyboard.
            k.terminal = terminal.get();
            k.sources.push_back(std::move(terminal));
        } else {
            k.sources.push_back(std::make_unique<StreamKeys>(STDIN_FILENO, false));
        }
    }
    // An empty DOOR_KEYS counts as unset. This source is added even when the line uses standard
    // input.
    if (const char* path = std::getenv("DOOR_KEYS"); path != nullptr && *path != '\0') {
        std::string error;
        if (auto keys = StreamKeys::OpenPath(path, &error))
            k.sources.push_back(std::move(keys));
        else
            k.error = "DOOR_KEYS: " + error;
    }
    return k;
}

}  // namespace platform
