// Random text files through the door's text display, with random keys from
// the caller and the sysop at random moments and random caller settings.
// Every input must end (the display, its waits and a call ended from inside
// it), leave the cursor inside the window, and send the caller nothing when
// the file is not found.
//
// Input: byte 0 the settings (bit 0 AVATAR, bit 1 ANSI, bit 2 a remote call,
// bits 3-4 the screen length 0, 1, 3 or 24, bit 5 no file at all); byte 1 the
// number of key bytes that follow (up to 31); each key byte with bit 7 set is
// waiting for the sysop before the display starts, otherwise it is the
// caller's answer to the next wait. The rest is the file.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "doorlayer/call/callclock.h"
#include "doorlayer/screen/colours.h"
#include "doorlayer/devices.h"
#include "doorlayer/files/exitinfo.h"
#include "doorlayer/layer.h"
#include "doorlayer/line/port.h"
#include "doorlayer/files/systemfiles.h"
#include "doorlayer/files/textfile.h"
#include "fuzz/screencheck.h"
#include "platform/exit.h"
#include "platform/terminal/screen.h"
#include "tests/support/fakeclock.h"
#include "tests/support/fakeline.h"
#include "tests/support/scriptedkeys.h"
#include "doorlayer/state.h"

namespace {

struct CallEnded {};

constexpr uint16_t kScreenLengths[4] = {0, 1, 3, 24};

using fuzzcheck::Broken;
using fuzzcheck::CheckScreen;

constexpr const char* kScratchFiles[] = {"FUZZ.AVT", "FUZZ.ANS", "FUZZ.ASC", "FUZZ", "EXITINFO.BBS"};
char scratch[] = "/tmp/fuzz-textfile-XXXXXX";

void RemoveScratchDirectory() {
    for (const char* name : kScratchFiles) ::unlink((std::string(scratch) + "/" + name).c_str());
    ::rmdir(scratch);
}

// A scratch directory for the text file and the drop file a call's end
// writes, removed when the fuzzer ends.
void EnterScratchDirectory() {
    static bool entered = false;
    if (entered) return;
    entered = true;
    if (mkdtemp(scratch) == nullptr || chdir(scratch) != 0) std::abort();
    std::atexit(RemoveScratchDirectory);
    platform::SetExitInterceptor([](int) { throw CallEnded{}; });
}

void WriteFile(const char* name, std::string_view bytes) {
    int fd = ::open(name, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) std::abort();
    if (!bytes.empty() && ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) std::abort();
    ::close(fd);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    EnterScratchDirectory();
    const uint8_t settings = data[0];
    const size_t keyCount = std::min<size_t>(data[1] & 31, size - 2);
    std::string_view keyBytes(reinterpret_cast<const char*>(data + 2), keyCount);
    std::string_view file(reinterpret_cast<const char*>(data + 2 + keyCount), size - 2 - keyCount);

    static platform::TextScreen screen;
    static platform::FakeClock clock;
    static platform::FakeLine line;
    static platform::ScriptedKeys keys;
    screen = platform::TextScreen();
    screen.SetWindow(1, 1, 80, 23);
    line = platform::FakeLine();
    keys = platform::ScriptedKeys();
    clock.Set({1994, 7, 4, 1, 9, 5, 0, 0});
    clock.ClearLog();

    doorlayer::devices = {};
    doorlayer::devices.screen = &screen;
    doorlayer::devices.clock = &clock;
    doorlayer::devices.localKeys = {&keys};
    doorlayer::StartDoorLayer();
    doorlayer::state.files.Config.SetInactivityTimeout(30);
    doorlayer::state.files.QuietBell = true;
    doorlayer::SetHangupSignalled(false);
    common::UserRecord user;
    user.SetName("Fuzz Caller");
    user.SetLastDate("07-04-94");
    user.SetScreenLength(kScreenLengths[(settings >> 3) & 3]);
    user.SetAttribute2(0x0A);
    doorlayer::state.files.ExitInfo.SetUserInfo(user);
    doorlayer::state.screen.AvatarGraphics = (settings & 1) != 0;
    doorlayer::state.screen.AnsiGraphics = (settings & 2) != 0;
    doorlayer::devices.line = &line;
    if ((settings & 4) != 0) {
        doorlayer::state.files.Modem.SetComPort(1);
        doorlayer::StartPort(2400);
        line.ClearSent();
    }

    std::string answers;
    for (char k : keyBytes) {
        if ((k & 0x80) != 0) {
            keys.Push(static_cast<uint8_t>(k & 0x7F));
        } else {
            answers += k;
        }
    }
    size_t nextAnswer = 0, waitsSeen = 0;
    clock.OnWait([&] {
        if (clock.Waits().size() == waitsSeen) return;
        waitsSeen = clock.Waits().size();
        if (nextAnswer < answers.size() && line.Pending() == 0) line.Push(answers.substr(nextAnswer++, 1));
    });

    const bool noFile = (settings & 32) != 0;
    // Last run's files go; the drop file is written fresh, for the call's end.
    for (const char* name : kScratchFiles) ::unlink(name);
    WriteFile("EXITINFO.BBS", std::string(doorlayer::ExitInfoRecord::kSize, '\0'));
    if (!noFile) {
        const char* name = doorlayer::state.screen.AvatarGraphics ? "FUZZ.AVT" : doorlayer::state.screen.AnsiGraphics ? "FUZZ.ANS" : "FUZZ.ASC";
        WriteFile(name, file);
    }

    bool shown = false;
    try {
        shown = doorlayer::ShowTextFile("FUZZ");
    } catch (const CallEnded&) {
        shown = true;
    }
    if (shown == noFile) Broken(noFile ? "a file shown that is not there" : "the file was not found", screen);
    if (noFile && !line.Sent().empty()) Broken("output without a file", screen);
    CheckScreen(screen);

    clock.OnWait(nullptr);
    doorlayer::devices.line = nullptr;
    doorlayer::state.port.LocalMode = true;
    doorlayer::devices = {};
    return 0;
}
