#include "doorlayer/hotkeys.h"

#include "common/shortstring.h"
#include "doorlayer/callclock.h"
#include "doorlayer/devices.h"
#include "doorlayer/exitinfo.h"
#include "doorlayer/output.h"
#include "doorlayer/port.h"
#include "doorlayer/statusbar.h"
#include "doorlayer/systemfiles.h"
#include "platform/exit.h"

namespace doorlayer {

namespace {

using common::ShortString;

// Extended key codes.
namespace key {
constexpr uint8_t kF1 = 0x3B;
constexpr uint8_t kF10 = 0x44;
constexpr uint8_t kCursorUp = 0x48;
constexpr uint8_t kCursorDown = 0x50;
}  // namespace key

// The next byte of the keyboard that gave the last one, else of the first
// local keyboard that has one waiting.
bool ReadWaitingLocalKey(uint8_t& code) {
    if (platform::KeySource* last = devices.lastLocalKeys; last != nullptr && last->KeyWaiting()) {
        code = last->ReadKey();
        return true;
    }
    for (platform::KeySource* keys : devices.localKeys) {
        if (keys != nullptr && keys->KeyWaiting()) {
            code = keys->ReadKey();
            return true;
        }
    }
    return false;
}

// The status pages of F1 to F10, in key order.
constexpr void (*kPageKeys[])() = {ShowMainPage,    ShowUserPage,  ShowTransferPage, ShowSystemPage,
                                   ShowMessagePage, ShowNotePage,  ShowCreditsPage,  ShowProgramPage,
                                   ShowHelpPage,    HideStatusBar};
static_assert(sizeof kPageKeys / sizeof kPageKeys[0] == key::kF10 - key::kF1 + 1);

// One minute more (delta 1) or less (-1), with the warnings and the time-up
// that the new count calls for.
void TimeKey(int delta) {
    ShowMainPage();
    MinutesLeft = static_cast<int16_t>(MinutesLeft + delta);
    MinutesUsed = static_cast<int16_t>(MinutesUsed - delta);
    UpdateTimeField();
    if (MinutesLeft == 0) {
        TimeUp();
    } else if (MinutesLeft == 1 || MinutesLeft == 2) {
        TimeWarning(MinutesLeft);
    }
}

ShortString BoxRow(uint8_t row, char left, char fill, char right) {
    ShortString s;
    s += char(0x16);
    s += char(0x08);
    s += char(row);
    s += char(30);
    s += left;
    for (int i = 0; i < 18; ++i) s += fill;
    s += right;
    return s;
}

void Wait(unsigned ms) {
    if (devices.clock != nullptr) devices.clock->Delay(ms);
}

}  // namespace

uint8_t SysopKey() {
    uint8_t code = 0;
    if (!ReadWaitingLocalKey(code)) return ' ';
    if (code >= key::kF1 && code <= key::kF10) {
        kPageKeys[code - key::kF1]();
    } else if (code == key::kCursorUp) {
        TimeKey(1);
    } else if (code == key::kCursorDown) {
        TimeKey(-1);
    }
    // Every other code, the Alt keys among them, does nothing.
    return code;
}

void TerminateCall() {
    // Let the caller have what is still queued, unless the line is gone.
    if (!LocalMode) {
        DrainLine();
        while (!OutputEmpty() && Carrier()) Wait(5);
    }
    SetLocalColours(Config.PopupForeground(), Config.PopupBackground());
    const char h = char(0xCD), v = char(0xBA);
    WriteLocal(BoxRow(10, char(0xC9), h, char(0xBB)));
    WriteLocal(BoxRow(11, v, ' ', v));
    ShortString title;
    title += char(0x16);
    title += char(0x08);
    title += char(12);
    title += char(30);
    title += v;
    title += " Terminating call ";
    title += v;
    WriteLocal(title);
    WriteLocal(BoxRow(13, v, ' ', v));
    WriteLocal(BoxRow(14, char(0xC8), h, char(0xBC)));
    // The sysop sees the box for as long as the line drop takes.
    PresentScreen();
    if (!LocalMode) {
        // After SIGHUP or SIGTERM the BBS is ending the call and wants its
        // drop file within a second: DTR goes down at once instead of the
        // slow drop.
        if (HangupSignalled()) {
            SetDtr(false);
        } else {
            DropLine();
        }
    }
    devices.screen->SetTextAttr(0x07);
    devices.screen->ClrScr();
    WriteExitInfo();
    platform::ExitProgram(ExitCode);
}

void DropLine() {
    // A caller who is already gone needs no slow hang-up: the BBS wants its
    // drop file within a second. The four DTR calls are made all the same.
    const bool callerOnLine = Carrier();
    auto pause = [callerOnLine] {
        if (callerOnLine) Wait(1250);
    };
    SetDtr(true);
    pause();
    SetDtr(false);
    pause();
    SetDtr(true);
    pause();
    SetDtr(false);
}

}  // namespace doorlayer
