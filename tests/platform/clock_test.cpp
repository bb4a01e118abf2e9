/*
 * Checks the clocks and the scripted keyboard that stand behind time and input. The fake clock
 * moves only when told to, so its tests compare exact dates, milliseconds and recorded calls. The
 * real clock runs against the system's time and real pipes, so its tests use bounds with room for
 * a slow machine. Pipes serve both: a waiting byte must wake the real clock and must leave the
 * fake one unmoved by it.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <ctime>

#include "tests/support/fakeclock.h"
#include "platform/clock/realclock.h"
#include "tests/support/scriptedkeys.h"

namespace platform {
namespace {

// Takes plain ints and narrows them to the fields. Months count from 1 and weekdays from 0 for
// Sunday; nothing checks that the weekday fits the date.
DosDateTime Make(int y, int mo, int d, int wd, int h, int mi, int s, int hs = 0) {
    DosDateTime t;
    t.year = static_cast<uint16_t>(y);
    t.month = static_cast<uint8_t>(mo);
    t.day = static_cast<uint8_t>(d);
    t.dayOfWeek = static_cast<uint8_t>(wd);
    t.hour = static_cast<uint8_t>(h);
    t.minute = static_cast<uint8_t>(mi);
    t.second = static_cast<uint8_t>(s);
    t.hundredths = static_cast<uint8_t>(hs);
    return t;
}

void ExpectTime(const DosDateTime& t, int y, int mo, int d, int wd, int h, int mi, int s, int hs) {
    EXPECT_EQ(t.year, y);
    EXPECT_EQ(t.month, mo);
    EXPECT_EQ(t.day, d);
    EXPECT_EQ(t.dayOfWeek, wd);
    EXPECT_EQ(t.hour, h);
    EXPECT_EQ(t.minute, mi);
    EXPECT_EQ(t.second, s);
    EXPECT_EQ(t.hundredths, hs);
}

TEST(FakeClockTest, DelaysMoveTheTimeAcrossMidnightAndMonths) {
    // 29 February 1996 was a Thursday.
    FakeClock clock(Make(1996, 2, 29, 4, 23, 59, 59, 50));
    ExpectTime(clock.Now(), 1996, 2, 29, 4, 23, 59, 59, 50);
    // 59.50 s plus 499 ms is 59.999 s, which shows as 99 hundredths. The odd 9 ms must be kept, or
    // the single millisecond that follows would not reach midnight.
    clock.Delay(499);
    ExpectTime(clock.Now(), 1996, 2, 29, 4, 23, 59, 59, 99);
    clock.Delay(1);
    ExpectTime(clock.Now(), 1996, 3, 1, 5, 0, 0, 0, 0);
    // Two days on from Friday, 5 + 2 = 7 wraps to 0, Sunday.
    clock.Delay(2 * 86400000u);
    ExpectTime(clock.Now(), 1996, 3, 3, 0, 0, 0, 0, 0);
    EXPECT_EQ(clock.Delays(), (std::vector<unsigned>{499, 1, 2 * 86400000u}));
}

TEST(FakeClockTest, GivenWeekdayIsKeptAndMovesOn) {
    FakeClock clock(Make(2000, 1, 1, 0, 12, 0, 0));  // really a Saturday; the test says Sunday
    EXPECT_EQ(clock.Now().dayOfWeek, 0);
    clock.Advance(86400000u);
    EXPECT_EQ(clock.Now().dayOfWeek, 1);
    // Setting the time leaves the date and the weekday alone and clears the hundredths.
    clock.SetTime(8, 30, 15);
    ExpectTime(clock.Now(), 2000, 1, 2, 1, 8, 30, 15, 0);
}

TEST(FakeClockTest, WaitsNeverSeeInputAndAdvanceByTheTimeout) {
    FakeClock clock;
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // The byte makes the pipe readable, so a false result below shows that the fake clock does not
    // look at its descriptors.
    ASSERT_EQ(write(fds[1], "x", 1), 1);
    uint64_t start = clock.Milliseconds();
    std::array<int, 1> watch{fds[0]};
    EXPECT_FALSE(clock.WaitReadable(watch, 250));
    EXPECT_EQ(clock.Milliseconds() - start, 250u);
    // A timeout of -1 means no limit; the fake clock moves on by a fixed amount instead of
    // blocking the test.
    EXPECT_FALSE(clock.WaitReadable(watch, -1));
    EXPECT_EQ(clock.Milliseconds() - start, 250u + FakeClock::kUnlimitedWaitMs);
    EXPECT_EQ(clock.Waits(), (std::vector<int>{250, -1}));
    int hooks = 0;
    clock.OnWait([&] { ++hooks; });
    clock.Delay(5);
    // Even a wait of 0 ms runs the hook, which with the Delay before it makes two.
    clock.WaitReadable(watch, 0);
    EXPECT_EQ(hooks, 2);
    close(fds[0]);
    close(fds[1]);
}

TEST(RealClockTest, LocalTimeAndWeekday) {
    RealClock clock;
    time_t now = time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    DosDateTime t = clock.Now();
    EXPECT_EQ(t.year, local.tm_year + 1900);
    EXPECT_EQ(t.dayOfWeek, local.tm_wday);
    EXPECT_LT(t.hundredths, 100);
}

TEST(RealClockTest, DelayWaitsAndPollWakesOnInput) {
    RealClock clock;
    uint64_t start = clock.Milliseconds();
    clock.Delay(30);
    EXPECT_GE(clock.Milliseconds() - start, 30u);

    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // The -1 stands for a source without a descriptor and must not disturb the wait on the other.
    std::array<int, 2> watch{-1, fds[0]};
    EXPECT_FALSE(clock.WaitReadable(watch, 10));
    ASSERT_EQ(write(fds[1], "x", 1), 1);
    EXPECT_TRUE(clock.WaitReadable(watch, 5000));
    close(fds[0]);
    close(fds[1]);
}

TEST(RealClockTest, ClosedDescriptorDoesNotEndTheWait) {
    RealClock clock;
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // Duplicating and closing gives a number that was valid and no longer is. poll reports such a
    // descriptor at once, which must not count as input.
    int closed = dup(fds[0]);
    close(closed);
    std::array<int, 2> watch{closed, fds[0]};
    uint64_t start = clock.Milliseconds();
    EXPECT_FALSE(clock.WaitReadable(watch, 50));
    EXPECT_GE(clock.Milliseconds() - start, 45u);
    close(fds[0]);
    close(fds[1]);
}

TEST(RealClockTest, StopCheckCutsDelaysShort) {
    RealClock clock;
    bool stop = true;
    clock.SetStopCheck([&] { return stop; });
    uint64_t start = clock.Milliseconds();
    clock.Delay(5000);
    EXPECT_LT(clock.Milliseconds() - start, 1000u);
}

TEST(ScriptedKeysTest, GivesQueuedBytesInOrder) {
    ScriptedKeys keys("a\r");
    keys.PushExtended(0x3B);
    std::string got;
    while (keys.KeyWaiting()) got.push_back(static_cast<char>(keys.ReadKey()));
    // The length is given because the text holds a zero byte: an extended key is read as 0 and
    // then its scan code.
    EXPECT_EQ(got, std::string("a\r\0\x3B", 4));
    EXPECT_FALSE(keys.KeyWaiting());
    EXPECT_EQ(keys.PollDescriptor(), -1);
}

}  // namespace
}  // namespace platform
