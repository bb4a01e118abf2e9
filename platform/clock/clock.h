// The DOS clock, the millisecond delay and the blocking wait, behind one
// interface so that tests run on a fake clock.
#pragma once

#include <poll.h>

#include <cstdint>
#include <span>

namespace platform {

struct DosDateTime {
    uint16_t year = 1980;
    uint8_t month = 1, day = 1;
    uint8_t dayOfWeek = 0;  // 0 = Sunday
    uint8_t hour = 0, minute = 0, second = 0, hundredths = 0;
};

class Clock {
public:
    virtual ~Clock() = default;
    virtual DosDateTime Now() = 0;
    // Waits ms milliseconds.
    virtual void Delay(unsigned ms) = 0;
    // Sleeps until one of fds is readable or timeoutMs passes (-1: no limit).
    // Returns true when a descriptor is readable. Negative descriptors are
    // skipped.
    virtual bool WaitReadable(std::span<const int> fds, int timeoutMs) = 0;
    // poll(2) on the descriptors, answering as poll does: the waits of the
    // caller's line for room and input go through it, so that the time they
    // take is the clock's.
    virtual int Poll(std::span<pollfd> fds, int timeoutMs) {
        return ::poll(fds.data(), static_cast<nfds_t>(fds.size()), timeoutMs);
    }
    // A millisecond count that only moves forward, for measuring lengths of
    // time (tones, waits). The default derives it from Now()'s time of day.
    virtual uint64_t Milliseconds() {
        DosDateTime t = Now();
        return ((t.hour * 60u + t.minute) * 60u + t.second) * 1000ull + t.hundredths * 10u;
    }
};

}  // namespace platform
