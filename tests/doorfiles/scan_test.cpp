// The userbase scan on small USERS.BBS files: extremes and their ties, the
// hidden users, the birth-year keys, the sexes, today's kilobytes, and the
// fatal stops for a missing or cut-short file.
#include "door/scan.h"

#include <gtest/gtest.h>

#include "common/records.h"
#include "doorlayer/devices.h"
#include "doorlayer/files/systemfiles.h"
#include "tests/support/fakeclock.h"
#include "platform/files/files.h"
#include "tests/doorfiles/helpers.h"
#include "doorlayer/state.h"

namespace {

using doorfiles_test::SS;
using doorfiles_test::RunToEnd;

// TodayDateText turns this day into "12-22-26", so a user's todayK counts only when lastDate holds
// that text. The default lastDate in User, "01-01-20", is another day.
const platform::DosDateTime kToday{2026, 12, 22, 2, 10, 0, 0, 0};

// The tests fill this struct by position and leave out the trailing fields, as in {"X", 1,
// "01-01-01", 0x0F}. The order of the fields is therefore part of each test: a new field belongs
// at the end, and swapping two of the same kind would change the cases without a compile error.
struct User {
    std::string name;
    uint8_t sex = 0;
    std::string birth = "01-01-70";  // characters 7 and 8 are the key
    uint8_t attribute = 0;
    std::string lastDate = "01-01-20";
    int32_t todayK = 0;
    // With the default of 1, a transfer total equals the number of records read, hidden or not.
    int32_t traffic = 1;  // each of the four transfer counts and calls
    uint16_t messages = 1;
};

// Builds the record through its setters. Tests that need bytes a setter would not produce patch
// r.bytes afterwards. One traffic value goes into five counters, so any of their totals can stand
// for the sum.
common::UserRecord Record(const User& u) {
    common::UserRecord r;
    r.SetName(SS(u.name));
    r.SetSex(u.sex);
    r.SetBirthDate(SS(u.birth));
    r.SetAttribute(u.attribute);
    r.SetLastDate(SS(u.lastDate));
    r.SetTodayK(u.todayK);
    r.SetDownloads(u.traffic);
    r.SetDownloadsK(u.traffic);
    r.SetUploads(u.traffic);
    r.SetUploadsK(u.traffic);
    r.SetTimesCalled(u.traffic);
    r.SetMsgsPosted(u.messages);
    return r;
}

class ScanTest : public doorfiles_test::TempDirTest {
protected:
    // Writes the records in the order given, which matters because ties go to the earlier user,
    // then runs the scan through RunToEnd. A code of -1 means the scan came back without a fatal
    // stop; the stops tested below give 100 and 103. A failed ASSERT here leaves only this helper,
    // so the test body still goes on to its own checks.
    void Scan(const std::vector<User>& users, const std::string& extra = "") {
        std::string bytes;
        for (const User& u : users) bytes += doorfiles_test::Bytes(Record(u));
        doorfiles_test::WriteFile("USERS.BBS", bytes + extra);
        doorfiles_test::Ending end = RunToEnd([] { door::ScanUserbaseFile("USERS.BBS", kToday); });
        ASSERT_EQ(end.code, -1) << end.output;
    }
    // The scan leaves its results in this global, so they are read after the scan and stay there
    // until the next one resets them.
    const door::UserbaseStatistics& S() const { return door::Statistics; }
};

// The start values are the far ends of each range, so that the first user who differs from them
// replaces them: lengths start at 0 and 255, year keys at 99 for the oldest and 0 for the
// youngest. A user whose key equals the start value does not replace it, which BirthYearKeys
// relies on.
void ExpectInitial(const door::UserbaseStatistics& s) {
    for (const common::ShortString* name : {&s.LongestName, &s.ShortestName, &s.OldestMaleName, &s.YoungestMaleName,
                                            &s.OldestFemaleName, &s.YoungestFemaleName}) {
        EXPECT_TRUE(name->empty());
    }
    EXPECT_EQ(s.LongestNameLength, 0);
    EXPECT_EQ(s.ShortestNameLength, 255);
    EXPECT_EQ(s.OldestMaleYear, 99);
    EXPECT_EQ(s.YoungestMaleYear, 0);
    EXPECT_EQ(s.OldestFemaleYear, 99);
    EXPECT_EQ(s.YoungestFemaleYear, 0);
    for (int32_t v : {s.TotalDownloadsK, s.TotalDownloads, s.TotalUploadsK, s.TotalUploads, s.TotalTodayK,
                      s.TotalUserCalls, s.TotalMessages}) {
        EXPECT_EQ(v, 0);
    }
    EXPECT_EQ(s.MaleCount + s.FemaleCount + s.SexNotGivenCount, 0);
}

TEST_F(ScanTest, EmptyUserbaseLeavesTheStartValues) {
    // A scan before leaves values behind that the next one must reset.
    Scan({{"Someone", 1, "01-01-50"}});
    Scan({});
    ExpectInitial(S());
}

TEST_F(ScanTest, NameExtremesFirstInFileOrderWins) {
    // Both Longnames have 12 characters and both Al and Bo have 2. Only a strictly longer or
    // shorter name may take over, so Ann and Al stay.
    Scan({{"Bob Bob"}, {"Ann Longname"}, {"Ken Longname"}, {"Al"}, {"Bo"}, {"Mid Name"}});
    EXPECT_EQ(S().LongestName.str(), "Ann Longname");
    EXPECT_EQ(S().LongestNameLength, 12);
    EXPECT_EQ(S().ShortestName.str(), "Al");
    EXPECT_EQ(S().ShortestNameLength, 2);
}

TEST_F(ScanTest, HiddenUsersCountOnlyInTotals) {
    // Each hidden user would win an extreme if it were let in: one has the longest name and is the
    // only woman, the other has the shortest name and the older year 01. The value 0x0F has more
    // bits set than 0x08, so comparing the whole attribute with 0x08 would let X through.
    Scan({{"Visible Person", 1, "01-01-60"},
          {"A much longer hidden name", 2, "01-01-10", 0x08, "12-22-26", 40, 10, 7},
          {"X", 1, "01-01-01", 0x0F}});
    EXPECT_EQ(S().LongestName.str(), "Visible Person");
    EXPECT_EQ(S().ShortestName.str(), "Visible Person");
    EXPECT_EQ(S().OldestMaleName.str(), "Visible Person");
    EXPECT_TRUE(S().OldestFemaleName.empty());
    EXPECT_TRUE(S().YoungestFemaleName.empty());
    // Hidden users do count by sex, and in the sums below: downloads are 1 + 10 + 1 = 12 and
    // messages 1 + 7 + 1 = 9.
    EXPECT_EQ(S().MaleCount, 2);
    EXPECT_EQ(S().FemaleCount, 1);
    EXPECT_EQ(S().TotalDownloads, 12);
    EXPECT_EQ(S().TotalUserCalls, 12);
    EXPECT_EQ(S().TotalMessages, 9);
    EXPECT_EQ(S().TotalTodayK, 40);
}

TEST_F(ScanTest, BirthYearKeys) {
    struct Case {
        const char* what;
        std::vector<User> users;
        const char *oldest, *youngest;
        uint8_t oldestYear, youngestYear;
    };
    // A key must be below the oldest year so far or above the youngest so far to be taken. In the
    // first case 99 is not below the start 99, but 0 is, so Zero is oldest; 99 is above the start
    // 0, so Ninety is youngest. A lone 99 or 0 leaves one name empty while the year still shows
    // the start value, so only the empty name tells that nobody was taken.
    const Case cases[] = {
        {"99 never oldest, 0 never youngest", {{"Ninety", 1, "01-01-99"}, {"Zero", 1, "01-01-00"}}, "Zero", "Ninety",
         0, 99},
        {"only 99", {{"Ninety", 1, "01-01-99"}}, "", "Ninety", 99, 99},
        {"only 0", {{"Zero", 1, "01-01-00"}}, "Zero", "", 0, 0},
        {"no readable year is 0, the first one wins",
         {{"First", 1, "01-01-xx"}, {"Second", 1, ""}, {"Third", 1, "01-01-40"}}, "First", "Third", 0, 40},
        {"ties: first in file order", {{"A", 1, "01-01-50"}, {"B", 1, "02-02-50"}}, "A", "A", 50, 50},
        // -1 is below the start key 99 and is kept as 255, which the next
        // key, 99 included, then beats.
        {"a negative key is kept as its low byte", {{"Minus", 1, "01-01--1"}, {"Ninety", 1, "01-01-99"}}, "Ninety",
         "Ninety", 99, 99},
        {"smaller year is older, century ignored", {{"Old", 1, "01-01-05"}, {"Young", 1, "01-01-95"}}, "Old", "Young",
         5, 95},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The same users as women fill the female extremes alike.
        std::vector<User> users = c.users;
        for (const User& u : c.users) {
            User f = u;
            f.sex = 2;
            // The prefix makes the women's names differ from the men's, so a scan that mixed up
            // the two sets of extremes would fail.
            f.name = "F" + u.name;
            users.push_back(f);
        }
        Scan(users);
        EXPECT_EQ(S().OldestMaleName.str(), c.oldest);
        EXPECT_EQ(S().YoungestMaleName.str(), c.youngest);
        EXPECT_EQ(S().OldestMaleYear, c.oldestYear);
        EXPECT_EQ(S().YoungestMaleYear, c.youngestYear);
        // An extreme nobody took stays empty for the women too, so the prefix is added only to a
        // name that is there.
        EXPECT_EQ(S().OldestFemaleName.str(), *c.oldest ? "F" + std::string(c.oldest) : "");
        EXPECT_EQ(S().YoungestFemaleName.str(), *c.youngest ? "F" + std::string(c.youngest) : "");
        EXPECT_EQ(S().OldestFemaleYear, c.oldestYear);
        EXPECT_EQ(S().YoungestFemaleYear, c.youngestYear);
    }
}

TEST_F(ScanTest, BirthYearIsReadFromItsBytesWhateverTheLength) {
    common::UserRecord r = Record({"Short Birth", 1});
    // Byte 896 is the length byte, so character 7 is at 896 + 7 = 903. Record has already stored
    // "01-01-70" there; a scan that kept to the length would find no year, and one that missed the
    // patch would give 70.
    r.bytes[896] = 2;  // stored length 2, yet characters 7 and 8 hold "42"
    r.bytes[903] = '4';
    r.bytes[904] = '2';
    doorfiles_test::WriteFile("USERS.BBS", doorfiles_test::Bytes(r));
    ASSERT_EQ(RunToEnd([] { door::ScanUserbaseFile("USERS.BBS", kToday); }).code, -1);
    EXPECT_EQ(S().YoungestMaleYear, 42);
}

TEST_F(ScanTest, OtherSexesAreCountedNowhereButInTotals) {
    // Odd would be the oldest man and Odder the youngest if any sex other than 2 were taken as
    // male. Both still compete for the names: Odd and Man have 3 characters each, and Odd comes
    // first.
    Scan({{"Nobody", 0, "01-01-50"}, {"Odd", 3, "01-01-20"}, {"Odder", 255, "01-01-80"}, {"Man", 1, "01-01-60"}});
    EXPECT_EQ(S().SexNotGivenCount, 1);
    EXPECT_EQ(S().MaleCount, 1);
    EXPECT_EQ(S().FemaleCount, 0);
    EXPECT_EQ(S().OldestMaleName.str(), "Man");
    EXPECT_EQ(S().YoungestMaleName.str(), "Man");
    EXPECT_EQ(S().TotalUploads, 4);
    EXPECT_EQ(S().ShortestName.str(), "Odd");
}

TEST_F(ScanTest, TodayKOnlyForExactlyTodaysDateText) {
    common::UserRecord longer = Record({"Long", 0, "", 0, "12-22-26", 1000});
    longer.bytes[425] = 9;  // "12-22-26" and one more character
    // The length byte is at 425, so the ninth character is at 425 + 9 = 434.
    longer.bytes[434] = 'x';
    std::string extra = doorfiles_test::Bytes(longer);
    std::vector<User> users = {{"Today", 0, "", 0, "12-22-26", 5},  {"Slashes", 0, "", 0, "12/22/26", 100},
                               {"Yesterday", 0, "", 0, "12-21-26", 200}, {"Year", 0, "", 0, "12-22-2026", 300},
                               {"Again", 0, "", 0, "12-22-26", 7}};
    std::string bytes;
    for (const User& u : users) bytes += doorfiles_test::Bytes(Record(u));
    doorfiles_test::WriteFile("USERS.BBS", bytes + extra);
    ASSERT_EQ(RunToEnd([] { door::ScanUserbaseFile("USERS.BBS", kToday); }).code, -1);
    // Only 5 + 7 are today's. The other amounts all differ, so a wrong total shows which date text
    // was let in.
    EXPECT_EQ(S().TotalTodayK, 12);
}

TEST_F(ScanTest, SumsWrapAtTheirWidth) {
    // 0x7FFFFFFF twice is 0xFFFFFFFE, which is -2 as a signed 32-bit number.
    Scan({{"A", 0, "", 0, "", 0, 0x7FFFFFFF, 65535}, {"B", 0, "", 0, "", 0, 0x7FFFFFFF, 65535}});
    EXPECT_EQ(S().TotalDownloadsK, -2);
    EXPECT_EQ(S().TotalUserCalls, -2);
    EXPECT_EQ(S().TotalMessages, 131070);  // unsigned words widened
}

TEST_F(ScanTest, SexCountsWrapAtSixteenBits) {
    // 65537 is 65536 + 1, so a 16-bit count comes round to 1; one that stopped at its maximum
    // would show 65535.
    std::vector<User> users(65537, User{"M", 1});
    Scan(users);
    EXPECT_EQ(S().MaleCount, 1);
}

TEST_F(ScanTest, MissingUserbaseIsFileNotOpen) {
    doorfiles_test::Ending end = RunToEnd([] { door::ScanUserbaseFile("USERS.BBS", kToday); });
    EXPECT_EQ(end.code, 103);
    // With a start position of 0, rfind can match only at the very beginning, so this checks how
    // the output starts and leaves the rest open.
    EXPECT_EQ(end.output.rfind(platform::ConsoleEncode("\xFE ERROR: Runtime error 103"), 0), 0u) << end.output;
}

TEST_F(ScanTest, CutShortRecordStopsAfterTheWholeOnes) {
    std::string bytes = doorfiles_test::Bytes(Record({"One", 1})) + doorfiles_test::Bytes(Record({"Two", 2}));
    // 500 bytes are less than one record, so the third read comes up short.
    doorfiles_test::WriteFile("USERS.BBS", bytes + std::string(500, 'z'));
    doorfiles_test::Ending end = RunToEnd([] { door::ScanUserbaseFile("USERS.BBS", kToday); });
    EXPECT_EQ(end.code, 100);
    EXPECT_EQ(end.output.rfind(platform::ConsoleEncode("\xFE ERROR: Runtime error 100"), 0), 0u) << end.output;
    // The statistics are filled as the records are read, so the two whole ones are counted
    // although the scan ended in an error.
    EXPECT_EQ(S().MaleCount, 1);
    EXPECT_EQ(S().FemaleCount, 1);
}

TEST_F(ScanTest, ReadsUsersBbsOfTheConfiguredPathWhileTheBbsWritesIt) {
    std::string dir = Sub("users").string();
    common::UserRecord r = Record({"Configured", 2, "01-01-77", 0, "12-22-26", 9});
    doorfiles_test::WriteFile(dir + "/USERS.BBS", doorfiles_test::Bytes(r));
    doorlayer::state.files.Config = {};
    doorlayer::state.files.Config.SetUserbasePath(SS(dir + "\\"));
    platform::FakeClock clock(kToday);
    // ScanUserbase takes no date, so today comes from this clock; the 9 kilobytes expected below
    // depend on it.
    doorlayer::devices.clock = &clock;
    // Another node has the userbase open for writing: deny-none still reads.
    platform::DosFile bbs;
    ASSERT_EQ(bbs.Open(dir + "/USERS.BBS", platform::mode::kReadWrite | platform::mode::kDenyNone), 0);
    doorfiles_test::Ending end = RunToEnd(door::ScanUserbase);
    // Cleared before the ASSERT below, which returns from the test when it fails and would leave
    // the device pointing at a clock that no longer exists.
    doorlayer::devices.clock = nullptr;
    ASSERT_EQ(end.code, -1) << end.output;
    EXPECT_EQ(S().OldestFemaleName.str(), "Configured");
    EXPECT_EQ(S().TotalTodayK, 9);
}

// Month and day are padded to two digits and the year keeps its last two, so 2000 gives "00". The
// fourth number is the day of the week and does not appear in the text.
TEST(TodayDateText, MonthDayAndTwoDigitYear) {
    EXPECT_EQ(door::TodayDateText({1994, 3, 5, 6, 0, 0, 0, 0}).str(), "03-05-94");
    EXPECT_EQ(door::TodayDateText({2026, 12, 22, 2, 0, 0, 0, 0}).str(), "12-22-26");
    EXPECT_EQ(door::TodayDateText({2000, 1, 31, 1, 0, 0, 0, 0}).str(), "01-31-00");
}

}  // namespace
