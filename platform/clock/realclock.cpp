/*
 * Reads the date from CLOCK_REALTIME, while delays and millisecond counts use CLOCK_MONOTONIC, so
 * setting the system date cannot stretch or shorten them. Delay and WaitReadable both fix a
 * deadline first, so a second sleep or poll gets only the time left. A signal makes Delay ask the
 * stop check, but ends WaitReadable at once.
 */
#include "platform/clock/realclock.h"

#include <poll.h>
#include <time.h>

#include <cerrno>
#include <ctime>
#include <vector>

namespace platform {

DosDateTime RealClock::Now() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    time_t seconds = ts.tv_sec;
    std::tm local{};
    localtime_r(&seconds, &local);
    DosDateTime t;
    t.year = static_cast<uint16_t>(local.tm_year + 1900);
    t.month = static_cast<uint8_t>(local.tm_mon + 1);
    t.day = static_cast<uint8_t>(local.tm_mday);
    t.dayOfWeek = static_cast<uint8_t>(local.tm_wday);
    t.hour = static_cast<uint8_t>(local.tm_hour);
    t.minute = static_cast<uint8_t>(local.tm_min);
    // A leap second shows as the 59th, as DOS has none.
    t.second = static_cast<uint8_t>(local.tm_sec > 59 ? 59 : local.tm_sec);
    // Nanoseconds are cut down, not rounded: 987654321 gives 98, so the value stays within 0 to
    // 99.
    t.hundredths = static_cast<uint8_t>(ts.tv_nsec / 10000000);
    return t;
}

void RealClock::Delay(unsigned ms) {
    timespec until{};
    clock_gettime(CLOCK_MONOTONIC, &until);
    until.tv_sec += ms / 1000;
    until.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
    // The nanoseconds must stay below one second, or clock_nanosleep fails with EINVAL without
    // sleeping. A delay of 1500 ms begun at 0.7 s gives 1.2 s here, carried to 2 s and 200000000
    // ns.
    if (until.tv_nsec >= 1000000000L) {
        until.tv_sec += 1;
        until.tv_nsec -= 1000000000L;
    }
    if (stopCheck_ && stopCheck_()) return;
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
        if (stopCheck_ && stopCheck_()) return;
    }
}

bool RealClock::WaitReadable(std::span<const int> fds, int timeoutMs) {
    std::vector<pollfd> polls;
    polls.reserve(fds.size());
    for (int fd : fds)
        if (fd >= 0) polls.push_back(pollfd{fd, POLLIN, 0});
    if (timeoutMs < -1) timeoutMs = -1;
    const uint64_t until = Milliseconds() + static_cast<uint64_t>(timeoutMs < 0 ? 0 : timeoutMs);
    for (;;) {
        int n = poll(polls.data(), polls.size(), timeoutMs);
        if (n <= 0) return false;
        // An end of input or an error counts as readable: the reader finds out.
        bool invalid = false;
        for (const pollfd& p : polls) {
            if (p.revents & (POLLIN | POLLHUP | POLLERR)) return true;
            if (p.revents & POLLNVAL) invalid = true;
        }
        if (!invalid) return false;
        // Without the descriptors that are not open, the next poll can really wait.
        std::erase_if(polls, [](const pollfd& p) { return (p.revents & POLLNVAL) != 0; });
        // Of 500 ms with 120 gone, 380 remain; an unlimited wait keeps its -1.
        if (timeoutMs >= 0) {
            uint64_t now = Milliseconds();
            timeoutMs = now >= until ? 0 : static_cast<int>(until - now);
        }
    }
}

uint64_t RealClock::Milliseconds() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

}  // namespace platform
