// The machine's clock: local date and time, real sleeps and poll(2) waits.
#pragma once

#include <functional>

#include "platform/clock/clock.h"

namespace platform {

class RealClock : public Clock {
public:
    // Local time of day and date (the TZ of the environment).
    DosDateTime Now() override;
    // Sleeps the whole time, resuming after signals, unless the stop check
    // says true (then a delay ends at the signal, or does not start).
    void Delay(unsigned ms) override;
    // poll(2) on the descriptors; a signal ends the wait early (false), so
    // the caller can look at what the signal asked for. A descriptor that is
    // not open is left out, rather than waking the wait at once for ever.
    bool WaitReadable(std::span<const int> fds, int timeoutMs) override;
    // CLOCK_MONOTONIC in milliseconds.
    uint64_t Milliseconds() override;

    // For the door's hang-up signals: when the check says true, delays stop
    // short, so a tune cannot hold the end of a call up.
    void SetStopCheck(std::function<bool()> check) { stopCheck_ = std::move(check); }

private:
    std::function<bool()> stopCheck_;
};

}  // namespace platform
