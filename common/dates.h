// Calendar arithmetic: running day numbers (Julian Day Number minus one),
// Julian calendar up to 4 October 1582 and Gregorian from 15 October 1582.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "common/shortstring.h"

namespace common {

struct Date {
    int16_t day = 0, month = 0, year = 0;
    bool operator==(const Date&) const = default;
};

// Field orders of a date text: 1 MDY, 2 DMY, 3 YMD, 4 YDM, 5 DYM, 6 MYD.
using DateOrder = uint8_t;

int32_t DateToDayNumber(int16_t day, int16_t month, int16_t year);
Date DayNumberToDate(int32_t n);
bool IsValidDate(int16_t day, int16_t month, int16_t year);
ShortString FormatDate(int16_t day, int16_t month, int16_t year, bool leadingZeros, bool twoDigitYear,
                       char separator, DateOrder order);
// Reads three numbers in the field order; with an order outside 1..6 the
// date passed in comes back unchanged.
Date ParseDate(const ShortString& text, DateOrder order, Date previous = {});
int32_t DateTextToDayNumber(const ShortString& text, DateOrder order);

// DateTextToDayNumber(text, 1) of the texts of stored dates, as many as a
// userbase holds. A text of two digits, a non-digit, two digits, a
// non-digit and two digits is read by its digits: the day number of the
// month's day 0 in that year is computed once and kept, and the day is added
// to it (within the 1900s the day number grows by one a day, whatever the
// month and the day are). Any other text is read as DateTextToDayNumber
// reads it.
class StoredDateDays {
public:
    StoredDateDays() { monthStarts_.fill(kUnknown); }
    int32_t Of(std::string_view text);

private:
    static constexpr int32_t kUnknown = INT32_MIN;
    std::array<int32_t, 100 * 100> monthStarts_;  // [year * 100 + month]
};

}  // namespace common
