// The machine's clock: local date and time, real sleeps and poll(2) waits.
#pragma once

#include "platform/clock.h"

namespace platform {

class RealClock : public Clock {
public:
    // Local time of day and date (the TZ of the environment).
    DosDateTime Now() override;
    // Sleeps the whole time, resuming after signals.
    void Delay(unsigned ms) override;
    // poll(2) on the descriptors; a signal ends the wait early (false), so
    // the caller can look at what the signal asked for.
    bool WaitReadable(std::span<const int> fds, int timeoutMs) override;
    // CLOCK_MONOTONIC in milliseconds.
    uint64_t Milliseconds() override;
};

}  // namespace platform
