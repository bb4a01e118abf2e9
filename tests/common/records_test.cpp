/*
 * Checks the record layouts byte by byte: where fields lie, how their bytes are read, and where
 * texts are cut. Tables of Setter entries go to CheckOnlyFieldChanges, which fills a record with
 * random bytes, calls set, compares the bytes outside the field's range and then calls check. An
 * entry's set stores the value it wrote for its check, so the two must run in that order on the
 * same record. The other tests place bytes by hand to pin down offsets, byte order and limits.
 */
#include "common/records.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "common/strings.h"

namespace common {
namespace {

static_assert(UserRecord::kSize == 1016);
static_assert(FileAreaRecord::kSize == 168);
static_assert(ConfigRecord::kSize == 6331);
// Records are read, written and copied as raw bytes, so the object must hold nothing beyond them:
// no padding and no further member.
static_assert(sizeof(UserRecord) == 1016 && sizeof(FileAreaRecord) == 168 && sizeof(ConfigRecord) == 6331);

template <typename R>
R RandomRecord(std::mt19937& rng) {
    R r;
    // Each byte takes the low 8 bits of one draw. On random contents a stray write shows up that
    // would go unnoticed if it stored a zero over a zero.
    for (auto& b : r.bytes) b = static_cast<uint8_t>(rng());
    return r;
}

// A setter and the bytes it may change: [first, last). For a text field the
// length byte and the characters set are allowed; the test narrows that to
// the characters actually written.
template <typename R>
struct Setter {
    const char* name;
    // For the 4-byte number at 440 these are 440 and 444.
    size_t first, last;
    // Makes up a value, stores it through the setter and remembers it for check.
    std::function<void(R&, std::mt19937&)> set;
    std::function<bool(const R&)> check;  // the value set reads back
};

template <typename R>
void CheckOnlyFieldChanges(const std::vector<Setter<R>>& setters) {
    // The fixed seed makes a failure repeatable. Twenty rounds are run because a stray byte can by
    // chance equal the old one, and because text lengths should fall on both sides of the
    // capacity.
    std::mt19937 rng(1234);
    for (const auto& s : setters) {
        for (int round = 0; round < 20; ++round) {
            R before = RandomRecord<R>(rng);
            R after = before;
            s.set(after, rng);
            for (size_t i = 0; i < R::kSize; ++i) {
                // Bytes within the range may change freely here; check judges them afterwards.
                if (i >= s.first && i < s.last) continue;
                ASSERT_EQ(after.bytes[i], before.bytes[i]) << s.name << " changed byte " << i;
            }
            EXPECT_TRUE(s.check(after)) << s.name;
        }
    }
}

// A text of random length 0..maxLen (beyond the capacity, to test the cut).
ShortString RandomText(std::mt19937& rng, size_t maxLen) {
    // The modulo is maxLen + 1 so that maxLen itself can come up: 55 gives lengths 0 to 55. Length
    // 0 covers the empty text.
    std::string t(rng() % (maxLen + 1), ' ');
    for (char& c : t) c = static_cast<char>('A' + rng() % 26);
    return ShortString(t);
}

// A text field at off of capacity cap; the check makes sure only the length
// byte and the characters set changed.
template <typename R>
Setter<R> TextSetter(const char* name, size_t off, size_t cap, void (R::*set)(const ShortString&),
                     ShortString (R::*get)() const) {
    // The two lambdas are stored separately and outlive this function. They capture the pointers
    // by value, so both see the same text and record, and keep them alive.
    auto last = std::make_shared<ShortString>();
    auto before = std::make_shared<R>();
    // One length byte plus cap characters: Name at 0 with capacity 35 covers bytes 0 to 35, and
    // its end, 36, is where Location begins.
    return {name, off, off + 1 + cap,
            [=](R& r, std::mt19937& rng) {
                *before = r;
                *last = RandomText(rng, cap + 20);
                (r.*set)(*last);
            },
            [=](const R& r) {
                // A text of 50 characters in a field of 35 must be stored as its first 35, with 35
                // as the length.
                size_t len = std::min(last->size(), cap);
                if ((r.*get)().str() != last->str().substr(0, len)) return false;
                // The raw length byte is compared too, because a getter cuts a length above the
                // capacity and would hide a wrong one.
                if (r.bytes[off] != len) return false;
                // The bytes after the last character set keep what they held.
                for (size_t i = off + 1 + len; i < off + 1 + cap; ++i)
                    if (r.bytes[i] != before->bytes[i]) return false;
                return true;
            }};
}

// The width comes from T, so a uint16_t at 450 covers 450 and 451. T is named explicitly in each
// entry, and a setter or getter of another type does not compile. Signed types also get negative
// values, as the cast keeps the low bits of the draw.
template <typename R, typename T>
Setter<R> NumberSetter(const char* name, size_t off, void (R::*set)(T), T (R::*get)() const) {
    auto value = std::make_shared<T>();
    return {name, off, off + sizeof(T),
            [=](R& r, std::mt19937& rng) {
                *value = static_cast<T>(rng());
                (r.*set)(*value);
            },
            [=](const R& r) { return (r.*get)() == *value; }};
}

TEST(UserRecordTest, EachSetterChangesOnlyItsField) {
    using R = UserRecord;
    // Some texts run right up to the next field: Location ends at 36 + 1 + 229 = 266, where Handle
    // starts, Note at 302 + 1 + 84 = 387, where DataPhone starts, and Note2 at 917 + 1 + 43 = 961,
    // where Sex starts. One more character would damage the neighbour.
    std::vector<Setter<R>> setters = {
        TextSetter<R>("Name", 0, 35, &R::SetName, &R::Name),
        TextSetter<R>("Location", 36, 229, &R::SetLocation, &R::Location),
        TextSetter<R>("Handle", 266, 35, &R::SetHandle, &R::Handle),
        TextSetter<R>("Note", 302, 84, &R::SetNote, &R::Note),
        TextSetter<R>("DataPhone", 387, 15, &R::SetDataPhone, &R::DataPhone),
        TextSetter<R>("VoicePhone", 403, 15, &R::SetVoicePhone, &R::VoicePhone),
        TextSetter<R>("LastTime", 419, 5, &R::SetLastTime, &R::LastTime),
        TextSetter<R>("LastDate", 425, 8, &R::SetLastDate, &R::LastDate),
        NumberSetter<R, uint8_t>("Attribute2", 434, &R::SetAttribute2, &R::Attribute2),
        NumberSetter<R, uint8_t>("Attribute", 435, &R::SetAttribute, &R::Attribute),
        NumberSetter<R, int32_t>("Credit", 440, &R::SetCredit, &R::Credit),
        NumberSetter<R, uint16_t>("MsgsPosted", 448, &R::SetMsgsPosted, &R::MsgsPosted),
        NumberSetter<R, uint16_t>("Security", 450, &R::SetSecurity, &R::Security),
        NumberSetter<R, int32_t>("Highread", 452, &R::SetHighread, &R::Highread),
        NumberSetter<R, int32_t>("TimesCalled", 456, &R::SetTimesCalled, &R::TimesCalled),
        NumberSetter<R, int32_t>("Uploads", 460, &R::SetUploads, &R::Uploads),
        NumberSetter<R, int32_t>("Downloads", 464, &R::SetDownloads, &R::Downloads),
        NumberSetter<R, int32_t>("UploadsK", 468, &R::SetUploadsK, &R::UploadsK),
        NumberSetter<R, int32_t>("DownloadsK", 472, &R::SetDownloadsK, &R::DownloadsK),
        NumberSetter<R, int32_t>("TodayK", 476, &R::SetTodayK, &R::TodayK),
        NumberSetter<R, int16_t>("TimeUsed", 480, &R::SetTimeUsed, &R::TimeUsed),
        NumberSetter<R, uint16_t>("ScreenLength", 482, &R::SetScreenLength, &R::ScreenLength),
        NumberSetter<R, uint16_t>("Group", 485, &R::SetGroup, &R::Group),
        TextSetter<R>("FirstDate", 887, 8, &R::SetFirstDate, &R::FirstDate),
        TextSetter<R>("BirthDate", 896, 8, &R::SetBirthDate, &R::BirthDate),
        TextSetter<R>("SubscriptionDate", 905, 8, &R::SetSubscriptionDate, &R::SubscriptionDate),
        NumberSetter<R, uint8_t>("Language", 915, &R::SetLanguage, &R::Language),
        TextSetter<R>("Note2", 917, 43, &R::SetNote2, &R::Note2),
        NumberSetter<R, uint8_t>("Sex", 961, &R::SetSex, &R::Sex),
    };
    for (int set = 0; set < 4; ++set) {
        // A new value for each pass, so the four entries do not share one. The lambdas also copy
        // set, which keeps each entry tied to its own flag byte.
        auto value = std::make_shared<uint8_t>();
        setters.push_back({"Flags", static_cast<size_t>(436 + set), static_cast<size_t>(437 + set),
                           [=](R& r, std::mt19937& rng) {
                               *value = static_cast<uint8_t>(rng());
                               r.SetFlags(set, *value);
                           },
                           [=](const R& r) { return r.Flags(set) == *value; }});
    }
    CheckOnlyFieldChanges(setters);
}

TEST(UserRecordTest, FieldsAtTheirOffsets) {
    UserRecord r;
    // Numbers are stored low byte first, so 34h followed by 12h reads as 1234h.
    r.bytes[450] = 0x34;
    r.bytes[451] = 0x12;
    EXPECT_EQ(r.Security(), 0x1234);
    // -2 is FFFFFFFEh: the low byte FEh goes to 440 and the high byte FFh to 443.
    r.SetCredit(-2);
    EXPECT_EQ(r.bytes[440], 0xFE);
    EXPECT_EQ(r.bytes[443], 0xFF);
    // TimeUsed is signed, so two FFh bytes mean -1 and not 65535.
    r.bytes[480] = 0xFF;
    r.bytes[481] = 0xFF;
    EXPECT_EQ(r.TimeUsed(), -1);
    // Set 3 lies at 436 + 3 = 439, the last byte before Credit at 440.
    r.SetFlags(3, 0x81);
    EXPECT_EQ(r.bytes[439], 0x81);
    // Birth year: characters 7 and 8 of BirthDate at 903 and 904.
    r.SetBirthDate("12-24-67");
    // The length byte is at 896 and character 1 at 897, which puts character 7 at 903.
    EXPECT_EQ(r.bytes[903], '6');
    EXPECT_EQ(r.bytes[904], '7');
}

TEST(FileAreaRecordTest, EachSetterChangesOnlyItsField) {
    using R = FileAreaRecord;
    // FilePath ends at 46 + 1 + 69 = 116, exactly where AltUploadArea begins.
    CheckOnlyFieldChanges<R>({
        NumberSetter<R, uint8_t>("AreaAttribute", 45, &R::SetAreaAttribute, &R::AreaAttribute),
        TextSetter<R>("FilePath", 46, 69, &R::SetFilePath, &R::FilePath),
        NumberSetter<R, uint16_t>("AltUploadArea", 116, &R::SetAltUploadArea, &R::AltUploadArea),
    });
    FileAreaRecord r;
    // OnCdRom depends on the bit of value 8 alone: 8 sets just that bit, and F7h sets all the
    // others.
    r.SetAreaAttribute(8);
    EXPECT_TRUE(r.OnCdRom());
    r.SetAreaAttribute(0xF7);
    EXPECT_FALSE(r.OnCdRom());
}

TEST(ConfigRecordTest, EachSetterChangesOnlyItsField) {
    using R = ConfigRecord;
    std::vector<Setter<R>> setters = {
        NumberSetter<R, uint16_t>("MinLogonBaud", 565, &R::SetMinLogonBaud, &R::MinLogonBaud),
        NumberSetter<R, uint16_t>("MinGraphicsBaud", 567, &R::SetMinGraphicsBaud, &R::MinGraphicsBaud),
        NumberSetter<R, uint16_t>("MinDownloadBaud", 569, &R::SetMinDownloadBaud, &R::MinDownloadBaud),
        TextSetter<R>("TextFilesPath", 812, 60, &R::SetTextFilesPath, &R::TextFilesPath),
        TextSetter<R>("UserbasePath", 995, 60, &R::SetUserbasePath, &R::UserbasePath),
        TextSetter<R>("SystemPath", 1056, 60, &R::SetSystemPath, &R::SystemPath),
        // No capacity of ours: it must stay clear of the next used field at 1473.
        TextSetter<R>("SystemName", 1258, 1473 - 1258 - 1, &R::SetSystemName, &R::SystemName),
        NumberSetter<R, uint16_t>("InactivityTimeout", 1479, &R::SetInactivityTimeout, &R::InactivityTimeout),
        NumberSetter<R, uint16_t>("LogonTimeLimit", 1481, &R::SetLogonTimeLimit, &R::LogonTimeLimit),
        NumberSetter<R, uint16_t>("MaxPagesPerCall", 1485, &R::SetMaxPagesPerCall, &R::MaxPagesPerCall),
        NumberSetter<R, uint16_t>("PageBellLength", 1487, &R::SetPageBellLength, &R::PageBellLength),
        NumberSetter<R, uint8_t>("StatusBarForeground", 1524, &R::SetStatusBarForeground, &R::StatusBarForeground),
        NumberSetter<R, uint8_t>("StatusBarBackground", 1525, &R::SetStatusBarBackground, &R::StatusBarBackground),
        NumberSetter<R, uint8_t>("PopupForeground", 1528, &R::SetPopupForeground, &R::PopupForeground),
        NumberSetter<R, uint8_t>("PopupBackground", 1529, &R::SetPopupBackground, &R::PopupBackground),
        NumberSetter<R, uint8_t>("BirthdayCheckInterval", 5333, &R::SetBirthdayCheckInterval,
                                 &R::BirthdayCheckInterval),
    };
    for (int day = 0; day < 7; ++day) {
        // Each time takes 6 bytes, a length and five characters. The seven starts fill 595 to 636
        // and the seven ends follow from 637 to 678, so a wrong day index would hit another day's
        // entry.
        size_t start = 595 + 6 * static_cast<size_t>(day), end = 637 + 6 * static_cast<size_t>(day);
        auto text = std::make_shared<ShortString>();
        setters.push_back({"PageStart", start, start + 6,
                           [=](R& r, std::mt19937& rng) {
                               *text = RandomText(rng, 8);
                               // Lengths up to 8 exceed the five characters a time can hold, so
                               // check compares with the first five only.
                               r.SetPageStart(day, *text);
                           },
                           [=](const R& r) { return r.PageStart(day) == LeftPart(*text, 5); }});
        setters.push_back({"PageEnd", end, end + 6,
                           [=](R& r, std::mt19937& rng) {
                               *text = RandomText(rng, 8);
                               r.SetPageEnd(day, *text);
                           },
                           [=](const R& r) { return r.PageEnd(day) == LeftPart(*text, 5); }});
    }
    for (auto [name, off, set, get] :
         {std::tuple{"MonochromeLocal", 1473, &R::SetMonochromeLocal, &R::MonochromeLocal},
          std::tuple{"DirectScreenWrites", 1475, &R::SetDirectScreenWrites, &R::DirectScreenWrites},
          std::tuple{"CgaSnowCheck", 1476, &R::SetCgaSnowCheck, &R::CgaSnowCheck}}) {
        // Only the value read back is compared, so the test does not fix which byte stands for
        // true.
        auto value = std::make_shared<bool>();
        // Copies, since lambdas may not capture structured bindings everywhere.
        auto setter = set;
        auto getter = get;
        setters.push_back({name, static_cast<size_t>(off), static_cast<size_t>(off + 1),
                           [=](R& r, std::mt19937& rng) {
                               *value = rng() % 2 != 0;
                               (r.*setter)(*value);
                           },
                           [=](const R& r) { return (r.*getter)() == *value; }});
    }
    CheckOnlyFieldChanges(setters);
}

TEST(ConfigRecordTest, MondayIsTheSecondEntry) {
    ConfigRecord r;
    r.SetPageStart(1, "08:00");
    r.SetPageEnd(1, "22:30");
    // Entry 1 starts at 595 + 6 = 601 with its length byte, and the characters follow from 602.
    // The matching end is at 637 + 6 = 643.
    EXPECT_EQ(r.bytes[601], 5);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&r.bytes[602]), 5), "08:00");
    EXPECT_EQ(r.bytes[643], 5);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&r.bytes[644]), 5), "22:30");
    // Any flag byte other than 1 matters here too: 7 must also read as true.
    r.bytes[1473] = 7;
    EXPECT_TRUE(r.MonochromeLocal());
    // Weekdays outside 0..6 count modulo 7 and never reach another field.
    r.SetPageStart(6, "18:00");
    // -1 and 13 both mean day 6, while 8 and -6 mean day 1. In C++ -1 % 7 is -1, so a bare
    // remainder would point before the first entry.
    EXPECT_EQ(r.PageStart(-1), "18:00");
    EXPECT_EQ(r.PageStart(13), "18:00");
    EXPECT_EQ(r.PageStart(8), "08:00");
    r.SetPageEnd(-6, "23:59");
    EXPECT_EQ(r.PageEnd(1), "23:59");
}

