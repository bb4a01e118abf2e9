#include "usertools/kalimore/kalimore.h"

#include <charconv>
#include <cstring>
#include <ctime>
#include <string_view>
#include <vector>

#include "common/dates.h"
#include "common/makers.h"
#include "common/paths.h"
#include "common/records.h"
#include "common/shortstring.h"
#include "platform/exit.h"
#include "platform/files/errors.h"
#include "platform/files/files.h"
#include "platform/terminal/toolconsole.h"

namespace kalimore {

namespace {

constexpr const char* kVersion = "0.1";
constexpr const char* kReportName = "KALIMORE.TXT";
// Records read at a time: 128 KB, as cat reads.
constexpr size_t kBlockRecords = 129;
// The listing goes to the screen and the report in pieces of about 64 KB.
constexpr size_t kListingPiece = 64 * 1024;

// Today as the stored dates read: written as MM-DD-YY and read back, so the
// year counts as one of the 1900s.
int32_t TodayDayNumber() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    common::ShortString text = common::FormatDate(static_cast<int16_t>(local.tm_mday),
                                                  static_cast<int16_t>(local.tm_mon + 1),
                                                  static_cast<int16_t>(local.tm_year + 1900), true, true, '-', 1);
    return common::DateTextToDayNumber(text, 1);
}

bool IsUnset(std::string_view date) { return date.empty() || date == "  -  -  "; }

// A line on the screen and the same line in the report.
void WriteBoth(platform::ToolConsole& con, platform::TextWriter& report, std::string_view line) {
    con.WriteLine(line);
    platform::CheckIo(report.WriteLine(line), kReportName);
}

// The longest line ListUser writes: the date's 8 characters, three gaps of
// 3, the level's 5 and the name's 35 columns, 11 for the days left, CR LF.
constexpr size_t kLongestLine = 8 + 3 + 5 + 3 + 35 + 3 + 11 + 2;

// Writes the user's line and its CR LF at out, when the user has a
// subscription date, and returns the end: the date as stored, the level
// and the name filled with blanks to their columns (as LeftPart of them and
// blanks gives them; neither is ever longer), the days left in decimal.
char* ListUser(const common::UserRecord& user, int32_t today, common::StoredDateDays& days, char* out) {
    const std::string_view stored = user.SubscriptionDateView();
    if (IsUnset(stored)) return out;
    auto put = [&out](std::string_view text) {
        std::memcpy(out, text.data(), text.size());
        out += text.size();
    };
    auto column = [&out](char* end, size_t width, char* start) {
        std::memset(end, ' ', width - static_cast<size_t>(end - start));
        out = start + width;
    };
    put(stored);
    put("   ");
    column(std::to_chars(out, out + 5, user.Security()).ptr, 5, out);
    put("   ");
    const std::string_view name = user.NameView();
    std::memcpy(out, name.data(), name.size());
    column(out + name.size(), 35, out);
    put("   ");
    out = std::to_chars(out, out + 11, days.Of(stored) - today).ptr;
    put("\r\n");
    return out;
}

}  // namespace

void WriteMembershipReport(const std::vector<std::string>& params) {
    using common::ShortString;
    auto& con = platform::ToolConsole::Standard();

    if (params.empty()) con.StopWith("\xFE USAGE:  KALIMORE <path to userbase>");
    ShortString userbaseName(params[0]);
    common::ForceBackslash(userbaseName);
    userbaseName += "USERS.BBS";
    if (!platform::FileExists(userbaseName.view())) {
        platform::ReportFileFailure();
        con.StopWith("\xFE ERROR:  USERS.BBS not found, check path");
    }

    platform::DosFile userbase;
    platform::CheckIo(userbase.Open(userbaseName.view(), platform::mode::kReadWrite), userbaseName.view());
    // The report is written as a copy that takes the old one's place once it
    // is done: a run stopped half-way leaves the old report, never a part of
    // the new one under its name.
    platform::TextWriter report;
    platform::CheckIo(report.Replace(kReportName, "KALIMORE.$$$"), kReportName);

    const int32_t today = TodayDayNumber();

    const std::string_view header = "Prolven    Level   Name                                  Days left";
    const std::string rule(66, '-');
    con.WriteLine();
    con.WriteLine(header);
    con.WriteLine(rule);
    platform::CheckIo(report.WriteLine(""), kReportName);
    platform::CheckIo(report.WriteLine(header), kReportName);
    platform::CheckIo(report.WriteLine(rule), kReportName);

    // The records are read a block at a time straight into place, and their
    // lines go to the screen and the report about 64 KB at a time: nothing
    // in the pass costs a system call or an allocation per user (the fields
    // are read where they are and copied into one buffer). A record cut
    // short at the end stops the program with the run-time error after the
    // whole records before it are listed.
    static_assert(sizeof(common::UserRecord) == common::UserRecord::kSize);
    std::vector<common::UserRecord> block(kBlockRecords);
    std::vector<char> listing(kListingPiece + kBlockRecords * kLongestLine);
    char* end = listing.data();
    common::StoredDateDays days;
    auto writeListing = [&] {
        const std::string_view text(listing.data(), static_cast<size_t>(end - listing.data()));
        con.Write(text);
        platform::CheckIo(report.Write(text), kReportName);
        end = listing.data();
    };
    for (bool more = true; more;) {
        size_t got = 0;
        const int error = userbase.Read(block.data(), block.size() * common::UserRecord::kSize, &got);
        if (error != platform::kNoError) {
            writeListing();
            report.Close();  // the lines written so far stay in the report
            platform::FatalIoStop(error, userbaseName.view());
        }
        more = got == block.size() * common::UserRecord::kSize;
        for (size_t i = 0; i < got / common::UserRecord::kSize; ++i) end = ListUser(block[i], today, days, end);
        if (static_cast<size_t>(end - listing.data()) >= kListingPiece || !more) writeListing();
        if (got % common::UserRecord::kSize != 0) {
            report.Close();
            platform::NoteFileFailure(userbase.Path(), "the file ends inside a record (" +
                                                           std::to_string(got % common::UserRecord::kSize) + " of " +
                                                           std::to_string(common::UserRecord::kSize) + " bytes)");
            platform::FatalIoStop(platform::kReadPastEnd, userbaseName.view());
        }
    }

    const std::string banner = std::string("KALIMORE v") + kVersion + "  " + common::kMakersNotice;
    con.WriteLine();
    platform::CheckIo(report.WriteLine(""), kReportName);
    WriteBoth(con, report, banner);

    platform::CheckIo(userbase.Close(), userbaseName.view());
    platform::CheckIo(report.Close(), kReportName);
    platform::ExitProgram(0);
}

}  // namespace kalimore
