#include "doorlayer/call/callclock.h"

#include "common/strings.h"
#include "doorlayer/screen/colours.h"
#include "doorlayer/files/exitinfo.h"
#include "doorlayer/call/hotkeys.h"
#include "doorlayer/screen/localscreen.h"
#include "doorlayer/line/output.h"
#include "doorlayer/screen/statusbar.h"
#include "doorlayer/files/systemfiles.h"
#include "doorlayer/state.h"

namespace doorlayer {

namespace {

constexpr int32_t kSecondsPerDay = 24 * 60 * 60;
constexpr int32_t kSecondsPerWeek = 7 * kSecondsPerDay;
// Set while the catch-up runs ticks. The notices of a tick write lines,
// and every line polls the clock; such a poll only reads the time, so that
// missed minutes are counted one after another and the call ends at the
// first time-up rather than inside its own notice.
struct Ticking {
    Ticking() { state.call.ticking = true; }
    ~Ticking() { state.call.ticking = false; }
};

int32_t SecondsOfWeek(const ClockTime& t) {
    return ((t.weekday * 24 + t.hour) * 60 + t.minute) * 60 + t.second;
}

// Seconds from Now forward to t, around the week.
int32_t SecondsAhead(const ClockTime& t) {
    return ((SecondsOfWeek(t) - SecondsOfWeek(state.call.Now)) % kSecondsPerWeek + kSecondsPerWeek) % kSecondsPerWeek;
}

// Reached when Now is at the deadline or past it. Deadlines lie less than a
// day ahead, so one that is more than half a week "ahead" has gone by.
bool Reached(const ClockTime& deadline) {
    int32_t ahead = SecondsAhead(deadline);
    return ahead == 0 || ahead > kSecondsPerWeek / 2;
}

common::ShortString TwoDigits(unsigned value) {
    common::ShortString text;
    if (value < 10) text += '0';
    text += common::LongToText(static_cast<int32_t>(value));
    return text;
}

// Steps 1 and 2 of the notices: start a fresh line on both screens when the
// local cursor stands beyond column 1.
void FreshNoticeLine() {
    WriteLocal("\x1b[s");
    if (state.screen.interpreter.SavedColumn > 1) WriteBothLine("");
}

}  // namespace

void NoMinuteCallback() {}

void StartClock() {
    state.call.MinuteCallback = NoMinuteCallback;
    state.call.TickMinute = 666;
    PollClock();
}

void StartCallClock() {
    state.call.MinutesLeft = 60;
    state.call.MinutesUsed = 0;
    state.call.TimeFrozen = false;
    state.call.MinuteCallback = MinuteTick;
    MakeDeadline(state.call.RefreshDeadline, 0, 5);
}

void PollClock() {
    platform::DosDateTime t = SystemDateTime();
    state.call.Now.hour = t.hour;
    state.call.Now.minute = t.minute;
    state.call.Now.second = t.second;
    state.call.Now.weekday = t.dayOfWeek;
    state.call.nowHundredths = t.hundredths;
    if (state.call.ticking) return;
    Ticking guard;
    while (state.call.TickMinute != state.call.Now.minute) {
        ++state.call.TickMinute;
        if (state.call.TickMinute > 59) state.call.TickMinute = 0;
        state.call.MinuteCallback();
    }
}

void MakeDeadline(ClockTime& deadline, uint16_t minutes, uint16_t seconds) {
    uint32_t second = state.call.Now.second + static_cast<uint32_t>(seconds);
    uint32_t minute = state.call.Now.minute + static_cast<uint32_t>(minutes) + second / 60;
    uint32_t hour = state.call.Now.hour + minute / 60;
    uint32_t weekday = state.call.Now.weekday + hour / 24;
    deadline.second = static_cast<uint16_t>(second % 60);
    deadline.minute = static_cast<uint16_t>(minute % 60);
    deadline.hour = static_cast<uint16_t>(hour % 24);
    deadline.weekday = static_cast<uint16_t>(weekday % 7);
}

bool DeadlineReached(const ClockTime& deadline) {
    PollClock();
    return Reached(deadline);
}

int64_t MillisecondsUntil(const ClockTime& deadline) {
    if (Reached(deadline)) return 0;
    int64_t ms = static_cast<int64_t>(SecondsAhead(deadline)) * 1000 - state.call.nowHundredths * 10;
    return ms > 0 ? ms : 0;
}

int64_t MillisecondsToNextMinute() {
    return static_cast<int64_t>(60 - state.call.Now.second) * 1000 - state.call.nowHundredths * 10;
}

common::ShortString TimeText() {
    platform::DosDateTime t = SystemDateTime();
    return TwoDigits(t.hour) + ":" + TwoDigits(t.minute) + ":" + TwoDigits(t.second);
}

int32_t DaysBetween(uint16_t year1, uint16_t month1, uint16_t day1, uint16_t year2, uint16_t month2,
                    uint16_t day2) {
    // Months outside the calendar have no length to count with.
    if (month1 < 1 || month1 > 12 || month2 < 1 || month2 > 12) return 0;
    // A first date after the second counts backwards, so the walk below
    // always ends.
    if (year1 > year2 || (year1 == year2 && month1 > month2)) {
        return -DaysBetween(year2, month2, day2, year1, month1, day1);
    }
    int32_t length[13] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    auto setFebruary = [&length](uint16_t year) {
        bool leap = year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
        length[2] = leap ? 29 : 28;
    };
    setFebruary(year1);
    if (year1 == year2 && month1 == month2) return static_cast<int32_t>(day2) - static_cast<int32_t>(day1);
    int32_t days = length[month1] - static_cast<int32_t>(day1);
    do {
        ++month1;
        if (month1 > 12) {
            month1 = 1;
            ++year1;
            setFebruary(year1);
        }
        days += length[month1];
    } while (!(year1 == year2 && month1 == month2));
    days -= length[month2] - static_cast<int32_t>(day2);
    return days;
}

void MinuteTick() {
    if (!state.call.TimeFrozen) {
        --state.call.MinutesLeft;
        ++state.call.MinutesUsed;
    } else {
        // Minutes that pass while frozen are not counted.
        state.call.TickMinute = state.call.Now.minute;
    }
    if (state.call.MinutesLeft == 1) TimeWarning(1);
    if (state.call.MinutesLeft == 2) TimeWarning(2);
    if (state.call.MinutesLeft < 1) TimeUp();
    UpdateTimeField();
}

void StatusRefresh() {
    if (DeadlineReached(state.call.RefreshDeadline)) {
        UpdateTimeField();
        UpdateClockField();
        MakeDeadline(state.call.RefreshDeadline, 0, 5);
    }
}

void TimeWarning(int16_t minutes) {
    // The caller is warned even while the security box edits locally.
    CallModeScope callMode;
    FreshNoticeLine();
    SaveLocalColour();
    WriteBoth(ColourCode(12, 0));
    WriteBothLine(LanguagePrompt(65) + " " + common::LongToText(minutes) + " " + LanguagePrompt(40));
    WriteBoth(ColourCode(state.screen.SavedForeground, state.screen.SavedBackground));
}

void TimeUp() {
    // The call ends in its own mode, also from inside the security box: the
    // caller gets the notice and is hung up.
    CallModeScope callMode;
    FreshNoticeLine();
    WriteBoth(ColourCode(12, 0));
    WriteBothLine(LanguagePrompt(64));
    TerminateCall();
}

}  // namespace doorlayer
