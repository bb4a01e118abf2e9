// The scan of the userbase USERS.BBS into the statistics the fact pages show.
#pragma once

#include <cstdint>

#include "common/shortstring.h"
#include "platform/clock/clock.h"

namespace door {

struct UserbaseStatistics {
    common::ShortString LongestName;
    uint8_t LongestNameLength = 0;
    common::ShortString ShortestName;
    uint8_t ShortestNameLength = 255;
    // Ages by the two-digit birth year: a smaller year is older.
    common::ShortString OldestMaleName;
    uint8_t OldestMaleYear = 99;
    common::ShortString YoungestMaleName;
    uint8_t YoungestMaleYear = 0;
    common::ShortString OldestFemaleName;
    uint8_t OldestFemaleYear = 99;
    common::ShortString YoungestFemaleName;
    uint8_t YoungestFemaleYear = 0;
    // Sums and counts wrap at their width.
    int32_t TotalDownloadsK = 0;
    int32_t TotalDownloads = 0;
    int32_t TotalUploadsK = 0;
    int32_t TotalUploads = 0;
    int32_t TotalTodayK = 0;  // of users whose last call was today
    uint16_t MaleCount = 0;
    uint16_t FemaleCount = 0;
    uint16_t SexNotGivenCount = 0;
    int32_t TotalUserCalls = 0;
    int32_t TotalMessages = 0;
};

// The statistics of the last scan; the fact pages read them.
inline UserbaseStatistics Statistics;

// Resets Statistics and fills them from UserbasePath + "USERS.BBS" of the
// configuration, with today's date from the door's clock. An I/O failure
// ends the program with the fatal I/O stop (103 when the file cannot be
// opened, 100 when a record is cut short).
void ScanUserbase();
// The same, reading the named file, with the date given.
void ScanUserbaseFile(const common::ShortString& fileName, const platform::DosDateTime& today);

// Today's date text MM-DD-YY, as LastDate stores it.
common::ShortString TodayDateText(const platform::DosDateTime& today);

}  // namespace door
