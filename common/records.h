// The record layouts of the BBS files that more than one program reads:
// USERS.BBS (UserRecord), FILES.RA (FileAreaRecord), CONFIG.RA (ConfigRecord).
#pragma once

#include "common/record.h"

namespace common {

// One user of USERS.BBS, 1016 bytes. Also carried inside EXITINFO.BBS.
struct UserRecord : FixedRecord<1016> {
    // A text field takes one byte more than its capacity, for the length: the name fills bytes 0
    // to 35 and the location starts at 36.
    ShortString Name() const { return Str(0, 35); }
    // Points into this record's bytes, so it must not outlive the record, and a later SetName
    // changes what it shows.
    std::string_view NameView() const { return StrView(0, 35); }
    // A shorter name leaves the tail of the old one in the field. Comparing records compares all
    // bytes, so two records with equal names can still differ.
    void SetName(const ShortString& s) { SetStr(0, 35, s); }
    // Read with no capacity of its own, so the length byte alone decides, up to 255 characters.
    ShortString Location() const { return Str(36); }
    ShortString Handle() const { return Str(266, 35); }
    void SetHandle(const ShortString& s) { SetStr(266, 35, s); }
    ShortString Note() const { return Str(302); }
    ShortString DataPhone() const { return Str(387, 15); }
    void SetDataPhone(const ShortString& s) { SetStr(387, 15, s); }
    ShortString VoicePhone() const { return Str(403, 15); }
    void SetVoicePhone(const ShortString& s) { SetStr(403, 15, s); }
    ShortString LastTime() const { return Str(419, 5); }
    void SetLastTime(const ShortString& s) { SetStr(419, 5, s); }
    ShortString LastDate() const { return Str(425, 8); }
    void SetLastDate(const ShortString& s) { SetStr(425, 8, s); }
    // The second attribute byte lies before the first: 434 here, 435 for Attribute.
    uint8_t Attribute2() const { return U8(434); }
    void SetAttribute2(uint8_t v) { SetU8(434, v); }
    uint8_t Attribute() const { return U8(435); }
    void SetAttribute(uint8_t v) { SetU8(435, v); }
    // Flag sets A, B, C, D, one byte each, bit 0 first.
    uint8_t Flags(int set) const { return U8(436 + static_cast<size_t>(set & 3)); }
    // Only the low two bits of set count, so 5 writes the same byte as 1, and no set number can
    // reach the credit at 440.
    void SetFlags(int set, uint8_t v) { SetU8(436 + static_cast<size_t>(set & 3), v); }
    int32_t Credit() const { return I32(440); }
    // Fills bytes 440 to 443. No writer here touches 444 to 447, so they go back to the file as
    // they were read.
    void SetCredit(int32_t v) { SetI32(440, v); }
    uint16_t MsgsPosted() const { return U16(448); }
    void SetMsgsPosted(uint16_t v) { SetU16(448, v); }
    uint16_t Security() const { return U16(450); }
    void SetSecurity(uint16_t v) { SetU16(450, v); }
    int32_t Highread() const { return I32(452); }
    void SetHighread(int32_t v) { SetI32(452, v); }
    int32_t TimesCalled() const { return I32(456); }
    void SetTimesCalled(int32_t v) { SetI32(456, v); }
    int32_t Uploads() const { return I32(460); }
    void SetUploads(int32_t v) { SetI32(460, v); }
    int32_t Downloads() const { return I32(464); }
    void SetDownloads(int32_t v) { SetI32(464, v); }
    int32_t UploadsK() const { return I32(468); }
    void SetUploadsK(int32_t v) { SetI32(468, v); }
    int32_t DownloadsK() const { return I32(472); }
    void SetDownloadsK(int32_t v) { SetI32(472, v); }
    int32_t TodayK() const { return I32(476); }
    void SetTodayK(int32_t v) { SetI32(476, v); }
    // Signed, unlike the screen length after it, so a value below zero survives a round trip.
    int16_t TimeUsed() const { return I16(480); }
    void SetTimeUsed(int16_t v) { SetI16(480, v); }
    uint16_t ScreenLength() const { return U16(482); }
    void SetScreenLength(uint16_t v) { SetU16(482, v); }
    // Starts at an odd offset, leaving byte 484 alone. U16 joins two single bytes, so alignment
    // does not matter.
    uint16_t Group() const { return U16(485); }
    void SetGroup(uint16_t v) { SetU16(485, v); }
    ShortString FirstDate() const { return Str(887, 8); }
    // Eight characters hold two-digit fields with separators, as in "12-31-94". A four-digit year
    // would be cut: "12-31-1994" is stored as "12-31-19".
    void SetFirstDate(const ShortString& s) { SetStr(887, 8, s); }
    ShortString BirthDate() const { return Str(896, 8); }
    void SetBirthDate(const ShortString& s) { SetStr(896, 8, s); }
    ShortString SubscriptionDate() const { return Str(905, 8); }
    // For passes over many users without copying; the view holds only while the record stays in
    // place and unchanged.
    std::string_view SubscriptionDateView() const { return StrView(905, 8); }
    void SetSubscriptionDate(const ShortString& s) { SetStr(905, 8, s); }
    uint8_t Language() const { return U8(915); }
    void SetLanguage(uint8_t v) { SetU8(915, v); }
    ShortString Note2() const { return Str(917); }
    uint8_t Sex() const { return U8(961); }
    void SetSex(uint8_t v) { SetU8(961, v); }

