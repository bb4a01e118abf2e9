#include "usertools/kalimore/kalimore.h"

#include <algorithm>
#include <array>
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
// Records read at a time: 64 KB, which stays in the processor's cache.
constexpr size_t kBlockRecords = 64;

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

bool IsUnset(std::string_view date) { return date.empty() || date == "  -  -  "; }

// A line on the screen and the same line in the report.
void WriteBoth(platform::ToolConsole& con, platform::TextWriter& report, std::string_view line) {
    con.WriteLine(line);
    platform::CheckIo(report.WriteLine(line), kReportName);
}

// The day numbers of date texts seen before: a userbase holds few different
// subscription dates (PROLVEN gives many users the same one), so most users'
// dates are looked up here instead of parsed again. Direct-mapped by the text.
class DayNumbers {
public:
    int32_t Of(std::string_view text, common::ShortString& scratch) {
        const size_t length = std::min<size_t>(text.size(), 8);  // the field holds 8
        uint64_t bytes = 0;
        std::memcpy(&bytes, text.data(), length);
        Entry& e = entries_[(bytes * 0x9E3779B97F4A7C15ull + length) >> (64 - kBits)];
        if (e.used && e.bytes == bytes && e.length == length) return e.day;
        scratch.Resize(0);
        scratch += text;
        e = Entry{bytes, common::DateTextToDayNumber(scratch, 1), length, true};
        return e.day;
    }

private:
    static constexpr int kBits = 10;
    struct Entry {
        uint64_t bytes = 0;
        int32_t day = 0;
        size_t length = 0;
        bool used = false;
    };
    std::array<Entry, size_t{1} << kBits> entries_{};
};

// Appends the user's line and its CR LF, when the user has a subscription
// date: the date as stored, the level, the name and the days left.
void ListUser(const common::UserRecord& user, int32_t today, DayNumbers& days, common::ShortString& date,
              std::string& lines) {
    const std::string_view stored = user.SubscriptionDateView();
    if (IsUnset(stored)) return;
    const int32_t daysLeft = days.Of(stored, date) - today;
    char number[16];
    lines += stored;
    lines += "   ";
    AppendColumn(lines, Decimal(user.Security(), number), 5);
    lines += "   ";
    AppendColumn(lines, user.NameView(), 35);
    lines += "   ";
    lines += Decimal(daysLeft, number);
    lines += "\r\n";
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

    // The records are read a block at a time straight into place, and their
    // lines go to the screen and the report a block at a time: nothing in
    // the pass costs a system call or an allocation per user (the fields are
    // read where they are, the date text goes into one ShortString, the
    // block's text is reused). A record cut short at the end stops the
    // program with the run-time error after the whole records before it are
    // listed.
    static_assert(sizeof(common::UserRecord) == common::UserRecord::kSize);
    std::vector<common::UserRecord> block(kBlockRecords);
    std::string lines;
    lines.reserve(kBlockRecords * 80);
    ShortString date;
    DayNumbers days;
    for (bool more = true; more;) {
        size_t got = 0;
        const int error = userbase.Read(block.data(), block.size() * common::UserRecord::kSize, &got);
        if (error != platform::kNoError) {
            report.Close();  // the lines written so far stay in the report
            platform::FatalIoStop(error, userbaseName.view());
        }
        more = got == block.size() * common::UserRecord::kSize;
        lines.clear();
        for (size_t i = 0; i < got / common::UserRecord::kSize; ++i) ListUser(block[i], today, days, date, lines);
        con.Write(lines);
        platform::CheckIo(report.Write(lines), kReportName);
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
