#include "areatools/dorquell/dorquell.h"

#include <cstdlib>
#include <string_view>

#include "common/makers.h"
#include "common/paths.h"
#include "common/records.h"
#include "common/shortstring.h"
#include "common/strings.h"
#include "platform/exit.h"
#include "platform/files/files.h"
#include "platform/terminal/toolconsole.h"

namespace dorquell {

namespace {

using common::ShortString;

constexpr const char* kVersion = "0.3";

[[noreturn]] void ShowUsage() {
    auto& con = platform::ToolConsole::Standard();
    con.WriteLine();
    con.WriteLine("\xFE USAGE    :  DORQUELL <options>");
    con.WriteLine();
    con.WriteLine("\xFE OPTIONS  :  /BIM    Create BIMODEM.REJ  (default)");
    con.WriteLine("              /FREQ   Create REQUEST.LST");
    con.WriteLine("              /AREA   Create AREAS.LST");
    con.WriteLine("              /CD     Include CD-ROM areas in list");
    con.WriteLine();
    platform::ExitProgram(1);
}

struct Options {
    const char* listName = "BIMODEM.REJ";
    bool areaList = false;  // "Area <path>FILES.BBS" lines
    bool includeCdRom = false;
};

// Only the first two parameters count, compared exactly (lower case only);
// /area wins over /freq, /freq over /bim.
Options ReadOptions(const std::vector<std::string>& params) {
    bool freq = false, area = false;  // "/bim" asks for the default list
    Options o;
    for (size_t i = 0; i < params.size() && i < 2; ++i) {
        const std::string& p = params[i];
        if (p == "/freq") freq = true;
        if (p == "/area") area = true;
        if (p == "/cd") o.includeCdRom = true;
    }
    if (area) {
        o.listName = "AREAS.LST";
        o.areaList = true;
    } else if (freq) {
        o.listName = "REQUEST.LST";
    }
    return o;
}

}  // namespace

void WriteAreaList(const std::vector<std::string>& params) {
    auto& con = platform::ToolConsole::Standard();
    if (params.empty()) ShowUsage();
    const Options options = ReadOptions(params);

    const char* ra = std::getenv("RA");
    ShortString areasName(ra != nullptr ? ra : "");
    // An unset RA would make the name \FILES.RA, at the machine's root:
    // it counts as not found instead, and the line says why.
    const bool raUnset = areasName.empty();
    common::ForceBackslash(areasName);
    areasName += "FILES.RA";
    if (raUnset) {
        platform::NoteFileFailure("", "RA is not set: no directory to look for FILES.RA in");
        platform::FatalIoStop(platform::kFileNotFound, "FILES.RA");
    }
    platform::RecordFile areas(common::FileAreaRecord::kSize);
    platform::CheckIo(areas.Reset(areasName.view(), platform::mode::kReadWrite), areasName.view());
    platform::TextWriter list;
    platform::CheckIo(list.Rewrite(options.listName), options.listName);

    const ShortString rule = common::RepeatChar(79, '\xC4');
    con.ClearScreen();
    con.GotoXY(1, 1);
    con.Write(std::string("DORQUELL v") + kVersion + "  " + common::kMakersNotice);
    con.GotoXY(1, 2);
    con.Write(rule.view());
    con.GotoXY(1, 24);
    con.Write(rule.view());
    con.GotoXY(1, 25);
    con.Write(std::string("Writing ") + options.listName +
              (options.includeCdRom ? " (Including CD-ROM areas)" : "(Excluding CD-ROM areas"));
    con.SetWindow(3, 23);

    common::FileAreaRecord area;
    std::string line;
    while (!areas.Eof()) {
        if (int error = areas.Read(area.data()); error != platform::kNoError) {
            list.Close();  // the lines written so far stay in the list
            platform::FatalIoStop(error, areasName.view());
        }
        ShortString path = area.FilePath();
        common::ForceBackslash(path);
        if (path == "\\") continue;  // no path of its own, or the root itself
        if (area.OnCdRom() && !options.includeCdRom) continue;
        if (options.areaList) {
            line.assign("Area ");
            line += path.view();
            line += "FILES.BBS";
        } else {
            line.assign(path.view());
        }
        con.WriteLine(line);
        platform::CheckIo(list.WriteLine(line), options.listName);
    }
    platform::CheckIo(areas.Close(), areasName.view());
    platform::CheckIo(list.Close(), options.listName);

    con.FullScreen();
    con.GotoXY(1, 25);
    con.Write("                             DONE  -  PRESS ANY KEY");
    // The key is read (in raw mode, given back after): left unread, it would
    // land at the shell's prompt.
    auto& keyboard = platform::ToolKeyboard::Standard();
    keyboard.ReadKey();
    keyboard.Release();

    con.ClearScreen();
    con.WriteLine(std::string("\xFE DORQUELL v") + kVersion + "  " + common::kMakersNotice);
    con.WriteLine();
    con.WriteLine(std::string("\xFE ") + common::kMakersContact);
    con.WriteLine();
    platform::ExitProgram(0);
}

}  // namespace dorquell
