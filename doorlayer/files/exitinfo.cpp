#include "doorlayer/files/exitinfo.h"

#include <cstdio>
#include <string>

#include "doorlayer/call/callclock.h"
#include "doorlayer/screen/colours.h"
#include "doorlayer/files/systemfiles.h"
#include "doorlayer/line/port.h"
#include "platform/terminal/consoletext.h"
#include "platform/exit.h"
#include "platform/files/files.h"
#include "doorlayer/state.h"

namespace doorlayer {

namespace {

constexpr const char* kExitInfoName = "EXITINFO.BBS";
// The drop file and LANGUAGE.RA are opened so that nobody else reads or
// writes them meanwhile.
constexpr uint8_t kReadExclusive = platform::mode::kRead | platform::mode::kDenyReadWrite;
constexpr uint8_t kWriteExclusive = platform::mode::kWrite | platform::mode::kDenyReadWrite;

// The prompt file's table: 503 words, so prompts up to 501 have an end.
constexpr size_t kPromptTableBytes = 1006;
// One entry is read with a buffer of 255 bytes: the attribute and 254 more.
constexpr size_t kPromptReadBytes = 255;

// A drop-file failure: one line on the console, exit code 1. The terminal
// is given back first, so the line stays on the console and not on the
// door's screen that goes away with the program.
[[noreturn]] void DropFileFailure(const char* text) {
    state.files.ExitCode = 1;
    platform::RunExitRestorers();
    platform::ConsoleWriteLine(std::string("\xFE ERROR: ") + text);
    // What was wrong with the file, on standard error after the line.
    platform::ReportFileFailure();
    platform::ExitProgram(state.files.ExitCode);
}

// The current time of day as HH:MM.
common::ShortString TimeOfDayHhMm() {
    platform::DosDateTime now = SystemDateTime();
    char text[8];
    std::snprintf(text, sizeof text, "%02u:%02u", static_cast<unsigned>(now.hour % 100),
                  static_cast<unsigned>(now.minute % 100));
    return common::ShortString(text);
}

// Finds the caller's language in LANGUAGE.RA of the system directory or the
// system path. False when neither opens.
bool FindLanguage() {
    platform::RecordFile file(LanguageRecord::kSize);
    if (file.Reset(state.files.SystemDir.str() + "LANGUAGE.RA", kReadExclusive) != 0 &&
        file.Reset(state.files.Config.SystemPath().str() + "LANGUAGE.RA", kReadExclusive) != 0) {
        return false;
    }
    if (state.files.ExitInfo.Language() == 0) state.files.ExitInfo.SetLanguage(1);
    const std::string path = file.Path();
    unsigned number = 0;
    bool matched = false;
    while (!matched && !file.Eof()) {
        platform::CheckIo(file.Read(state.files.CallerLanguage.data()), path);
        ++number;
        matched = state.files.CallerLanguage.Available() && number == state.files.ExitInfo.Language();
    }
    platform::CheckIo(file.Close(), path);
    if (matched) {
        state.files.TextFileDir = state.files.CallerLanguage.TextPath();
        if (!state.files.TextFileDir.empty() && state.files.TextFileDir[state.files.TextFileDir.size() - 1] != '\\') state.files.TextFileDir += '\\';
    }
    return true;
}

// The entry's position for a table word: W - (W div 256) - 1.
int32_t PromptPosition(uint16_t word) { return static_cast<int32_t>(word) - (word / 256) - 1; }

}  // namespace

void ReadExitInfo() {
    {
        platform::RecordFile file(ExitInfoRecord::kSize, 1);
        if (file.Reset(kExitInfoName, kReadExclusive) != 0) DropFileFailure("Could not open exitinfo.bbs");
        if (file.Read(state.files.ExitInfo.data()) != 0) DropFileFailure("Could not read exitinfo.bbs");
        const std::string path = file.Path();
        platform::CheckIo(file.Close(), path);
    }
    state.screen.AnsiGraphics = state.files.ExitInfo.HasAnsi();
    state.screen.AvatarGraphics = state.files.ExitInfo.HasAvatar();
    state.call.MinutesLeft = state.files.ExitInfo.TimeLeft();
    state.call.MinutesUsed = state.files.ExitInfo.TimeUsed();
    state.files.TextFileDir = common::ShortString();
    FindLanguage();
}

void WriteExitInfo() {
    // What the caller has not had yet goes on while the file is written.
    PushLine();
    state.files.ExitInfo.SetWriteTime(TimeOfDayHhMm());
    state.files.ExitInfo.SetTimeLeft(state.call.MinutesLeft);
    state.files.ExitInfo.SetTimeUsed(state.call.MinutesUsed);
    // Written in place over the first record: what the BBS put after it stays.
    platform::DosFile file;
    if (file.Open(kExitInfoName, kWriteExclusive) != 0) DropFileFailure("Problems writing exitinfo.bbs");
    const std::string path = file.Path();
    platform::CheckIo(file.Write(state.files.ExitInfo.data(), ExitInfoRecord::kSize), path);
    platform::CheckIo(file.Close(), path);
}

common::ShortString PromptEntry(uint16_t n) {
    common::ShortString name = state.files.CallerLanguage.DefinitionFile();
    if (name.empty()) return {};
    platform::DosFile file;
    const uint8_t mode = platform::mode::kRead | platform::mode::kDenyNone;
    if (file.Open(name.view(), mode) != 0 && file.Open(state.files.SystemDir.str() + name.str(), mode) != 0) return {};

    // The table; words beyond what the file holds count as 0 (no entry).
    uint8_t table[kPromptTableBytes] = {};
    size_t got = 0;
    if (file.Read(table, sizeof table, &got) != 0) return {};
    auto word = [&](size_t i) -> uint16_t {
        return static_cast<uint16_t>(table[2 * i] | (table[2 * i + 1] << 8));
    };
    const uint16_t highest = word(0);
    if (n > highest) n = highest;
    // Words past the table are not known: such prompts have no entry.
    constexpr size_t kWords = kPromptTableBytes / 2;
    if (n >= kWords || (n != highest && static_cast<size_t>(n) + 1 >= kWords)) return {};

    const int64_t size = file.Size();
    const int64_t start = PromptPosition(word(n));
    const int64_t end = n == highest ? size - 1 : PromptPosition(word(n + 1));
    if (start < 0 || end - start <= 0 || start >= size) return {};

    uint8_t entry[kPromptReadBytes];
    size_t read = 0;
    if (file.Seek(static_cast<uint64_t>(start)) != 0 || file.Read(entry, sizeof entry, &read) != 0) return {};
    // The entry is the bytes after the first one read, as many as the
    // positions say, within what was read.
    size_t length = static_cast<size_t>(std::min<int64_t>(end - start, kPromptReadBytes - 1));
    if (read == 0) return {};
    length = std::min(length, read - 1);
    return common::ShortString(std::string_view(reinterpret_cast<const char*>(entry + 1), length));
}

common::ShortString LanguagePrompt(uint16_t n) {
    common::ShortString entry = PromptEntry(n);
    if (entry.empty()) return {};
    common::ShortString text(entry.view().substr(1));
    if (entry.Byte(0) == 0) return text;
    return AttributeColourCode(entry.Byte(0)) + text;
}

}  // namespace doorlayer
