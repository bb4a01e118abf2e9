// The texts of ^F and ^K codes over one caller with a distinct value in
// every field, and the date form.
#include <gtest/gtest.h>

#include <string>

#include "doorlayer/files/textfile.h"
#include "tests/doorlayer/files/textfilefixture.h"
#include "doorlayer/state.h"

namespace textfile_test {
namespace {

using doorlayer::DisplayDate;
using doorlayer::SystemCode;
using doorlayer::UserCode;

// The tests call UserCode and SystemCode directly, without a text file in between. Both read the
// global doorlayer::state, so SetUp loads it before each test; a code wired to a neighbouring
// field then gives that field's value and fails.
class CodesTest : public TextFileTest {
protected:
    void SetUp() override {
        TextFileTest::SetUp();
        common::UserRecord u;
        // The uneven case and spacing tell two codes apart: ^F A must return the stored name
        // unchanged, while ^F W takes the first word and recases it to "Ada".
        u.SetName("ada   LOVELACE");
        u.SetLocation("Marylebone, London");
        u.SetDataPhone("+44-20-111111");
        u.SetVoicePhone("+44-20-222222");
        u.SetLastDate("07-04-94");
        u.SetLastTime("21:45");
        // Flags print with bit 0 on the left and bit 7 on the right, X for a set bit. 0x01 gives
        // "X-------", 0x80 gives "-------X", and 0xA5 (bits 0, 2, 5 and 7) gives "X-X--X-X".
        u.SetFlags(0, 0x01);
        u.SetFlags(1, 0x80);
        u.SetFlags(2, 0xA5);
        u.SetFlags(3, 0x00);
        // The numbers probe sign and width: -5 must keep its sign, 65000, 40000 and 50000 would
        // turn negative in a signed 16-bit conversion, and 70001 does not fit in 16 bits at all.
        u.SetCredit(-5);
        u.SetMsgsPosted(65000);
        u.SetHighread(70001);
        u.SetSecurity(40000);
        u.SetTimesCalled(1234);
        u.SetUploads(11);
        u.SetUploadsK(2200);
        u.SetDownloads(33);
        u.SetDownloadsK(4400);
        u.SetTimeUsed(99);  // the record's own; ^F U shows the door's MinutesUsed
        u.SetScreenLength(50000);
        u.SetHandle("Countess");
        u.SetFirstDate("12-25-89");
        u.SetBirthDate("02-29-72");
        // Stored dates put the month first, so this one names month 13 and ^F 6 must answer
        // "Invalid".
        u.SetSubscriptionDate("13-01-94");
        u.SetNote2("Second note");
        u.SetNote("First note");
        // The record is filled in a local variable, so it has to be stored after the last setter
        // for the codes to see the values.
        doorlayer::state.files.ExitInfo.SetUserInfo(u);
        doorlayer::state.call.MinutesUsed = -17;
        doorlayer::state.call.MinutesLeft = -3;
        doorlayer::state.files.CallerLanguage.SetLangName("Deutsch");
        doorlayer::state.files.ExitInfo.SetTextCodeFWord(40001);
        doorlayer::state.files.ExitInfo.SetTextCodeTWord(7);
        doorlayer::state.files.ExitInfo.SetBaud(57600);
        doorlayer::state.files.ExitInfo.SetEventTime("03:30");
    }

