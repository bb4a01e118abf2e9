// The call clock: polled, never interrupted. Every poll that sees a new
// minute runs the minute tick once for each minute passed, which counts the
// caller's time down, warns at two and one minutes and ends the call at 0.
#pragma once

#include <cstdint>

#include "common/shortstring.h"

namespace doorlayer {

// A moment of the week, for deadlines.
struct ClockTime {
    uint16_t hour = 0;     // 0..23
    uint16_t minute = 0;   // 0..59
    uint16_t second = 0;   // 0..59
    uint16_t weekday = 0;  // 0..6, 0 = Sunday
    bool operator==(const ClockTime&) const = default;
};

// The minute callback before the door layer starts: nothing.
void NoMinuteCallback();

// Clock start-up: no callback, TickMinute 666, a first poll.
void StartClock();
// Door-layer start-up: 60 minutes left, none used, not frozen, MinuteTick
// installed, the refresh armed five seconds ahead.
void StartCallClock();

// Reads the clock into Now and runs the tick for every minute begun since.
void PollClock();
// Now plus the minutes and seconds, normalised (Sunday follows Saturday).
void MakeDeadline(ClockTime& deadline, uint16_t minutes, uint16_t seconds);
// Polls, then true when Now is at or after the deadline.
bool DeadlineReached(const ClockTime& deadline);
// Milliseconds from Now to the deadline, 0 when it is reached.
int64_t MillisecondsUntil(const ClockTime& deadline);
// Milliseconds from Now to the next change of the minute.
int64_t MillisecondsToNextMinute();
// The time of day as HH:MM:SS.
common::ShortString TimeText();
// Days from the first date to the second; years counted from 1900.
int32_t DaysBetween(uint16_t year1, uint16_t month1, uint16_t day1, uint16_t year2, uint16_t month2, uint16_t day2);
// The door's minute callback.
void MinuteTick();
// Redraws the status bar's time fields every five seconds.
void StatusRefresh();
// Tells the caller how many minutes are left.
void TimeWarning(int16_t minutes);
// Tells the caller the time is up and ends the call.
[[noreturn]] void TimeUp();

}  // namespace doorlayer