// A length byte above the capacity reads as the capacity.
TEST(RecordTextTest, LengthAboveCapacityReadsAsCapacity) {
    UserRecord u;
    for (size_t i = 0; i < u.kSize; ++i) u.bytes[i] = 'x';
    u.bytes[0] = 200;
    EXPECT_EQ(u.Name().size(), 35u);
    // One above the capacity of 8, the nearest length that must be cut; 61 and 6 below do the same
    // for capacities 60 and 5.
    u.bytes[905] = 9;
    EXPECT_EQ(u.SubscriptionDate().size(), 8u);
    u.bytes[419] = 255;
    EXPECT_EQ(u.LastTime().size(), 5u);
    ConfigRecord c;
    c.bytes[995] = 61;
    EXPECT_EQ(c.UserbasePath().size(), 60u);
    c.bytes[601] = 6;
    EXPECT_EQ(c.PageStart(1).size(), 5u);
}

// A text without a capacity of ours reads at most to the end of its record,
// whatever its length byte says (ASan sees any read beyond).
TEST(RecordTextTest, OpenTextsStopAtTheRecordEnd) {
    // Each record gets its own heap block, so that ASan notices a read just past its end.
    auto fa = std::make_unique<FileAreaRecord>();
    fa->bytes[46] = 255;
    // The characters start at 47, which leaves 168 - 47 = 121 bytes up to the end of the record.
    EXPECT_EQ(fa->FilePath().size(), 168u - 47u);
    auto u = std::make_unique<UserRecord>();
    u->bytes[917] = 255;
    EXPECT_EQ(u->Note2().size(), 1016u - 918u);
    // The getter does not stop at Handle, 266: it takes all 255 characters from 37 to 291. Only
    // the setter keeps to 229.
    u->bytes[36] = 255;
    EXPECT_EQ(u->Location().size(), 255u);  // far enough from the end for all of it
    auto c = std::make_unique<ConfigRecord>();
    c->bytes[1258] = 255;
    EXPECT_EQ(c->SystemName().size(), 255u);
    // And directly at the last bytes of a record.
    FixedRecord<10> tiny;
    tiny.bytes[8] = 255;
    // The length byte at 8 leaves one byte, 9, for text. A length byte at 9 leaves none, and
    // offset 10 is already outside the record; both give an empty text.
    EXPECT_EQ(tiny.Str(8).size(), 1u);
    EXPECT_EQ(tiny.Str(9).size(), 0u);
    EXPECT_EQ(tiny.Str(10).size(), 0u);
    // Only the low byte lies inside the record; the missing high byte counts as 0.
    EXPECT_EQ(tiny.U16(9), tiny.bytes[9]);
    // With 0 for the capacity the end of the record is the limit, so one of the six characters is
    // stored and the length says 1.
    tiny.SetStr(8, 0, "ABCDEF");
    EXPECT_EQ(tiny.bytes[8], 1);
    EXPECT_EQ(tiny.bytes[9], 'A');
}

