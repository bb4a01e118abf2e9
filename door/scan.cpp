#include "door/scan.h"

#include <cstdio>

#include "common/records.h"
#include "common/strings.h"
#include "doorlayer/files/systemfiles.h"
#include "platform/files/files.h"
#include "doorlayer/state.h"

namespace door {

namespace {

// Record offsets the scan reads.
constexpr size_t kLastDate = 425;
constexpr size_t kBirthYear = 903;  // characters 7 and 8 of BirthDate

// The two-digit birth year of a record as a number; 0 when not a number.
int16_t BirthYearKey(const common::UserRecord& user) {
    char pair[2] = {static_cast<char>(user.U8(kBirthYear)), static_cast<char>(user.U8(kBirthYear + 1))};
    return common::TextToNumber(common::ShortString(std::string_view(pair, 2)));
}

// Folds one user into the oldest and youngest of the user's sex.
void UpdateAges(int16_t year, const common::ShortString& name, uint8_t& oldestYear, common::ShortString& oldestName,
                uint8_t& youngestYear, common::ShortString& youngestName) {
    if (year < oldestYear) {
        oldestYear = static_cast<uint8_t>(year);
        oldestName = name;
    }
    if (year > youngestYear) {
        youngestYear = static_cast<uint8_t>(year);
        youngestName = name;
    }
}

void AddUser(UserbaseStatistics& s, const common::UserRecord& user, const common::ShortString& today) {
    const uint8_t sex = user.Sex();
    if ((user.Attribute() & 8) == 0) {
        const common::ShortString name = user.Name();
        const auto length = static_cast<uint8_t>(name.size());
        if (length > s.LongestNameLength) {
            s.LongestNameLength = length;
            s.LongestName = name;
        }
        if (length < s.ShortestNameLength) {
            s.ShortestNameLength = length;
            s.ShortestName = name;
        }
        const int16_t year = BirthYearKey(user);
        if (sex == 1) {
            UpdateAges(year, name, s.OldestMaleYear, s.OldestMaleName, s.YoungestMaleYear, s.YoungestMaleName);
        } else if (sex == 2) {
            UpdateAges(year, name, s.OldestFemaleYear, s.OldestFemaleName, s.YoungestFemaleYear,
                       s.YoungestFemaleName);
        }
    }
    // Sums wrap at 32 bits, as the counts do at 16.
    auto add = [](int32_t& total, int32_t v) {
        total = static_cast<int32_t>(static_cast<uint32_t>(total) + static_cast<uint32_t>(v));
    };
    add(s.TotalDownloadsK, user.DownloadsK());
    add(s.TotalDownloads, user.Downloads());
    add(s.TotalUploadsK, user.UploadsK());
    add(s.TotalUploads, user.Uploads());
    // Same length byte, same characters.
    if (user.U8(kLastDate) == today.size() && user.LastDate() == today) add(s.TotalTodayK, user.TodayK());
    if (sex == 0) ++s.SexNotGivenCount;
    if (sex == 1) ++s.MaleCount;
    if (sex == 2) ++s.FemaleCount;
    add(s.TotalUserCalls, user.TimesCalled());
    add(s.TotalMessages, static_cast<int32_t>(user.MsgsPosted()));
}

}  // namespace

common::ShortString TodayDateText(const platform::DosDateTime& today) {
    char text[16];
    std::snprintf(text, sizeof text, "%02u-%02u-%02u", static_cast<unsigned>(today.month % 100),
                  static_cast<unsigned>(today.day % 100), static_cast<unsigned>(today.year % 100));
    return common::ShortString(text);
}

void ScanUserbaseFile(const common::ShortString& fileName, const platform::DosDateTime& today) {
    Statistics = UserbaseStatistics{};
    const common::ShortString todayText = TodayDateText(today);

    platform::RecordFile file(common::UserRecord::kSize);
    // Read access, deny-none: the BBS keeps writing the file on other nodes.
    // A file that does not open is used anyway, which the run time reports
    // as "file not open".
    if (file.Reset(fileName.view(), platform::mode::kRead | platform::mode::kDenyNone) != 0) {
        platform::FatalIoStop(platform::kFileNotOpen, fileName.view());
    }
    const std::string path = file.Path();
    common::UserRecord user;
    while (!file.Eof()) {
        platform::CheckIo(file.Read(user.data()), path);
        AddUser(Statistics, user, todayText);
    }
    platform::CheckIo(file.Close(), path);
}

void ScanUserbase() {
    ScanUserbaseFile(doorlayer::state.files.Config.UserbasePath() + "USERS.BBS", doorlayer::SystemDateTime());
}

}  // namespace door
