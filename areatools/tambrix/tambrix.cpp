#include "areatools/tambrix/tambrix.h"

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "common/makers.h"
#include "common/paths.h"
#include "common/records.h"
#include "common/shortstring.h"
#include "common/strings.h"
#include "platform/exit.h"
#include "platform/files/files.h"
#include "platform/terminal/toolconsole.h"

namespace tambrix {

namespace {

using common::ShortString;

constexpr const char* kVersion = "0.1";

// A whole number in TextToLong's syntax that TextToLong refused: too big for
// 32 bits (a minus sign makes it a number below 1 instead).
bool TooBigForLong(std::string_view text) {
    size_t i = text.find_first_not_of(' ');
    if (i == std::string_view::npos) return false;
    if (text[i] == '+') ++i;
    bool hex = i < text.size() && text[i] == '$';
    if (hex) ++i;
    if (i >= text.size()) return false;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        const bool digit = (c >= '0' && c <= '9') || (hex && ((c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f')));
        if (!digit) return false;
    }
    return true;
}

}  // namespace

void SetAltUploadAreas(const std::vector<std::string>& params) {
    auto& con = platform::ToolConsole::Standard();
    if (params.size() != 1) con.StopWith("\xFE USAGE:  TAMBRIX <area-number>");

    // The field holds 1 to 65535; a bigger number is refused with the range, not cut.
    std::optional<int32_t> number = common::TextToLong(params[0]);
    if ((number && *number > 65535) || (!number && TooBigForLong(params[0])))
        con.StopWith("\xFE ERROR:  Area-number must be between 1 - 65535");
    if (!number || *number <= 0) con.StopWith("\xFE ERROR:  Area-number must be bigger than 0");
    const auto areaNumber = static_cast<uint16_t>(*number);

    ShortString oldName = "FILES.RA";
    bool raUnset = false;
    if (!platform::FileFound(oldName.view())) {
        const char* ra = std::getenv("RA");
        ShortString dir(ra != nullptr ? ra : "");
        raUnset = dir.empty();
        common::AddBackslash(dir);
        oldName = dir + "FILES.RA";
    }
    if (!platform::FileFound(oldName.view())) {
        if (raUnset) platform::NoteFileFailure("", "RA is not set: no FILES.RA here, and no directory to look in");
        platform::ReportFileFailure();
        con.WriteLine("\xFE ERROR: FILES.RA not found, check SET RA= setting");
        platform::ExitProgram(1);
    }

    platform::DosFile areas;
    platform::CheckIo(areas.Open(oldName.view(), platform::mode::kReadWrite), oldName.view());
    // FILES.___ beside the real FILES.RA (a symlinked one stays a link),
    // made new: a link planted at the name is removed, not followed.
    const std::string newName = platform::TemporaryBeside(oldName.view(), "FILES.___");
    platform::DosFile copy;
    platform::CheckIo(copy.CreateTemporary(newName), newName);

    con.ClearScreen();
    con.WriteLine(std::string("TAMBRIX v") + kVersion + "  " + common::kMakersNotice);
    con.WriteLine();
    con.WriteLine("Changing all alternative upload-areas to " + params[0]);

    // Each block of areas is changed where it was read and written as it is.
    const platform::RecordCopyResult copied =
        platform::CopyRecords<common::FileAreaRecord>(areas, copy, [&](common::FileAreaRecord* block, size_t count) {
            for (size_t i = 0; i < count; ++i) block[i].SetAltUploadArea(areaNumber);
        });
    platform::CheckIo(copied.error, copied.reading ? oldName.view() : std::string_view(newName));
    platform::CheckIo(copy.Close(), newName);
    con.WriteLine();
    con.WriteLine("\xFE Done !");
    con.WriteLine();

    // Flushed to disk and renamed over FILES.RA in one step: at every instant
    // FILES.RA is the complete old or the complete new file. The old one stays
    // open (locked against other programs) until the new one has its name.
    platform::CheckIo(platform::ReplaceFile(newName, oldName.view()), oldName.view());
    platform::CheckIo(areas.Close(), oldName.view());
    platform::ExitProgram(0);
}

}  // namespace tambrix