// Setters of open texts keep within the bytes before the next used field.
TEST(RecordTextTest, OpenTextSettersStopBeforeTheNextField) {
    ShortString longText(std::string(255, 'L'));
    FileAreaRecord fa;
    // The following field is set first, so that an overlong text written afterwards would show up
    // as damage to it.
    fa.SetAltUploadArea(0x1234);
    fa.SetFilePath(longText);
    EXPECT_EQ(fa.AltUploadArea(), 0x1234);
    EXPECT_EQ(fa.FilePath().size(), 69u);
    UserRecord u;
    u.SetHandle("HANDLE");
    u.SetDataPhone("555");
    u.SetSex(2);
    u.SetLocation(longText);
    u.SetNote(longText);
    u.SetNote2(longText);
    EXPECT_EQ(u.Handle(), "HANDLE");
    EXPECT_EQ(u.DataPhone(), "555");
    EXPECT_EQ(u.Sex(), 2);
    ConfigRecord c;
    c.SetMonochromeLocal(true);
    c.SetSystemName(longText);
    EXPECT_TRUE(c.MonochromeLocal());
    // 1473 - 1258 - 1 = 214 characters, which fill the bytes from 1259 to 1472.
    EXPECT_EQ(c.SystemName().size(), 214u);
}

}  // namespace
}  // namespace common
