/*
 * Converts between calendar dates, running day numbers and date texts. Texts are split into three
 * numbers by field order, the numbers become a date, and the date becomes a day number by
 * arithmetic that never rejects an impossible day or month. Validity is therefore a separate round
 * trip through both conversions. Stored dates take a shortcut that keeps month starts in a table
 * and falls back to the general path for other layouts.
 */
#include "common/dates.h"

#include <cmath>
#include <string>

namespace common {

namespace {

// Wide enough for every intermediate value, even of day numbers far outside
// any calendar (365.25 times a year count can pass 2^31).
int64_t Trunc(double x) { return static_cast<int64_t>(std::trunc(x)); }

}  // namespace

int32_t DateToDayNumber(int16_t day, int16_t month, int16_t year) {
    int32_t d = day, m = month, y = year;
    // January and February count as months 13 and 14 of the year before, which puts the leap day
    // at the end of the counted year.
    if (m <= 2) {
        y -= 1;
        m += 12;
    }
    int64_t k = int64_t{y} * 10000 + m * 100 + d;
    int32_t b = 0;
    // The Gregorian correction: for 1 January 1994 y is 1993, so a = 19, b = 2 - 19 + 4 = -13 and
    // the result is 2449353.
    if (k >= 15821015) {
        int32_t a = y / 100;
        b = 2 - a + a / 4;
    }
    // Trunc cuts toward zero, so years up to 0 need the 0.75 to round down: year -1 gives -366,
    // not -365.
    double c = y <= 0 ? 0.75 : 0.0;
    return static_cast<int32_t>(Trunc(d + 30.6001 * (m + 1) + 1720994 + b) + Trunc(365.25 * y - c));
}

Date DayNumberToDate(int32_t n) {
    int64_t z = int64_t{n} + 1;
    int64_t a;
    // 2299161 is 15 October 1582 after the +1 above; earlier days skip the century correction.
    if (z < 2299161) {
        a = z;
    } else {
        int64_t g = Trunc((static_cast<double>(z) - 1867216.25) / 36524.25);
        a = z + 1 + g - g / 4;
    }
    int64_t b = a + 1524;
    int64_t c = Trunc((static_cast<double>(b) - 122.1) / 365.25);
    int64_t d = Trunc(365.25 * static_cast<double>(c));
    int64_t e = Trunc(static_cast<double>(b - d) / 30.6001);
    Date result;
    result.day = static_cast<int16_t>(b - d - Trunc(30.6001 * static_cast<double>(e)));
    result.month = static_cast<int16_t>(e < 13.5 ? e - 1 : e - 13);
    result.year = static_cast<int16_t>(result.month > 2.5 ? c - 4716 : c - 4715);
    return result;
}

// An impossible date comes back as another one: 30 February 1994 returns as 2 March, and 5 October
// 1582 as 15 October.
bool IsValidDate(int16_t day, int16_t month, int16_t year) {
    Date back = DayNumberToDate(DateToDayNumber(day, month, year));
    return back.day == day && back.month == month && back.year == year;
}

ShortString FormatDate(int16_t day, int16_t month, int16_t year, bool leadingZeros, bool twoDigitYear,
                       char separator, DateOrder order) {
    std::string d = std::to_string(day).substr(0, 2);
    std::string m = std::to_string(month).substr(0, 2);
    std::string y = std::to_string(year).substr(0, 4);
    if (leadingZeros) {
        if (day < 10) d = ("0" + d).substr(0, 2);
        if (month < 10) m = ("0" + m).substr(0, 2);
    }
    // A year of fewer than four characters stays whole, so 1994 and 94 both give "94".
    if (twoDigitYear && y.size() == 4) y = y.substr(2, 2);
    const std::string* fields[3];
    switch (order) {
        case 1: fields[0] = &m, fields[1] = &d, fields[2] = &y; break;
        case 2: fields[0] = &d, fields[1] = &m, fields[2] = &y; break;
        case 3: fields[0] = &y, fields[1] = &m, fields[2] = &d; break;
        case 4: fields[0] = &y, fields[1] = &d, fields[2] = &m; break;
        case 5: fields[0] = &d, fields[1] = &y, fields[2] = &m; break;
        case 6: fields[0] = &m, fields[1] = &y, fields[2] = &d; break;
        default: return {};
    }
    return ShortString(*fields[0] + separator + *fields[1] + separator + *fields[2]);
}

Date ParseDate(const ShortString& text, DateOrder order, Date previous) {
    if (order < 1 || order > 6) return previous;
    int16_t numbers[3];
    size_t pos = 0;
    for (int16_t& number : numbers) {
        // Values above 32767 do not fit the field; they saturate there.
        int32_t value = 0;
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
            value = value * 10 + (text[pos] - '0');
            if (value > 32767) value = 32767;
            ++pos;
        }
        number = static_cast<int16_t>(value);
        // Exactly one character is skipped, so "12//94" reads as 12, 0, 94; past the end the
        // remaining numbers become 0.
        ++pos;  // the separator, whatever it is
    }
    Date r;
    switch (order) {
        case 1: r.month = numbers[0], r.day = numbers[1], r.year = numbers[2]; break;
        case 2: r.day = numbers[0], r.month = numbers[1], r.year = numbers[2]; break;
        case 3: r.year = numbers[0], r.month = numbers[1], r.day = numbers[2]; break;
        case 4: r.year = numbers[0], r.day = numbers[1], r.month = numbers[2]; break;
        case 5: r.day = numbers[0], r.year = numbers[1], r.month = numbers[2]; break;
        default: r.month = numbers[0], r.year = numbers[1], r.day = numbers[2]; break;
    }
    return r;
}

int32_t DateTextToDayNumber(const ShortString& text, DateOrder order) {
    Date d = ParseDate(text, order);
    // Every year below 100 lands in the 1900s: "01-01-05" means 1905.
    if (d.year < 100) d.year = static_cast<int16_t>(d.year + 1900);
    return DateToDayNumber(d.day, d.month, d.year);
}

int32_t StoredDateDays::Of(std::string_view text) {
    auto digit = [&](size_t i) { return text[i] >= '0' && text[i] <= '9'; };
    if (text.size() != 8 || !digit(0) || !digit(1) || digit(2) || !digit(3) || !digit(4) || digit(5) || !digit(6) ||
        !digit(7))
        return DateTextToDayNumber(ShortString(text), 1);
    auto number = [&](size_t i) { return static_cast<int16_t>((text[i] - '0') * 10 + (text[i + 1] - '0')); };
    const int16_t month = number(0), day = number(3), year = number(6);
    // Two digits each keep the index within 0..9999, even for month 99. "12-31-94" uses slot 9412,
    // whose day 0 is 2449686, and returns 2449717.
    int32_t& start = monthStarts_[static_cast<size_t>(year * 100 + month)];
    if (start == kUnknown) start = DateToDayNumber(0, month, static_cast<int16_t>(year + 1900));
    return start + day;
}

}  // namespace common
