// A clock for tests: the date and time are set by the test, and delays and
// waits move the fake time on at once instead of sleeping.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "platform/clock/clock.h"

namespace platform {

class FakeClock : public Clock {
public:
    // Starts at 1 January 1980, 00:00:00.00, a Tuesday.
    FakeClock();
    explicit FakeClock(const DosDateTime& start) { Set(start); }

    // Sets the date and time. The weekday is taken as given, even where it
    // does not fit the date; it moves on with the days from there.
    void Set(const DosDateTime& t);
    // Sets the time of day, keeping the date.
    void SetTime(int hour, int minute, int second, int hundredths = 0);
    // Moves the time on.
    void Advance(uint64_t ms);

    DosDateTime Now() override;
    // Advances by ms and logs it.
    void Delay(unsigned ms) override;
    // Never reports a descriptor readable: advances by the timeout (by
    // kUnlimitedWaitMs when there is none), logs the wait, and returns false.
    bool WaitReadable(std::span<const int> fds, int timeoutMs) override;
    uint64_t Milliseconds() override { return elapsedMs_; }
    // Looks at the descriptors without waiting; when none is ready, advances
    // by the timeout (kUnlimitedWaitMs without one), logs it and answers 0.
    // A line's wait for room thus takes no real time.
    int Poll(std::span<pollfd> fds, int timeoutMs) override;

    // How far a wait without a time limit moves the fake time.
    static constexpr unsigned kUnlimitedWaitMs = 1000;

    // Every Delay's length, in order.
    const std::vector<unsigned>& Delays() const { return delays_; }
    // Every WaitReadable's timeout, in order (-1: no limit).
    const std::vector<int>& Waits() const { return waits_; }
    // Every Poll's timeout that passed with nothing ready, in order.
    const std::vector<int>& Polls() const { return polls_; }
    void ClearLog() {
        delays_.clear();
        waits_.clear();
        polls_.clear();
    }
    // Called after each Delay and WaitReadable has moved the time on, so a
    // test can act at a given moment (queue a key, change the time).
    void OnWait(std::function<void()> hook) { onWait_ = std::move(hook); }

private:
    int64_t startSeconds_ = 0;  // start date and time as seconds of a UTC calendar
    int weekdayOffset_ = 0;     // given weekday minus the calendar's
    uint64_t elapsedMs_ = 0;    // since construction
    uint64_t setAtMs_ = 0;      // Milliseconds() at the last Set
    uint64_t startOffsetMs_ = 0;  // the hundredths given to Set
    std::vector<unsigned> delays_;
    std::vector<int> waits_;
    std::vector<int> polls_;
    std::function<void()> onWait_;
};

}  // namespace platform
