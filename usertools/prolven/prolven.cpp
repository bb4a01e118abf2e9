#include "usertools/prolven/prolven.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string_view>

#include "common/dates.h"
#include "common/makers.h"
#include "common/paths.h"
#include "common/records.h"
#include "common/shortstring.h"
#include "common/strings.h"
#include "platform/exit.h"
#include "platform/files/files.h"
#include "platform/terminal/toolconsole.h"

namespace prolven {

namespace {

constexpr const char* kVersion = "0.2";

// The maximum level: an optional sign and decimal digits, or "$" and
// hexadecimal digits, and nothing else (no blanks before or after), from 1
// to 65535. Empty for anything else.
std::optional<uint16_t> MaxLevel(std::string_view text) {
    size_t i = 0;
    unsigned base = 10;
    bool negative = false;
    if (!text.empty() && text[0] == '$') {
        base = 16;
        i = 1;
    } else if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        i = 1;
    }
    if (i == text.size()) return std::nullopt;
    uint32_t value = 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        unsigned digit;
        if (c >= '0' && c <= '9') {
            digit = static_cast<unsigned>(c - '0');
        } else if (base == 16 && c >= 'A' && c <= 'F') {
            digit = static_cast<unsigned>(c - 'A' + 10);
        } else if (base == 16 && c >= 'a' && c <= 'f') {
            digit = static_cast<unsigned>(c - 'a' + 10);
        } else {
            return std::nullopt;
        }
        // Past 65535 the value can only stay too big; stop it growing there.
        value = std::min<uint32_t>(value * base + digit, 65536);
    }
    if (negative && value != 0) return std::nullopt;
    if (value < 1 || value > 65535) return std::nullopt;
    return static_cast<uint16_t>(value);
}

}  // namespace

void SetSubscriptionDates(const std::vector<std::string>& params) {
    using common::ShortString;
    auto& con = platform::ToolConsole::Standard();

    if (params.size() < 3) con.StopWith("\xFE USAGE:  PROLVEN <path to userbase> <mm/dd/yy> <maxlevel>");

    ShortString dir(params[0]);
    common::ForceBackslash(dir);
    const ShortString userbaseName = dir + "USERS.BBS";
    if (!platform::FileExists(userbaseName.view())) {
        platform::ReportFileFailure();
        con.StopWith("\xFE ERROR:  USERS.BBS not found, check path");
    }

    platform::DosFile userbase;
    platform::CheckIo(userbase.Open(userbaseName.view(), platform::mode::kReadWrite), userbaseName.view());
    // USERS.$$$ beside the userbase's real file (a symlinked USERS.BBS stays
    // a link), made new: a link planted at the name is removed, not followed.
    const std::string copyName = platform::TemporaryBeside(userbaseName.view(), "USERS.$$$");
    platform::DosFile copy;
    platform::CheckIo(copy.CreateTemporary(copyName), copyName);

    // Years are taken literally: 94 is the year 94 of the Julian calendar.
    common::Date date = common::ParseDate(ShortString(params[1]), 1);
    if (!common::IsValidDate(date.day, date.month, date.year))
        con.StopWith("\xFE ERROR: Invalid date, must be an existing date given as mm/dd/yy (month, day, year)");
    const ShortString dateText = common::FormatDate(date.day, date.month, date.year, true, true, '-', 1);

    const std::optional<uint16_t> level = MaxLevel(params[2]);
    if (!level) con.StopWith("\xFE ERROR: Invalid maximum level, must be between 1 - 65535");
    const uint16_t maxLevel = *level;

    const ShortString rule = common::RepeatChar(79, '\xC4');
    con.ClearScreen();
    con.GotoXY(1, 1);
    con.Write(std::string("PROLVEN v") + kVersion + "  " + common::kMakersNotice);
    con.GotoXY(1, 2);
    con.Write(rule.view());
    con.GotoXY(1, 24);
    con.Write(rule.view());
    con.GotoXY(1, 25);
    con.Write((ShortString("Changing prolvens to ") + dateText + " for all users with level " +
               common::LongToText(maxLevel) + " or lower")
                  .view());
    con.SetWindow(3, 23);

    // Each block of records is changed where it was read and written as it
    // is. A failed read stops the program: USERS.$$$ keeps the records
    // copied so far, USERS.BBS is untouched.
    // A block's lines go to the console at once, each with its CR LF.
    std::string lines;
    const platform::RecordCopyResult copied =
        platform::CopyRecords<common::UserRecord>(userbase, copy, [&](common::UserRecord* users, size_t count) {
            lines.clear();
            for (size_t i = 0; i < count; ++i) {
                common::UserRecord& user = users[i];
                if (user.Security() > maxLevel) continue;
                lines += "Changing prolven for: ";
                lines += user.NameView();
                lines += "\r\n";
                user.SetSubscriptionDate(dateText);
            }
            con.Write(lines);
        });
    if (copied.reading) platform::FatalIoStop(copied.error, userbaseName.view());
    platform::CheckIo(copied.error, copyName);
    con.WriteLine();
    platform::CheckIo(copy.Close(), copyName);
    con.FullScreen();
    con.ClearScreen();

    con.WriteLine(std::string("\xFE PROLVEN v") + kVersion + "  " + common::kMakersNotice);
    con.WriteLine();
    con.WriteLine(std::string("\xFE ") + common::kMakersContact);
    con.WriteLine();

    // The copy is flushed to disk and renamed over USERS.BBS in one step, so
    // the userbase is at every instant the complete old or the complete new
    // file. USERS.BBS stays open (and so locked against other programs) until
    // the new one has taken its name: nobody can change the old one meanwhile.
    platform::CheckIo(platform::ReplaceFile(copyName, userbaseName.view()), userbaseName.view());
    platform::CheckIo(userbase.Close(), userbaseName.view());
    platform::ExitProgram(0);
}

}  // namespace prolven
