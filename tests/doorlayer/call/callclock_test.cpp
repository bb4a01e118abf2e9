/*
 * Drives the call clock on a fake clock and checks how it counts down a caller's minutes, warns
 * and ends the call, and how deadlines and day differences are worked out. A typical test sets the
 * fake time, starts the clock, changes the minutes in the shared state, moves the time on and
 * calls PollClock, which does the counting. Remote tests also read the bytes sent on the line, and
 * tests that end the call can read the drop file record written on the way out. The deadline tests
 * poll before MakeDeadline, then ask DeadlineReached at later moments.
 */
#include <gtest/gtest.h>

#include <string>

#include "tests/doorlayer/doorfixture.h"
#include "doorlayer/call/callclock.h"
#include "doorlayer/line/output.h"
#include "doorlayer/state.h"

namespace doorlayer {
namespace {

using testing::At;
using testing::DoorLayerTest;
using testing::EndsProgramWith;

class CallClockTest : public DoorLayerTest {
protected:
    // The clock started at the given moment, as the door starts it.
    void StartAt(int weekday, int hour, int minute, int second) {
        // The time must be set first: StartCallClock takes the current minute as TickMinute, and
        // minutes are counted from there.
        clock.Set(At(weekday, hour, minute, second));
        StartClock();
        StartCallClock();
    }
};

TEST_F(CallClockTest, DoorStartedAt100059CountsItsFirstMinuteAt100100) {
    StartAt(2, 10, 0, 59);
    EXPECT_EQ(state.call.MinutesLeft, 60);
    EXPECT_EQ(state.call.TickMinute, 0);
    PollClock();
    EXPECT_EQ(state.call.MinutesLeft, 60);
    clock.Advance(1000);
    PollClock();
    EXPECT_EQ(state.call.MinutesLeft, 59);
    EXPECT_EQ(state.call.MinutesUsed, 1);
    // This reaches 10:01:59, still minute 1. Minutes are counted when the clock's minute changes,
    // not after 60 elapsed seconds.
    clock.Advance(59000);
    PollClock();
    EXPECT_EQ(state.call.MinutesLeft, 59);
}

TEST_F(CallClockTest, StartUpAtAnyMinuteCountsNothing) {
    // Each pass starts the clock again, so the jump from one start minute to the next, such as 1
    // to 30, is not charged.
    for (int minute : {0, 1, 30, 59}) {
        clock.Set(At(1, 23, minute, 10));
        StartClock();
        StartCallClock();
        PollClock();
        EXPECT_EQ(state.call.MinutesLeft, 60) << minute;
        EXPECT_EQ(state.call.TickMinute, minute);
    }
}

TEST_F(CallClockTest, ThreeMinutesLeftWarnTwiceThenEndTheCall) {
    StartRemoteCall();
    StartAt(2, 10, 0, 30);
    state.call.MinutesLeft = 3;
    state.call.MinutesUsed = 7;
    clock.SetTime(10, 1, 0);
    PollClock();
    EXPECT_EQ(state.call.MinutesLeft, 2);
    // Light red, prompt 65, the minutes, prompt 40, then the colour before.
    EXPECT_EQ(line.Sent(), "\x1b[1;31;40m 2 \n\r\x1b[0;37;40m");
    line.ClearSent();
    clock.SetTime(10, 2, 0);
    PollClock();
    EXPECT_EQ(line.Sent(), "\x1b[1;31;40m 1 \n\r\x1b[0;37;40m");
    line.ClearSent();
    clock.SetTime(10, 3, 0);
    // The program's end is caught within the test, so the state and the sent bytes can still be
    // read below.
    EXPECT_TRUE(EndsProgramWith(0, [] { PollClock(); }));
    EXPECT_EQ(line.Sent(), "\x1b[1;31;40m\n\r");
    EXPECT_EQ(state.call.MinutesLeft, 0);
    ExitInfoRecord written = WrittenExitInfo();
    EXPECT_EQ(written.TimeLeft(), 0);
    // The 7 minutes used before plus the three ticks at 10:01, 10:02 and 10:03.
    EXPECT_EQ(written.TimeUsed(), 10);
}

TEST_F(CallClockTest, WarningStartsAFreshLineWhenTheCursorIsNotInColumnOne) {
    StartRemoteCall();
    StartAt(2, 10, 0, 30);
    state.call.MinutesLeft = 3;
    WriteBoth("text");
    // Drops "text" from the record, so that the first two bytes checked belong to the warning.
    line.ClearSent();
    clock.SetTime(10, 1, 0);
    PollClock();
    EXPECT_EQ(line.Sent().substr(0, 2), "\n\r");
}

TEST_F(CallClockTest, MissedMinutesAreCountedOneByOne) {
    StartAt(2, 10, 0, 30);
    state.call.MinutesLeft = 10;
    // From 10:00:30 to 10:05:10 the minute changes five times, so 10 left becomes 5.
    clock.SetTime(10, 5, 10);
    PollClock();
    EXPECT_EQ(state.call.MinutesLeft, 5);
    EXPECT_EQ(state.call.MinutesUsed, 5);
    // Across the hour and midnight the minute count wraps.
    state.call.MinutesLeft = 32000;
    clock.Set(At(2, 23, 58, 0));
    PollClock();
    state.call.MinutesLeft = 10;
    state.call.MinutesUsed = 0;
    // From 23:58 to 00:01 the ticks are 59, 0 and 1, so 10 left becomes 7.
    clock.Set(At(3, 0, 1, 0));
    PollClock();
    EXPECT_EQ(state.call.MinutesLeft, 7);
}

TEST_F(CallClockTest, AGapPastTheLimitWarnsAndEndsInsideOnePoll) {
    StartRemoteCall();
    StartAt(2, 10, 0, 30);
    state.call.MinutesLeft = 4;
    // Nine minutes pass but only four are left: the count goes 3, 2, 1, 0 and stops there, instead
    // of running on to -5.
    clock.SetTime(10, 9, 0);
    EXPECT_TRUE(EndsProgramWith(0, [] { PollClock(); }));
    EXPECT_EQ(state.call.MinutesLeft, 0);
    std::string sent = line.Sent();
    EXPECT_NE(sent.find(" 2 "), std::string::npos);
    EXPECT_NE(sent.find(" 1 "), std::string::npos);
    EXPECT_LT(sent.find(" 2 "), sent.find(" 1 "));
    // One time-up notice, after the second warning.
    EXPECT_EQ(sent.substr(sent.size() - 12), "\x1b[1;31;40m\n\r");
    // The notice is 12 bytes: ten of colour code and two of line break. Its first match lies at
    // the very end, so there is just one; the warnings don't match, having their number between
    // colour and line break.
    EXPECT_EQ(sent.find("\x1b[1;31;40m\n\r"), sent.size() - 12);
    EXPECT_EQ(WrittenExitInfo().TimeLeft(), 0);
}

TEST_F(CallClockTest, FrozenTimeCountsNoMinutesButChecksOnce) {
    StartRemoteCall();
    StartAt(2, 10, 0, 30);
    state.call.MinutesLeft = 2;
    state.call.TimeFrozen = true;
    clock.SetTime(10, 4, 0);
    PollClock();
    state.call.TimeFrozen = false;
    EXPECT_EQ(state.call.MinutesLeft, 2);
    EXPECT_EQ(state.call.MinutesUsed, 0);
    // The tick minute moves on although nothing is charged, so the frozen minutes are not counted
    // later.
    EXPECT_EQ(state.call.TickMinute, 4);
    // The one check warned once with the unchanged count.
    std::string sent = line.Sent();
    size_t first = sent.find(" 2 ");
    ASSERT_NE(first, std::string::npos);
    EXPECT_EQ(sent.find(" 2 ", first + 1), std::string::npos);
}

TEST_F(CallClockTest, NegativeTimeFromTheDropFileEndsAtTheFirstTick) {
    StartAt(2, 10, 0, 30);
    state.call.MinutesLeft = -5;
    // Still minute 0, so the negative count alone does not end the call; the tick at 10:01 takes
    // it to -6 and does.
    PollClock();
    EXPECT_EQ(state.call.MinutesLeft, -5);
    clock.SetTime(10, 1, 0);
    EXPECT_TRUE(EndsProgramWith(0, [] { PollClock(); }));
    EXPECT_EQ(state.call.MinutesLeft, -6);
}

TEST_F(CallClockTest, MakeDeadlineNormalisesAcrossMidnightAndTheWeek) {
    // Large enough that the polled jumps between the cases cannot use up the call.
    state.call.MinutesLeft = 32000;
    struct Case {
        int weekday, hour, minute, second;
        uint16_t addMinutes, addSeconds;
        // Hour, minute, second, weekday, with Sunday as 0. For example, 10:58:30 plus 285 seconds
        // (4:45) gives 11:03:15 on the same day.
        ClockTime expected;
    } cases[] = {
        {6, 23, 59, 58, 0, 5, {0, 0, 3, 0}},        // Saturday to Sunday
        {2, 10, 58, 30, 0, 285, {11, 3, 15, 2}},
        {3, 23, 0, 0, 90, 0, {0, 30, 0, 4}},
        {1, 10, 0, 0, 0, 65531, {4, 12, 11, 2}},    // about 18 hours
        {5, 12, 0, 0, 0, 0, {12, 0, 0, 5}},
        {6, 0, 0, 0, 0, 65535, {18, 12, 15, 6}},
    };
    for (const Case& c : cases) {
        clock.Set(At(c.weekday, c.hour, c.minute, c.second));
        PollClock();
        ClockTime deadline;
        MakeDeadline(deadline, c.addMinutes, c.addSeconds);
        EXPECT_EQ(deadline, c.expected) << c.weekday << " " << c.hour << ":" << c.minute << ":" << c.second;
    }
}

TEST_F(CallClockTest, DeadlineIsReachedAtItsSecondAndLater) {
    state.call.MinutesLeft = 32000;
    clock.Set(At(2, 10, 5, 55));
    PollClock();
    ClockTime deadline;
    MakeDeadline(deadline, 0, 5);
    // The deadline is 10:06:00; even 99 hundredths into the second before, it is not reached.
    clock.SetTime(10, 5, 59, 99);
    EXPECT_FALSE(DeadlineReached(deadline));
    clock.SetTime(10, 6, 0);
    EXPECT_TRUE(DeadlineReached(deadline));
    clock.SetTime(10, 30, 0);
    EXPECT_TRUE(DeadlineReached(deadline));
    // Two o'clock is an earlier hour than the deadline's, but on the next weekday, so the day must
    // weigh more than the time.
    clock.Set(At(3, 2, 0, 0));
    EXPECT_TRUE(DeadlineReached(deadline));
}

TEST_F(CallClockTest, DeadlineOnSundayLiesAfterEverySaturdayMoment) {
    state.call.MinutesLeft = 32000;
    clock.Set(At(6, 23, 59, 58));
    PollClock();
    ClockTime deadline;
    // Gives Sunday 00:00:03. Sunday is 0 and Saturday 6, so a plain comparison of weekdays would
    // call it reached at once.
    MakeDeadline(deadline, 0, 5);
    EXPECT_FALSE(DeadlineReached(deadline));
    clock.Set(At(6, 23, 59, 59));
    EXPECT_FALSE(DeadlineReached(deadline));
    clock.Set(At(0, 0, 0, 2));
    EXPECT_FALSE(DeadlineReached(deadline));
    clock.Set(At(0, 0, 0, 3));
    EXPECT_TRUE(DeadlineReached(deadline));
    // An 18-hour deadline armed on Saturday evening is not reached at once.
    clock.Set(At(6, 20, 0, 0));
    PollClock();
    // 65531 seconds are 18:12:11, so from Saturday 20:00 the deadline falls on Sunday at 14:12:11.
    MakeDeadline(deadline, 0, 65531);
    clock.Set(At(0, 1, 0, 0));
    EXPECT_FALSE(DeadlineReached(deadline));
    clock.Set(At(0, 14, 12, 11));
    EXPECT_TRUE(DeadlineReached(deadline));
}

TEST_F(CallClockTest, TimeTextPadsEachPart) {
    clock.SetTime(9, 5, 3);
    EXPECT_EQ(TimeText().str(), "09:05:03");
    clock.SetTime(23, 59, 59);
    EXPECT_EQ(TimeText().str(), "23:59:59");
    clock.SetTime(0, 0, 0);
    EXPECT_EQ(TimeText().str(), "00:00:00");
}

TEST(DaysBetweenTest, Table) {
    struct Case {
        // Years count from 1900. From 30 to 126 there are 96 * 365 = 35040 days plus 23 leap days,
        // as year 100 has none: 35063.
        uint16_t y1, m1, d1, y2, m2, d2;
        // Signed, since a second date before the first gives a negative count. A month outside 1
        // to 12, as in the last two rows, gives 0.
        int32_t days;
    } cases[] = {
        {70, 1, 31, 70, 2, 1, 1},     {70, 1, 30, 70, 1, 31, 1},   {93, 12, 31, 94, 1, 1, 1},
        {92, 2, 28, 92, 3, 1, 2},     {93, 2, 28, 93, 3, 1, 1},    {0, 2, 28, 0, 3, 1, 2},  // 1900 counts as leap
        {100, 2, 28, 100, 3, 1, 1},   // 2000 does not, on the count from 1900
        {70, 5, 5, 70, 5, 5, 0},      {80, 1, 1, 81, 1, 1, 366},   {81, 1, 1, 82, 1, 1, 365},
        {30, 6, 15, 126, 6, 15, 35063},  // a long life does not overflow; 2000 is no leap year here
        {94, 1, 1, 93, 12, 31, -1},   // backwards counts down
        {70, 13, 1, 71, 1, 1, 0},     {70, 0, 1, 71, 1, 1, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DaysBetween(c.y1, c.m1, c.d1, c.y2, c.m2, c.d2), c.days)
            << c.y1 << "-" << c.m1 << "-" << c.d1 << " to " << c.y2 << "-" << c.m2 << "-" << c.d2;
    }
}

}  // namespace
}  // namespace doorlayer