    // Location, Note and Note2 have no capacity of ours; the writers below
    // keep them inside the bytes up to the next field.
    void SetLocation(const ShortString& s) { SetStr(36, 265 - 36, s); }
    // At most 84 characters, in bytes 303 to 386, so the length byte of the data phone at 387 is
    // not overwritten.
    void SetNote(const ShortString& s) { SetStr(302, 386 - 302, s); }
    // At most 43 characters, in bytes 918 to 960, just before the byte at 961.
    void SetNote2(const ShortString& s) { SetStr(917, 960 - 917, s); }
};

// One file area of FILES.RA, 168 bytes.
struct FileAreaRecord : FixedRecord<168> {
    uint8_t AreaAttribute() const { return U8(45); }
    // Replaces all eight bits. To change one, read the byte first and write it back with that bit
    // altered.
    void SetAreaAttribute(uint8_t v) { SetU8(45, v); }
    // Tests bit 3 alone: an attribute of 9 (8 + 1) gives true, 7 gives false.
    bool OnCdRom() const { return (AreaAttribute() & 8) != 0; }
    ShortString FilePath() const { return Str(46); }
    // At most 69 characters, in bytes 47 to 115; the alternative upload area begins at 116.
    void SetFilePath(const ShortString& s) { SetStr(46, 115 - 46, s); }
    uint16_t AltUploadArea() const { return U16(116); }
    void SetAltUploadArea(uint16_t v) { SetU16(116, v); }
};

// CONFIG.RA, one record of 6331 bytes.
struct ConfigRecord : FixedRecord<6331> {
    uint16_t MinLogonBaud() const { return U16(565); }
    // The field has 16 bits, so a larger number wraps on its way into the parameter: 115200 would
    // arrive as 49664.
    void SetMinLogonBaud(uint16_t v) { SetU16(565, v); }
    uint16_t MinGraphicsBaud() const { return U16(567); }
    void SetMinGraphicsBaud(uint16_t v) { SetU16(567, v); }
    uint16_t MinDownloadBaud() const { return U16(569); }
    void SetMinDownloadBaud(uint16_t v) { SetU16(569, v); }
    // Paging hours by DOS weekday, 0 = Sunday; any other number counts
    // modulo 7 (-1 is Saturday).
    ShortString PageStart(int weekday) const { return Str(595 + DayEntry(weekday), 5); }
    // Entries lie 6 bytes apart, a length byte and five characters. Wednesday (3) is at 595 + 18 =
    // 613, and the seventh entry ends at 636, right before the first PageEnd entry.
    void SetPageStart(int weekday, const ShortString& s) { SetStr(595 + DayEntry(weekday), 5, s); }
    ShortString PageEnd(int weekday) const { return Str(637 + DayEntry(weekday), 5); }
    void SetPageEnd(int weekday, const ShortString& s) { SetStr(637 + DayEntry(weekday), 5, s); }
    ShortString TextFilesPath() const { return Str(812, 60); }
    void SetTextFilesPath(const ShortString& s) { SetStr(812, 60, s); }
    // With its length byte the path fills 995 to 1055, and SystemPath follows directly at 1056.
    ShortString UserbasePath() const { return Str(995, 60); }
    void SetUserbasePath(const ShortString& s) { SetStr(995, 60, s); }
    ShortString SystemPath() const { return Str(1056, 60); }
    void SetSystemPath(const ShortString& s) { SetStr(1056, 60, s); }
    // The length byte may claim up to 255 characters here, while SetSystemName stores at most 214.
    ShortString SystemName() const { return Str(1258); }
    // No capacity of ours: the writer keeps it before the next field at 1473.
    void SetSystemName(const ShortString& s) { SetStr(1258, 1473 - 1258 - 1, s); }
    // Any value but 0 reads as true, and the writer stores 1. Writing back a flag that was read
    // can therefore change its byte, for instance from 255 to 1.
    bool MonochromeLocal() const { return U8(1473) != 0; }
    void SetMonochromeLocal(bool v) { SetU8(1473, v ? 1 : 0); }
    bool DirectScreenWrites() const { return U8(1475) != 0; }
    void SetDirectScreenWrites(bool v) { SetU8(1475, v ? 1 : 0); }
    bool CgaSnowCheck() const { return U8(1476) != 0; }
    void SetCgaSnowCheck(bool v) { SetU8(1476, v ? 1 : 0); }
    uint16_t InactivityTimeout() const { return U16(1479); }
    void SetInactivityTimeout(uint16_t v) { SetU16(1479, v); }
    uint16_t LogonTimeLimit() const { return U16(1481); }
    void SetLogonTimeLimit(uint16_t v) { SetU16(1481, v); }
    uint16_t MaxPagesPerCall() const { return U16(1485); }
    void SetMaxPagesPerCall(uint16_t v) { SetU16(1485, v); }
    uint16_t PageBellLength() const { return U16(1487); }
    void SetPageBellLength(uint16_t v) { SetU16(1487, v); }
    uint8_t StatusBarForeground() const { return U8(1524); }
    void SetStatusBarForeground(uint8_t v) { SetU8(1524, v); }
    uint8_t StatusBarBackground() const { return U8(1525); }
    void SetStatusBarBackground(uint8_t v) { SetU8(1525, v); }
    uint8_t PopupForeground() const { return U8(1528); }
    void SetPopupForeground(uint8_t v) { SetU8(1528, v); }
    uint8_t PopupBackground() const { return U8(1529); }
    void SetPopupBackground(uint8_t v) { SetU8(1529, v); }
    uint8_t BirthdayCheckInterval() const { return U8(5333); }
    void SetBirthdayCheckInterval(uint8_t v) { SetU8(5333, v); }

private:
    // Offset of a weekday's entry in PageStart and PageEnd.
    static size_t DayEntry(int weekday) { return static_cast<size_t>(((weekday % 7) + 7) % 7) * 6; }
};

}  // namespace common
