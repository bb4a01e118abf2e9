#include "common/dates.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <string_view>

namespace common {
namespace {

TEST(DayNumberTest, KnownDays) {
    // These numbers run one below the astronomical Julian Day Number, which is 2451545 for this
    // date. Stored day numbers depend on this offset.
    EXPECT_EQ(DateToDayNumber(1, 1, 2000), 2451544);
    EXPECT_EQ(DateToDayNumber(1, 1, 1994), 2449353);
    EXPECT_EQ(DateToDayNumber(4, 10, 1582), 2299159);
    EXPECT_EQ(DateToDayNumber(15, 10, 1582), 2299160);  // the day after 4 October 1582
    // 15 days are left in June and July to December add 184, which makes 199.
    EXPECT_EQ(DateToDayNumber(31, 12, 1994) - DateToDayNumber(15, 6, 1994), 199);
    EXPECT_EQ(DateToDayNumber(1, 3, 2000) - DateToDayNumber(28, 2, 2000), 2);  // 2000 is a leap year
    EXPECT_EQ(DateToDayNumber(1, 3, 1900) - DateToDayNumber(28, 2, 1900), 1);  // 1900 is not
}

TEST(DayNumberTest, KnownDates) {
    EXPECT_EQ(DayNumberToDate(2451544), (Date{1, 1, 2000}));
    EXPECT_EQ(DayNumberToDate(2299159), (Date{4, 10, 1582}));
    EXPECT_EQ(DayNumberToDate(2299160), (Date{15, 10, 1582}));
    // Year 0 is a leap year under the Julian rule, so 29 February must survive the round trip.
    EXPECT_EQ(DayNumberToDate(DateToDayNumber(29, 2, 0)), (Date{29, 2, 0}));
}

// Every day from year -100 to 2200 converts to a day number and back, and
// consecutive days get consecutive numbers.
TEST(DayNumberTest, RoundTripOverARange) {
    int32_t first = DateToDayNumber(1, 1, -100);
    int32_t last = DateToDayNumber(31, 12, 2200);
    // The first day is checked outside the loop because each pass compares a day with its
    // predecessor.
    Date previous = DayNumberToDate(first);
    EXPECT_EQ(previous, (Date{1, 1, -100}));
    for (int32_t n = first + 1; n <= last; ++n) {
        Date d = DayNumberToDate(n);
        ASSERT_EQ(DateToDayNumber(d.day, d.month, d.year), n) << d.day << "." << d.month << "." << d.year;
        ASSERT_TRUE(IsValidDate(d.day, d.month, d.year)) << n;
        bool nextDay = d.day == previous.day + 1 && d.month == previous.month && d.year == previous.year;
        bool nextMonth = d.day == 1 && (d.month == previous.month + 1 && d.year == previous.year);
        bool nextYear = d.day == 1 && d.month == 1 && previous.month == 12 && d.year == previous.year + 1;
        // The one permitted jump in dates: ten calendar days are skipped, yet the numbers 2299159
        // and 2299160 are neighbours.
        bool gregorianStart = d == Date{15, 10, 1582} && previous == Date{4, 10, 1582};
        ASSERT_TRUE(nextDay || nextMonth || nextYear || gregorianStart) << n;
        previous = d;
    }
}

// Day numbers far beyond any calendar a caller uses still give a day and a
// month in range (the year no longer fits 16 bits), and negative ones some
// date, without overflowing the arithmetic.
TEST(DayNumberTest, ExtremeDayNumbersStayInRange) {
    for (int32_t n : {0, 1, 2299160, INT32_MAX / 2, INT32_MAX - 1, INT32_MAX}) {
        Date d = DayNumberToDate(n);
        EXPECT_TRUE(d.day >= 1 && d.day <= 31 && d.month >= 1 && d.month <= 12)
            << n << ": " << d.day << "." << d.month << "." << d.year;
    }
    // For negative numbers no particular date is promised, so the result is dropped and only the
    // call itself is exercised.
    for (int32_t n : {INT32_MIN, INT32_MIN + 1, -1}) (void)DayNumberToDate(n);
    EXPECT_EQ(DayNumberToDate(0), (Date{2, 1, -4712}));
}

TEST(ValidDateTest, Table) {
    // Years are taken literally here: 29 February is valid in year 0 but not in 1900, so 0 does
    // not stand for 1900.
    struct Case {
        int16_t d, m, y;
        bool valid;
    } cases[] = {
        {29, 2, 0, true},     {29, 2, 96, true},    {29, 2, 2000, true},  {29, 2, 94, false},
        {29, 2, 1900, false}, {31, 4, 94, false},   {0, 1, 94, false},    {1, 13, 94, false},
        {1, 0, 94, false},    {31, 12, 94, true},   {30, 4, 94, true},    {32, 1, 94, false},
        {29, 2, 100, true},   // Julian: every fourth year
        {5, 10, 1582, false}, {14, 10, 1582, false}, {4, 10, 1582, true}, {15, 10, 1582, true},
        {-1, 1, 94, false},   {1, -1, 94, false},
    };
    for (const Case& c : cases) EXPECT_EQ(IsValidDate(c.d, c.m, c.y), c.valid) << c.d << "." << c.m << "." << c.y;
}

TEST(FormatDateTest, Table) {
    struct Case {
        int16_t d, m, y;
        // Zeros pad day and month only: year 5 stays "5" even with both flags set. Two-digit
        // output keeps the last two digits, so 2000 gives "00".
        bool zeros, twoDigit;
        char sep;
        // Orders 1 to 6 are month-day-year, day-month-year, year-month-day, year-day-month,
        // day-year-month and month-year-day. Other values give an empty text.
        DateOrder order;
        const char* expected;
    } cases[] = {
        {5, 1, 1994, true, true, '-', 1, "01-05-94"},
        {5, 1, 94, true, true, '-', 1, "01-05-94"},
        {5, 1, 5, true, true, '-', 1, "01-05-5"},
        {5, 1, 1994, false, false, '/', 1, "1/5/1994"},
        {5, 1, 1994, true, false, '.', 2, "05.01.1994"},
        {5, 1, 1994, true, true, '-', 3, "94-01-05"},
        {5, 1, 1994, true, true, '-', 4, "94-05-01"},
        {5, 1, 1994, true, true, '-', 5, "05-94-01"},
        {5, 1, 1994, true, true, '-', 6, "01-94-05"},
        {5, 1, 1994, true, true, '-', 0, ""},
        {5, 1, 1994, true, true, '-', 7, ""},
        {31, 12, 2000, true, true, '-', 1, "12-31-00"},
        {123, 456, 12345, false, false, '-', 1, "45-12-1234"},  // each field cut to its width
        {10, 10, 1999, true, true, '-', 1, "10-10-99"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FormatDate(c.d, c.m, c.y, c.zeros, c.twoDigit, c.sep, c.order).str(), c.expected)
            << c.d << "." << c.m << "." << c.y << " order " << int(c.order);
}

TEST(ParseDateTest, Table) {
    struct Case {
        const char* text;
        DateOrder order;
        // Numbers are assigned by position and later ones are dropped. "+1-2-3" reads as 0, 1, 2,
        // so in order 1 the month is 0, the day 1 and the year 2. Years stay as written: 94 is not
        // widened to 1994.
        Date expected;  // day, month, year
    } cases[] = {
        {"1/2/94", 1, {2, 1, 94}},
        {"12/31/94", 1, {31, 12, 94}},
        {"12-31-94", 1, {31, 12, 94}},
        {"12.31.94", 1, {31, 12, 94}},
        {"12//31/94", 1, {0, 12, 31}},  // two separators: a 0 field, the rest shifted
        {"12-31", 1, {31, 12, 0}},      // only two numbers: year 0
        {"", 1, {0, 0, 0}},
        {"31-12-1994", 2, {31, 12, 1994}},
        {"1994-12-31", 3, {31, 12, 1994}},
        {"1994-31-12", 4, {31, 12, 1994}},
        {"31-1994-12", 5, {31, 12, 1994}},
        {"12-1994-31", 6, {31, 12, 1994}},
        {"+1-2-3", 1, {1, 0, 2}},  // a sign is no part of a number: it separates
        {" 1-2-3", 1, {1, 0, 2}},
        {"99999-1-1", 1, {1, 32767, 1}},  // a field too large for 16 bits stops at 32767
    };
    for (const Case& c : cases) EXPECT_EQ(ParseDate(c.text, c.order), c.expected) << c.text;
}

TEST(ParseDateTest, OrderOutsideRangeKeepsFormerValues) {
    // None of these values occurs in the text, so even a partly overwritten date would show.
    // Orders 0 and 7 lie just outside the valid range.
    Date former{7, 8, 9};
    EXPECT_EQ(ParseDate("12-31-94", 0, former), former);
    EXPECT_EQ(ParseDate("12-31-94", 7, former), former);
}

TEST(DateTextTest, DayNumbers) {
    EXPECT_EQ(DateTextToDayNumber("12-31-94", 1), DateTextToDayNumber("12-31-1994", 1));
    EXPECT_EQ(DateTextToDayNumber("12-31-94", 1), DateToDayNumber(31, 12, 1994));
    // Unlike ParseDate, this conversion adds the century: two-digit years belong to the 1900s, and
    // 00 is 1900, not 2000.
    EXPECT_EQ(DateTextToDayNumber("01-01-00", 1), DateToDayNumber(1, 1, 1900));
    EXPECT_EQ(DateTextToDayNumber("04-31-94", 1), DateToDayNumber(1, 5, 1994));  // rolls over
    EXPECT_EQ(DateTextToDayNumber("31.12.94", 2), DateToDayNumber(31, 12, 1994));
    // 99 becomes 1999, whose last day directly precedes 1 January 2000; that year is written in
    // full because 00 would mean 1900.
    EXPECT_EQ(DateTextToDayNumber("12-31-99", 1) + 1, DateTextToDayNumber("01-01-2000", 1));
}

// Every text of the stored shape (all 100 x 100 x 100 digit pairs, so the
// months and days outside the calendar too) and texts of other shapes give
// what DateTextToDayNumber gives, looked up again or for the first time.
TEST(StoredDateDaysTest, GivesWhatDateTextToDayNumberGives) {
    StoredDateDays days;
    char text[9] = "00-00-00";
    for (int round = 0; round < 2; ++round) {
        for (int m = 0; m < 100; ++m) {
            for (int d = 0; d < 100; ++d) {
                for (int y = 0; y < 100; ++y) {
                    std::snprintf(text, sizeof text, "%02d%c%02d%c%02d", m, round == 0 ? '-' : '/', d, '-', y);
                    ASSERT_EQ(days.Of(text), DateTextToDayNumber(text, 1)) << text;
                }
            }
        }
    }
    for (std::string_view odd : {"", "  -  -  ", "1-5-94", "12-31-1994", "12-31-9", "123-1-94", "12--31-94", "1a-31-94",
                                 "12131-94", "12-31194", "ab-cd-ef", "12-31-94 "})
        EXPECT_EQ(days.Of(odd), DateTextToDayNumber(ShortString(odd), 1)) << odd;
}

}  // namespace
}  // namespace common
