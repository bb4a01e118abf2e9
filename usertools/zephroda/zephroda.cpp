#include "usertools/zephroda/zephroda.h"

#include <signal.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/makers.h"
#include "common/paths.h"
#include "common/records.h"
#include "common/shortstring.h"
#include "common/strings.h"
#include "platform/exit.h"
#include "platform/files/files.h"
#include "platform/terminal/toolconsole.h"

namespace zephroda {

namespace {

using common::ShortString;

constexpr const char* kVersion = "0.1";
// USERS.BBS is shared with the BBS's other nodes while the flags are cleared.
constexpr uint8_t kUserbaseMode = platform::mode::kReadWrite | platform::mode::kDenyNone;  // 42h
// The user record's Flags: four bytes at offset 436.
constexpr size_t kFlagsOffset = 436;

[[noreturn]] void StopWith(std::string_view text) {
    auto& con = platform::ToolConsole::Standard();
    con.WriteLine(text);
    con.WriteLine();
    platform::ExitProgram(1);
}

enum class Answer { kYes, kNo, kNone };

// Asks the question: Y, or N and Enter; the end of the input is no answer.
Answer AskSysop(platform::ToolConsole& con) {
    auto& keyboard = platform::ToolKeyboard::Standard();
    con.RememberPosition();
    con.Write("\xFE Are you sure you want to set ALL flags to OFF ?  (N/y)");
    for (;;) {
        platform::ToolKey key = keyboard.ReadKey();
        if (key.kind == platform::ToolKey::kEnd) break;
        if (key.kind != platform::ToolKey::kCharacter) continue;
        uint8_t c = key.code;
        if (c >= 'a' && c <= 'z') c = static_cast<uint8_t>(c - 32);
        if (c == 'Y') {
            keyboard.Release();
            return Answer::kYes;
        }
        if (c == 'N' || c == 13) {
            keyboard.Release();
            return Answer::kNo;
        }
    }
    keyboard.Release();
    return Answer::kNone;
}

// The userbase's name: USERS.BBS here, else in the configured userbase
// directory of the CONFIG.RA that RA names. An I/O error reading CONFIG.RA
// does not stop the program here; it is handed back in pendingError and
// reported at the next file operation that reports errors.
ShortString FindUserbase(int& pendingError, ShortString& configName) {
    pendingError = platform::kNoError;
    if (platform::FileFound("USERS.BBS")) return "USERS.BBS";

    const char* ra = std::getenv("RA");
    configName = ShortString(ra != nullptr ? ra : "");
    const bool raUnset = configName.empty();
    common::AddBackslash(configName);
    configName += "CONFIG.RA";
    if (!platform::FileFound(configName.view())) {
        if (raUnset) platform::NoteFileFailure("", "RA is not set: no CONFIG.RA here, and no directory to look in");
        platform::ReportFileFailure();
        StopWith("\xFE ERROR: CONFIG.RA not found, cannot locate userbase");
    }

    // The record as far as it was read: a cut-short CONFIG.RA still gives the
    // bytes it holds, as the read into the record buffer left them.
    common::ConfigRecord config;
    platform::DosFile file;
    pendingError = file.Open(configName.view(), platform::mode::kReadWrite);
    if (pendingError == platform::kNoError) {
        size_t got = 0;
        pendingError = file.Read(config.data(), config.kSize, &got);
        if (pendingError == platform::kNoError && got < config.kSize) pendingError = platform::kReadPastEnd;
        file.Close();
    }

    ShortString userbaseName = config.UserbasePath();
    common::AddBackslash(userbaseName);
    userbaseName += "USERS.BBS";
    if (!platform::FileFound(userbaseName.view())) {
        platform::ReportFileFailure();
        StopWith("\xFE ERROR: USERS.BBS not found");
    }
    return userbaseName;
}

}  // namespace

void ResetAllFlags() {
    auto& con = platform::ToolConsole::Standard();
    con.WriteLine();
    con.WriteLine(std::string("\xFE ZEPHRODA v") + kVersion + "  " + common::kMakersNotice);
    con.WriteLine("\xFE Sets ALL flags in your userbase to OFF");
    con.WriteLine();

    if (const Answer answer = AskSysop(con); answer != Answer::kYes) {
        con.WriteLine();
        con.WriteLine();
        con.WriteLine("\xFE Aborted !");
        con.WriteLine();
        // The sysop's own No is a success; a question nobody answered is not.
        platform::ExitProgram(answer == Answer::kNo ? 0 : 1);
    }
    con.MoveToRemembered();
    con.Write(std::string(59, ' '));
    con.MoveToRemembered();

    int pendingError = platform::kNoError;
    ShortString configName;
    const ShortString userbaseName = FindUserbase(pendingError, configName);
    platform::CheckIo(pendingError, configName.view());

    // One record of buffer: the other nodes may change users while we run
    // (deny-none), so each record is read fresh just before its flags are
    // cleared, and only the four flag bytes are written back: a change
    // another node makes to the user's other fields meanwhile is kept.
    platform::RecordFile userbase(common::UserRecord::kSize, 1);
    platform::CheckIo(userbase.Reset(userbaseName.view(), kUserbaseMode), userbaseName.view());
    // Counted in 32 bits: a userbase of more than 65,535 users shows its size.
    const auto count = static_cast<uint32_t>(userbase.Size());
    platform::CheckIo(userbase.Close(), userbaseName.view());

    platform::CheckIo(userbase.Reset(userbaseName.view(), kUserbaseMode), userbaseName.view());
    con.WriteLine("\xFE DON'T INTERRUPT !");
    con.WriteLine();
    con.RememberPosition();

    // A Ctrl-C or a hang-up half-way would leave half the users cleared: the
    // ending signals wait until the last record is written, then act.
    sigset_t ending, previous;
    sigemptyset(&ending);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&ending, sig);
    sigprocmask(SIG_BLOCK, &ending, &previous);

    const std::string countText = " of " + std::to_string(count);
    static constexpr uint8_t kNoFlags[4] = {0, 0, 0, 0};
    common::UserRecord user;
    std::string progress;
    while (!userbase.Eof()) {
        const auto n = static_cast<uint32_t>(userbase.Position());
        platform::CheckIo(userbase.Read(user.data()), userbaseName.view());
        platform::CheckIo(userbase.Seek(n), userbaseName.view());
        con.MoveToRemembered();
        progress.assign("\xFE ");
        progress += std::to_string(n);
        progress += countText;
        con.Write(progress);
        platform::CheckIo(userbase.WritePart(kFlagsOffset, kNoFlags, sizeof kNoFlags), userbaseName.view());
    }

    con.MoveToRemembered();
    con.WriteLine("\xFE All done !");
    con.WriteLine();
    platform::CheckIo(userbase.Close(), userbaseName.view());
    // A signal held during the pass ends the program now, as it would have.
    con.Flush();
    sigprocmask(SIG_SETMASK, &previous, nullptr);
    platform::ExitProgram(0);
}

}  // namespace zephroda
