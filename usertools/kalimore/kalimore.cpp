#include "usertools/kalimore/kalimore.h"

#include <charconv>
#include <ctime>
#include <string_view>

#include "common/dates.h"
#include "common/makers.h"
#include "common/paths.h"
#include "common/records.h"
#include "common/shortstring.h"
#include "platform/exit.h"
#include "platform/files/files.h"
#include "platform/terminal/toolconsole.h"

namespace kalimore {

namespace {

constexpr const char* kVersion = "0.1";
constexpr const char* kReportName = "KALIMORE.TXT";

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

// The text filled with blanks or cut to width characters, as
// LeftPart(text + blanks, width) gives it, without the temporaries.
void AppendColumn(std::string& line, std::string_view text, size_t width) {
    line += text.substr(0, width);
    if (text.size() < width) line.append(width - text.size(), ' ');
}

// A number in decimal as LongToText writes it, into buf.
std::string_view Decimal(int32_t value, char (&buf)[16]) {
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
    return {buf, static_cast<size_t>(end - buf)};
}

bool IsUnset(const common::ShortString& date) { return date.empty() || date == "  -  -  "; }

// A line on the screen and the same line in the report.
void WriteBoth(platform::ToolConsole& con, platform::TextWriter& report, std::string_view line) {
    con.WriteLine(line);
    platform::CheckIo(report.WriteLine(line), kReportName);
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

    platform::RecordFile userbase(common::UserRecord::kSize);
    platform::CheckIo(userbase.Reset(userbaseName.view(), platform::mode::kReadWrite), userbaseName.view());
    platform::TextWriter report;
    platform::CheckIo(report.Rewrite(kReportName), kReportName);

    const int32_t today = TodayDayNumber();

    const std::string_view header = "Prolven    Level   Name                                  Days left";
    const std::string rule(66, '-');
    con.WriteLine();
    con.WriteLine(header);
    con.WriteLine(rule);
    platform::CheckIo(report.WriteLine(""), kReportName);
    platform::CheckIo(report.WriteLine(header), kReportName);
    platform::CheckIo(report.WriteLine(rule), kReportName);

    common::UserRecord user;
    std::string line;
    char number[16];
    while (!userbase.Eof()) {
        if (int error = userbase.Read(user.data()); error != platform::kNoError) {
            report.Close();  // the lines written so far stay in the report
            platform::FatalIoStop(error, userbaseName.view());
        }
        const ShortString date = user.SubscriptionDate();
        if (IsUnset(date)) continue;
        const int32_t daysLeft = common::DateTextToDayNumber(date, 1) - today;
        line.assign(date.view());
        line += "   ";
        AppendColumn(line, Decimal(user.Security(), number), 5);
        line += "   ";
        AppendColumn(line, user.Name().view(), 35);
        line += "   ";
        line += Decimal(daysLeft, number);
        WriteBoth(con, report, line);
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
