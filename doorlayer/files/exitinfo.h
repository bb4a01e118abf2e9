// The drop file EXITINFO.BBS, through which the BBS hands the caller to the
// door and takes the call back, and the caller's language from LANGUAGE.RA
// with its prompt file.
#pragma once

#include <cstdint>
#include <algorithm>

#include "common/record.h"
#include "common/records.h"
#include "common/shortstring.h"

namespace doorlayer {

// One record of EXITINFO.BBS, 2363 bytes. Bytes the door does not name are
// the BBS's and go back as read.
struct ExitInfoRecord : common::FixedRecord<2363> {
    static constexpr size_t kUserInfo = 241;

    // Connection speed in bits per second; 0 for a caller at the local keyboard.
    uint16_t Baud() const { return U16(0); }
    void SetBaud(uint16_t v) { SetU16(0, v); }
    int32_t TotalCalls() const { return I32(2); }
    void SetTotalCalls(int32_t v) { SetI32(2, v); }
    common::ShortString LastCaller() const { return Str(6); }
    void SetLastCaller(const common::ShortString& s) { SetStr(6, 35, s); }

    // The caller's own user record (a copy; SetUserInfo puts it back).
    common::UserRecord UserInfo() const {
        common::UserRecord user;
        std::copy_n(bytes.begin() + kUserInfo, common::UserRecord::kSize, user.bytes.begin());
        return user;
    }
    void SetUserInfo(const common::UserRecord& user) {
        std::copy(user.bytes.begin(), user.bytes.end(), bytes.begin() + kUserInfo);
    }
    // User fields the door layer reads or changes in place.
    common::ShortString UserName() const { return Str(kUserInfo + 0, 35); }
    uint8_t Attribute2() const { return U8(kUserInfo + 434); }
    uint8_t Attribute() const { return U8(kUserInfo + 435); }
    uint16_t Security() const { return U16(kUserInfo + 450); }
    void SetSecurity(uint16_t v) { SetU16(kUserInfo + 450, v); }
    int16_t TimeUsed() const { return I16(kUserInfo + 480); }
    void SetTimeUsed(int16_t v) { SetI16(kUserInfo + 480, v); }
    uint8_t Language() const { return U8(kUserInfo + 915); }
    void SetLanguage(uint8_t v) { SetU8(kUserInfo + 915, v); }

    // Graphics and screen wishes of the caller, from the user record's bits.
    bool WantsClearScreen() const { return (Attribute2() & 2) != 0; }
    bool HasAnsi() const { return (Attribute2() & 8) != 0; }
    bool HasAvatar() const { return (Attribute() & 2) != 0; }

    // Start of the next event, HH:MM; valid only when exactly 5 characters.
    common::ShortString EventTime() const { return Str(1258, 5); }
    void SetEventTime(const common::ShortString& s) { SetStr(1258, 5, s); }
    bool EventTimeValid() const { return EventTime().size() == 5; }
    uint8_t EventErrorLevel() const { return U8(1264); }
    void SetEventErrorLevel(uint8_t v) { SetU8(1264, v); }
    // Minutes the caller has left in this call.
    int16_t TimeLeft() const { return I16(1293); }
    void SetTimeLeft(int16_t v) { SetI16(1293, v); }
    // The caller's number in the userlist.
    int16_t UserNumber() const { return I16(1299); }
    void SetUserNumber(int16_t v) { SetI16(1299, v); }
    // The two words shown by the text codes ^K F and ^K T.
    uint16_t TextCodeFWord() const { return U16(1303); }
    void SetTextCodeFWord(uint16_t v) { SetU16(1303, v); }
    uint16_t TextCodeTWord() const { return U16(1305); }
    void SetTextCodeTWord(uint16_t v) { SetU16(1305, v); }
    // Time of day (HH:MM) at which the door wrote the record back.
    common::ShortString WriteTime() const { return Str(1307, 5); }
    void SetWriteTime(const common::ShortString& s) { SetStr(1307, 5, s); }
    bool WantsChat() const { return U8(1317) != 0; }
    void SetWantsChat(bool v) { SetU8(1317, v ? 1 : 0); }
    uint8_t SysopNext() const { return U8(1972); }
    void SetSysopNext(uint8_t v) { SetU8(1972, v); }
    // Non-zero after an IEMSI log-on; the fact pages test for exactly 1.
    uint8_t IemsiCall() const { return U8(1973); }
    void SetIemsiCall(uint8_t v) { SetU8(1973, v); }
    common::ShortString IemsiSoftware() const { return Str(2138); }
    void SetIemsiSoftware(const common::ShortString& s) { SetStr(2138, 40, s); }
};

// One language of LANGUAGE.RA, 466 bytes; numbered from 1 in file order.
struct LanguageRecord : common::FixedRecord<466> {
    common::ShortString LangName() const { return Str(0); }
    void SetLangName(const common::ShortString& s) { SetStr(0, 20, s); }
    uint8_t LangAttribute() const { return U8(21); }
    void SetLangAttribute(uint8_t v) { SetU8(21, v); }
    bool Available() const { return (LangAttribute() & 1) != 0; }
    // File name of the language's prompt file.
    common::ShortString DefinitionFile() const { return Str(22); }
    void SetDefinitionFile(const common::ShortString& s) { SetStr(22, 60, s); }
    // Directory of the language's text files.
    common::ShortString TextPath() const { return Str(144); }
    void SetTextPath(const common::ShortString& s) { SetStr(144, 60, s); }
};

// Reads EXITINFO.BBS from the current directory and finds the caller's
// language. Sets AnsiGraphics, AvatarGraphics, MinutesLeft, MinutesUsed and
// TextFileDir. Either succeeds or ends the program with exit code 1.
void ReadExitInfo();
// Writes the in-memory record back over the first 2363 bytes of
// EXITINFO.BBS, with WriteTime, TimeLeft (MinutesLeft) and TimeUsed
// (MinutesUsed) brought up to date. Either succeeds or ends the program.
void WriteExitInfo();
// The text of prompt n of the caller's language, with the colour code of
// its attribute in front; empty when there is none.
common::ShortString LanguagePrompt(uint16_t n);

// The stored entry of prompt n as LanguagePrompt reads it: the attribute
// byte followed by the text; empty when there is none.
common::ShortString PromptEntry(uint16_t n);

}  // namespace doorlayer
