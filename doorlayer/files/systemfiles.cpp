#include "doorlayer/files/systemfiles.h"

#include <cstdlib>
#include <string>

#include "common/strings.h"
#include "doorlayer/devices.h"
#include "doorlayer/files/exitinfo.h"
#include "platform/terminal/consoletext.h"
#include "platform/exit.h"
#include "platform/files/files.h"
#include "doorlayer/state.h"

namespace doorlayer {

namespace {

// Record files of the BBS are opened for reading while others may read too
// but not write.
constexpr uint8_t kSystemFileMode = platform::mode::kRead | platform::mode::kDenyWrite;

// A start-up failure: one line on the local console, then the end. The
// terminal is given back first, so the line stays on the console.
[[noreturn]] void StopWith(const std::string& line) {
    platform::RunExitRestorers();
    platform::ConsoleWriteLine("\xFE ERROR: " + line);
    // What was wrong with the file, on standard error after the line.
    platform::ReportFileFailure();
    platform::ExitProgram(state.files.ExitCode);
}

std::string Text(const common::ShortString& s) { return s.str(); }

// Hours and minutes of an HH:MM text as the number HHMM.
uint16_t ClockNumber(const common::ShortString& hhmm) {
    auto hours = static_cast<uint16_t>(common::TextToNumber(common::LeftPart(hhmm, 2)));
    auto minutes = static_cast<uint16_t>(common::TextToNumber(common::RightPart(hhmm, 2)));
    return static_cast<uint16_t>(hours * 100 + minutes);
}

// Opens the first of the names that opens; false when none does.
bool OpenFirst(platform::RecordFile& file, std::initializer_list<std::string> names) {
    for (const std::string& name : names) {
        if (file.Reset(name, kSystemFileMode) == 0) return true;
    }
    return false;
}

}  // namespace

platform::DosDateTime SystemDateTime() {
    return devices.clock->Now();
}

int16_t ReadPagingStatus() {
    platform::DosFile file;
    std::string name = Text(state.files.SystemDir) + "PAGESTAT.RA";
    if (file.Open(name, platform::mode::kRead | platform::mode::kDenyNone) != 0) return 0;
    // The first line, up to 255 characters; a file that opened but cannot
    // be read stops the program.
    char text[255];
    size_t got = 0;
    platform::CheckIo(file.Read(text, sizeof text, &got), file.Path());
    const std::string path = file.Path();
    platform::CheckIo(file.Close(), path);
    std::string_view line(text, got);
    line = line.substr(0, line.find_first_of("\r\n\x1A"));
    return common::TextToNumber(common::ShortString(line));
}

bool WithinPagingHours(const common::ConfigRecord& config, const platform::DosDateTime& now) {
    int day = now.dayOfWeek % 7;
    auto current = static_cast<uint16_t>(now.hour * 100 + now.minute);
    uint16_t start = ClockNumber(config.PageStart(day));
    uint16_t end = ClockNumber(config.PageEnd(day));
    return start <= current && current <= end;
}

void DecidePaging(int16_t status, const platform::DosDateTime& now) {
    switch (status) {
        case paging::kByHours:
        case paging::kByHoursToo:
            state.files.QuietBell = !WithinPagingHours(state.files.Config, now);
            break;
        case paging::kNotAvailable:
            state.files.QuietBell = true;
            break;
        case paging::kAvailable:
            state.files.QuietBell = false;
            break;
        default:
            break;  // an unknown status leaves the bell as it was
    }
    state.files.SysopAvailable = !state.files.QuietBell;
}

void NormaliseDirectories(common::ConfigRecord& config) {
    auto complete = [](common::ShortString dir) {
        if (dir.empty() || dir[dir.size() - 1] != '\\') {
            dir += '\\';
            if (dir.size() > 60) dir.Resize(60);
        }
        return dir;
    };
    config.SetUserbasePath(complete(config.UserbasePath()));
    config.SetTextFilesPath(complete(config.TextFilesPath()));
    config.SetSystemPath(complete(config.SystemPath()));
}

void ReadSystemFiles() {
    // The system directory.
    const char* ra = std::getenv("RA");
    state.files.SystemDir = common::ShortString(ra != nullptr ? ra : "");
    if (state.files.SystemDir.empty()) StopWith("RA environment variable not found");
    if (state.files.SystemDir[state.files.SystemDir.size() - 1] != '\\') state.files.SystemDir += '\\';
    const std::string systemDir = Text(state.files.SystemDir);

    // CONFIG.RA: the current directory first, then the system directory.
    {
        platform::RecordFile file(common::ConfigRecord::kSize, 1);
        if (!OpenFirst(file, {"CONFIG.RA", systemDir + "CONFIG.RA"})) StopWith(systemDir + "CONFIG.RA not found");
        if (file.Read(state.files.Config.data()) != 0) StopWith("Cannot read " + systemDir + "CONFIG.RA");
        std::string path = file.Path();
        platform::CheckIo(file.Close(), path);
    }

    // Screen options. A 0 leaves the interpreter's start-up setting (off).
    if (state.files.Config.MonochromeLocal()) state.files.MonochromeLocal = true;
    if (devices.screen != nullptr) {
        if (state.files.Config.DirectScreenWrites()) devices.screen->SetDirectWrites(true);
        if (state.files.Config.CgaSnowCheck()) devices.screen->SetSnowCheck(true);
    }

    // Paging status and the decision for now.
    state.files.PagingStatus = ReadPagingStatus();
    DecidePaging(state.files.PagingStatus, SystemDateTime());

    NormaliseDirectories(state.files.Config);

    // MODEM.RA: the current directory, the system path, the system directory.
    const std::string systemPath = Text(state.files.Config.SystemPath());
    {
        platform::RecordFile file(ModemRecord::kSize, 1);
        if (!OpenFirst(file, {"MODEM.RA", systemPath + "MODEM.RA", systemDir + "MODEM.RA"})) {
            StopWith("Cannot open " + systemPath + "MODEM.RA");
        }
        if (file.Read(state.files.Modem.data()) != 0) StopWith("Cannot read " + systemPath + "MODEM.RA");
        std::string path = file.Path();
        platform::CheckIo(file.Close(), path);
    }
}

}  // namespace doorlayer
