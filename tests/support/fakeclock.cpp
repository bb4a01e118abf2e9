/*
 * Keeps a time that moves only when told to. Advance adds to one running counter; Set notes the
 * counter's value beside a start in UTC seconds, and Now adds the time since then to that start.
 * Delay, WaitReadable and an idle Poll log their length, advance and then call the hook, which
 * therefore sees the time after the wait.
 */
#include "tests/support/fakeclock.h"

#include <ctime>

namespace platform {

FakeClock::FakeClock() {
    DosDateTime t;
    t.dayOfWeek = 2;  // 1 January 1980 was a Tuesday
    Set(t);
}

void FakeClock::Set(const DosDateTime& t) {
    std::tm tm{};
    tm.tm_year = t.year - 1900;
    tm.tm_mon = t.month - 1;
    tm.tm_mday = t.day;
    tm.tm_hour = t.hour;
    tm.tm_min = t.minute;
    tm.tm_sec = t.second;
    // A calendar without time zones, so no day has a gap or a repeat.
    time_t seconds = timegm(&tm);
    std::tm check{};
    gmtime_r(&seconds, &check);
    startSeconds_ = static_cast<int64_t>(seconds);
    // The added 7 keeps the offset in 0 to 6. Sunday (0) given for a calendar Wednesday (3) makes
    // -3, stored as 4, and Now gets (3 + 4) % 7 = 0 back.
    weekdayOffset_ = ((t.dayOfWeek - check.tm_wday) % 7 + 7) % 7;
    setAtMs_ = elapsedMs_;
    // Hundredths of 100 or more count as 0.
    startOffsetMs_ = t.hundredths < 100 ? t.hundredths * 10u : 0u;
}

void FakeClock::SetTime(int hour, int minute, int second, int hundredths) {
    // Now also carries the weekday, so one that does not fit the date survives the new Set.
    DosDateTime t = Now();
    t.hour = static_cast<uint8_t>(hour);
    t.minute = static_cast<uint8_t>(minute);
    t.second = static_cast<uint8_t>(second);
    t.hundredths = static_cast<uint8_t>(hundredths);
    Set(t);
}

void FakeClock::Advance(uint64_t ms) { elapsedMs_ += ms; }

DosDateTime FakeClock::Now() {
    uint64_t sinceSet = elapsedMs_ - setAtMs_ + startOffsetMs_;
    time_t seconds = static_cast<time_t>(startSeconds_ + static_cast<int64_t>(sinceSet / 1000));
    std::tm tm{};
    gmtime_r(&seconds, &tm);
    DosDateTime t;
    t.year = static_cast<uint16_t>(tm.tm_year + 1900);
    t.month = static_cast<uint8_t>(tm.tm_mon + 1);
    t.day = static_cast<uint8_t>(tm.tm_mday);
    t.dayOfWeek = static_cast<uint8_t>((tm.tm_wday + weekdayOffset_) % 7);
    t.hour = static_cast<uint8_t>(tm.tm_hour);
    t.minute = static_cast<uint8_t>(tm.tm_min);
    t.second = static_cast<uint8_t>(tm.tm_sec);
    // Cuts, never rounds: 1234 ms gives 23 hundredths.
    t.hundredths = static_cast<uint8_t>(sinceSet % 1000 / 10);
    return t;
}

void FakeClock::Delay(unsigned ms) {
    delays_.push_back(ms);
    Advance(ms);
    if (onWait_) onWait_();
}

bool FakeClock::WaitReadable(std::span<const int>, int timeoutMs) {
    waits_.push_back(timeoutMs);
    Advance(timeoutMs < 0 ? kUnlimitedWaitMs : static_cast<unsigned>(timeoutMs));
    if (onWait_) onWait_();
    return false;
}

int FakeClock::Poll(std::span<pollfd> fds, int timeoutMs) {
    const int ready = ::poll(fds.data(), static_cast<nfds_t>(fds.size()), 0);
    // An error's -1 also goes back here, with no log entry, no time passed and no hook.
    if (ready != 0) return ready;
    polls_.push_back(timeoutMs);
    Advance(timeoutMs < 0 ? kUnlimitedWaitMs : static_cast<unsigned>(timeoutMs));
    if (onWait_) onWait_();
    return 0;
}

}  // namespace platform
