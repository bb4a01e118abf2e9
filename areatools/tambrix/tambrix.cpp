#include "areatools/tambrix/tambrix.h"

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "common/paths.h"
#include "common/records.h"
#include "common/shortstring.h"
#include "platform/exit.h"
#include "platform/files.h"
#include "platform/toolconsole.h"

namespace tambrix {

namespace {

using common::ShortString;

constexpr const char* kVersion = "0.1";
constexpr const char* kMakersNotice = "  (c) 1994 Hollowmere Software";

[[noreturn]] void StopWith(std::string_view text) {
    auto& con = platform::ToolConsole::Standard();
    con.WriteLine();
    con.WriteLine(text);
    con.WriteLine();
    platform::ExitProgram(0);
}

// A whole number in the syntax of TextToNumber (leading blanks, an optional
// sign, decimal digits or "$" and hexadecimal digits, nothing after), with its
// full 32-bit value rather than the low 16 bits.
std::optional<int64_t> WholeNumber(std::string_view s) {
    size_t i = 0;
    while (i < s.size() && s[i] == ' ') ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    int base = 10;
    if (i < s.size() && s[i] == '$') {
        base = 16;
        ++i;
    }
    if (i >= s.size()) return std::nullopt;
    int64_t value = 0;
    for (; i < s.size(); ++i) {
        char c = s[i];
        int digit;
        if (c >= '0' && c <= '9') {
            digit = c - '0';
        } else if (base == 16 && c >= 'A' && c <= 'F') {
            digit = c - 'A' + 10;
        } else if (base == 16 && c >= 'a' && c <= 'f') {
            digit = c - 'a' + 10;
        } else {
            return std::nullopt;
        }
        value = value * base + digit;
        if (value > (int64_t{1} << 32)) return std::nullopt;
    }
    if (negative) value = -value;
    if (value < INT32_MIN || value > INT32_MAX) return std::nullopt;
    return value;
}

}  // namespace

void SetAltUploadAreas(const std::vector<std::string>& params) {
    auto& con = platform::ToolConsole::Standard();
    if (params.size() != 1) StopWith("\xFE USAGE:  TAMBRIX <area-number>");

    // The field holds 1 to 65535; a bigger number is refused, not cut.
    std::optional<int64_t> number = WholeNumber(params[0]);
    if (!number || *number <= 0 || *number > 65535) StopWith("\xFE ERROR:  Area-number must be bigger than 0");
    const auto areaNumber = static_cast<uint16_t>(*number);

    ShortString oldName = "FILES.RA";
    ShortString newName = "FILES.___";
    if (!platform::FileFound(oldName.view())) {
        const char* ra = std::getenv("RA");
        ShortString dir(ra != nullptr ? ra : "");
        common::AddBackslash(dir);
        newName = dir + "FILES.___";
        oldName = dir + "FILES.RA";
    }
    if (!platform::FileFound(oldName.view())) {
        con.WriteLine("\xFE ERROR: FILES.RA not found, check SET RA= setting");
        platform::ExitProgram(0);
    }

    platform::RecordFile areas(common::FileAreaRecord::kSize);
    platform::CheckIo(areas.Reset(oldName.view(), platform::mode::kReadWrite), oldName.view());
    platform::RecordFile copy(common::FileAreaRecord::kSize);
    platform::CheckIo(copy.Rewrite(newName.view()), newName.view());

    con.ClearScreen();
    con.WriteLine(std::string("TAMBRIX v") + kVersion + kMakersNotice);
    con.WriteLine();
    con.WriteLine("Changing all alternative upload-areas to " + params[0]);

    common::FileAreaRecord area;
    while (!areas.Eof()) {
        platform::CheckIo(areas.Read(area.data()), oldName.view());
        area.SetAltUploadArea(areaNumber);
        platform::CheckIo(copy.Write(area.data()), newName.view());
    }
    platform::CheckIo(copy.Close(), newName.view());
    con.WriteLine();
    con.WriteLine("\xFE Done !");
    con.WriteLine();

    // Flushed to disk and renamed over FILES.RA in one step: at every instant
    // FILES.RA is the complete old or the complete new file. The old one stays
    // open (locked against other programs) until the new one has its name.
    platform::CheckIo(platform::ReplaceFile(newName.view(), oldName.view()), oldName.view());
    platform::CheckIo(areas.Close(), oldName.view());
    platform::ExitProgram(0);
}

}  // namespace tambrix
