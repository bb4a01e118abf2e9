// A clock for previews: a fixed date and time, and delays and waits that
// pass at once, so a tune in a previewed file costs nothing.
#pragma once

#include <span>

#include "platform/clock/clock.h"

namespace platform {

class PreviewClock : public Clock {
public:
    DosDateTime Now() override { return DosDateTime{}; }
    void Delay(unsigned ms) override { elapsedMs_ += ms; }
    bool WaitReadable(std::span<const int>, int timeoutMs) override {
        if (timeoutMs > 0) elapsedMs_ += static_cast<unsigned>(timeoutMs);
        return false;
    }
    uint64_t Milliseconds() override { return elapsedMs_; }

private:
    uint64_t elapsedMs_ = 0;
};

}  // namespace platform