    // Replaces both attribute bytes together on a copy of the caller's record and stores the copy
    // back, so the other fields keep what SetUp gave them.
    void SetAttributes(uint8_t attribute2, uint8_t attribute) {
        common::UserRecord u = doorlayer::state.files.ExitInfo.UserInfo();
        u.SetAttribute2(attribute2);
        u.SetAttribute(attribute);
        doorlayer::state.files.ExitInfo.SetUserInfo(u);
    }
};

// Besides plain fields, the table holds codes that join two of them ('9' is uploads:downloads,
// 11:33), one with a fixed text ('C'), and characters that are no code. Those last give an empty
// text; 'a' among them shows that codes are case-sensitive.
TEST_F(CodesTest, UserCodesReadTheirOwnFields) {
    struct Case {
        char code;
        const char* text;
    } cases[] = {
        {'A', "ada   LOVELACE"},
        {'B', "Marylebone, London"},
        {'C', "<not displayed>"},
        {'D', "+44-20-111111"},
        {'E', "+44-20-222222"},
        {'F', "04-Jul-94"},
        {'G', "21:45"},
        {'H', "X-------"},
        {'I', "-------X"},
        {'J', "X-X--X-X"},
        {'K', "--------"},
        {'L', "-5"},
        {'M', "65000"},
        {'N', "70001"},
        {'O', "40000"},
        {'P', "1234"},
        {'Q', "11"},
        {'R', "2200"},
        {'S', "33"},
        {'T', "4400"},
        {'U', "-17"},
        {'V', "50000"},
        {'W', "Ada"},
        {'3', "Countess"},
        {'4', "25-Dec-89"},
        {'5', "29-Feb-72"},
        {'6', "Invalid"},
        {'9', "11:33"},
        {':', "2200:4400"},
        {'>', "Second note"},
        {'\\', "Deutsch"},
        {']', "First note"},
        {'7', ""},
        {'<', ""},
        {'=', ""},
        {'?', ""},
        {'[', ""},
        {'@', ""},
        {'a', ""},
        {'\x1a', ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("^F ") + c.code);
        EXPECT_EQ(UserCode(c.code).str(), c.text);
    }
}

// Runs each of the eight codes against sixteen settings with a single bit on. "ON " carries a
// trailing blank so that both answers are three characters wide.
TEST_F(CodesTest, OnOffCodesEachReadTheirOwnBit) {
    struct Case {
        char code;
        bool secondByte;  // Attribute2 or Attribute
        int bit;
    } cases[] = {{'X', true, 3}, {'Y', true, 2}, {'Z', true, 1}, {'0', true, 6},
                 {'1', true, 7}, {'2', false, 0}, {'8', false, 1}, {';', false, 2}};
    for (const Case& c : cases) {
        for (int bit = 0; bit < 8; ++bit) {
            for (bool inSecond : {true, false}) {
                SCOPED_TRACE(std::string("^F ") + c.code + " with bit " + std::to_string(bit) +
                             (inSecond ? " of Attribute2" : " of Attribute"));
                const uint8_t value = static_cast<uint8_t>(1 << bit);
                // The other byte is zeroed, so a code that reads the right bit number from the
                // wrong byte is caught: ^F X must say OFF for bit 3 of Attribute.
                SetAttributes(inSecond ? value : 0, inSecond ? 0 : value);
                const bool on = inSecond == c.secondByte && bit == c.bit;
                EXPECT_EQ(UserCode(c.code).str(), on ? "ON " : "OFF");
            }
        }
    }
}

// ^K O and ^K Q both show MinutesLeft, with its sign. Letters without a meaning, lower case and
// 0x1A give an empty text, as with ^F.
TEST_F(CodesTest, SystemCodes) {
    // Monday 4 July 1994, 9:05 in the morning.
    clock.Set({1994, 7, 4, 1, 9, 5, 0, 0});
    struct Case {
        char code;
        const char* text;
    } cases[] = {
        {'A', "0"},  {'B', ""},      {'F', "40001"},     {'G', "Monday"}, {'I', "09:05"}, {'J', "04-Jul-94"},
        {'L', "0"},  {'N', "0"},     {'P', "0"},         {'O', "-3"},     {'Q', "-3"},    {'R', "57600"},
        {'S', "Mon"}, {'T', "7"},    {'V', "03:30"},     {'W', "1"},      {'C', ""},      {'D', ""},
        {'E', ""},   {'H', ""},      {'K', ""},          {'M', ""},       {'U', ""},      {'Y', ""},
        {'Z', ""},   {'a', ""},      {'\x1a', ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("^K ") + c.code);
        EXPECT_EQ(SystemCode(c.code).str(), c.text);
    }
}

// The fourth number of the clock value is the weekday, from 0 for Sunday to 6 for Saturday. The
// row at 23:59:59 shows that seconds are cut off and not rounded up.
TEST_F(CodesTest, DayAndTimeCodesFollowTheClock) {
    struct Case {
        platform::DosDateTime now;
        const char* weekday;
        const char* shortDay;
        const char* time;
        const char* date;
    } cases[] = {
        {{2026, 12, 20, 0, 0, 0, 0, 0}, "Sunday", "Sun", "00:00", "20-Dec-26"},
        {{2000, 1, 1, 6, 23, 59, 59, 99}, "Saturday", "Sat", "23:59", "01-Jan-00"},
        {{2026, 3, 5, 4, 12, 7, 30, 0}, "Thursday", "Thu", "12:07", "05-Mar-26"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.date);
        clock.Set(c.now);
        EXPECT_EQ(SystemCode('G').str(), c.weekday);
        EXPECT_EQ(SystemCode('S').str(), c.shortDay);
        EXPECT_EQ(SystemCode('I').str(), c.time);
        EXPECT_EQ(SystemCode('J').str(), c.date);
    }
}

// This code returns an empty text and sends its sequence to the caller itself, so the test looks
// at both. AVATAR wins when both modes are on; with neither, nothing is sent.
TEST_F(CodesTest, ClearToEndOfLineByGraphicsMode) {
    struct Case {
        bool avatar, ansi;
        std::string sent;
    } cases[] = {{true, true, "\x16\x07"}, {true, false, "\x16\x07"}, {false, true, "\x1b[K"}, {false, false, ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sent);
        NextCase();
        RemoteCall();
        // The modes are set after RemoteCall so that the values of this case are the ones in force
        // when the code runs.
        doorlayer::state.screen.AvatarGraphics = c.avatar;
        doorlayer::state.screen.AnsiGraphics = c.ansi;
        EXPECT_EQ(SystemCode('\\').str(), "");
        EXPECT_EQ(caller.Sent(), c.sent);
    }
}

// Month and day need two digits each, so "7-4-94" is refused, and months 00 and 13 are too. A
// four-digit year is accepted and shown by its last two digits: "07-04-1994" gives "04-Jul-94".
TEST(DisplayDateTest, StoredDatesAsShown) {
    struct Case {
        const char* stored;
        const char* shown;
    } cases[] = {
        {"07-04-94", "04-Jul-94"},  {"01-31-00", "31-Jan-00"}, {"12-01-99", "01-Dec-99"},
        {"13-01-94", "Invalid"},    {"00-10-94", "Invalid"},   {"", "Invalid"},
        {"  -  -  ", "Invalid"},    {"7-4-94", "Invalid"},     {"07-04-1994", "04-Jul-94"},
        {"1", "Invalid"},           {"ab-cd-ef", "Invalid"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        EXPECT_EQ(DisplayDate(c.stored).str(), c.shown);
    }
}

}  // namespace
}  // namespace textfile_test
