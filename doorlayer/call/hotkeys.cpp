#include "doorlayer/call/hotkeys.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/shortstring.h"
#include "common/strings.h"
#include "doorlayer/call/callclock.h"
#include "doorlayer/screen/colours.h"
#include "doorlayer/devices.h"
#include "doorlayer/files/exitinfo.h"
#include "doorlayer/line/input.h"
#include "doorlayer/screen/localscreen.h"
#include "doorlayer/line/output.h"
#include "doorlayer/line/port.h"
#include "doorlayer/screen/screensave.h"
#include "doorlayer/screen/statusbar.h"
#include "doorlayer/files/systemfiles.h"
#include "doorlayer/files/textfile.h"
#include "platform/exit.h"
#include "platform/files/files.h"
#include "doorlayer/state.h"

namespace doorlayer {

namespace {

using common::AvatarAt;
using common::ShortString;

// Extended key codes.
namespace key {
constexpr uint8_t kAltR = 0x13;
constexpr uint8_t kAltS = 0x1F;
constexpr uint8_t kAltH = 0x23;
constexpr uint8_t kAltJ = 0x24;
constexpr uint8_t kAltL = 0x26;
constexpr uint8_t kAltN = 0x31;
constexpr uint8_t kF1 = 0x3B;
constexpr uint8_t kF10 = 0x44;
constexpr uint8_t kCursorUp = 0x48;
constexpr uint8_t kCursorDown = 0x50;
}  // namespace key

constexpr char kEsc = 27;
// How long the sysop sees that there is no shell here.
constexpr unsigned kNoShellNoticeMs = 2000;
constexpr char kHorizontal = char(0xCD);
constexpr char kVertical = char(0xBA);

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

// Sends the closing bytes once, while the caller is still there.
void SendClosingBytes() {
    if (state.call.closingBytes.empty() || state.port.LocalMode) return;
    const ShortString bytes = state.call.closingBytes;
    state.call.closingBytes = {};
    if (Carrier()) WriteBoth(bytes);
}

// ESC [ s for a dialog that puts the cursor back with ESC [ u when it
// closes; the bar and nested dialogs leave the position it stored alone.
void HoldCursor() {
    WriteLocal(ShortString() + kEsc + "[s");
    state.call.heldCursors.push_back({state.screen.interpreter.SavedColumn, state.screen.interpreter.SavedRow});
    ++state.screen.CursorHolds;
}

void ReleaseCursor() {
    if (!state.call.heldCursors.empty()) {
        state.screen.interpreter.SavedColumn = state.call.heldCursors.back().column;
        state.screen.interpreter.SavedRow = state.call.heldCursors.back().row;
        state.call.heldCursors.pop_back();
    }
    if (state.screen.CursorHolds > 0) --state.screen.CursorHolds;
    WriteLocal(ShortString() + kEsc + "[u");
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
    state.call.MinutesLeft = static_cast<int16_t>(state.call.MinutesLeft + delta);
    state.call.MinutesUsed = static_cast<int16_t>(state.call.MinutesUsed - delta);
    UpdateTimeField();
    if (state.call.MinutesLeft == 0) {
        TimeUp();
    } else if (state.call.MinutesLeft == 1 || state.call.MinutesLeft == 2) {
        TimeWarning(state.call.MinutesLeft);
    }
}

ShortString BoxRow(uint8_t row, char left, char fill, char right) {
    return AvatarAt(row, 30) + left + common::RepeatChar(18, fill) + right;
}

// The status bar's rows as they are now. The bar goes on being drawn while
// the security box is open (the clock, a page key): the box's restore must
// not bring an older bar back.
using BarRows = std::vector<platform::Cell>;

BarRows TakeBarRows() {
    BarRows cells;
    for (int row = 23; row < 25; ++row)
        for (int col = 0; col < platform::TextScreen::kMaxColumns; ++col) cells.push_back(devices.screen->At(row, col));
    return cells;
}

void KeepBar(const BarRows& cells, bool wasShown) {
    if (!wasShown && state.screen.StatusPage == statuspage::kRemoved) return;  // rows 24-25 were the door's
    size_t i = 0;
    for (int row = 23; row < 25; ++row)
        for (int col = 0; col < platform::TextScreen::kMaxColumns; ++col) devices.screen->Put(row, col, cells[i++]);
}

void Wait(unsigned ms) {
    if (devices.clock != nullptr) devices.clock->Delay(ms);
}

// Alt-R: the caller goes back to the BBS, still connected.
[[noreturn]] void ReturnToBbs() {
    SendClosingBytes();
    // The call stays up: no dialog's mode may bring the line back.
    state.call.callModes.clear();
    WriteExitInfo();
    state.port.LocalMode = true;
    TerminateCall();
}

// The command interpreter for the shell.
std::string ShellProgram() {
    for (const char* name : {"COMSPEC", "SHELL"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0') return value;
    }
    return "/bin/sh";
}

// A wait that reads no input, as the closing pause: the sysop's extended
// keys act meanwhile (Alt-H hangs up at once), other local keys are dropped,
// and a hang-up signal or a lost carrier ends it.
void NoticePause(unsigned ms) {
    platform::Clock* clock = devices.clock;
    if (clock == nullptr) return;
    const uint64_t start = clock->Milliseconds();
    while (!HangupSignalled() && (state.port.LocalMode || Carrier())) {
        ServeSysopKeys();
        PresentScreen();
        const uint64_t passed = clock->Milliseconds() - start;
        if (passed >= ms) break;
        std::vector<int> fds = {HangupDescriptor(), LineDescriptor()};
        for (platform::KeySource* keys : devices.localKeys)
            if (keys != nullptr) fds.push_back(keys->PollDescriptor());
        clock->WaitReadable(fds, static_cast<int>(ms - passed));
    }
}

// Alt-J where no shell can run (headless, or the key came from doorwatch):
// a box on the local screen, which the watchers see, for a moment; then the
// screen as it was. The caller gets nothing.
void NoShellNotice() {
    constexpr char kText[] = " No shell here: this door has no local console ";
    constexpr uint8_t kInner = sizeof kText - 1;
    constexpr uint8_t kColumn = (80 - (kInner + 2)) / 2 + 1;
    const uint8_t attribute = devices.screen->TextAttr();
    HoldCursor();
    SaveScreen();
    const bool barWasShown = state.screen.StatusPage != statuspage::kRemoved;
    SetLocalColours(state.files.Config.PopupForeground(), state.files.Config.PopupBackground());
    auto row = [](uint8_t r, char left, char fill, char right) {
        WriteLocal(AvatarAt(r, kColumn) + left + common::RepeatChar(kInner, fill) + right);
    };
    row(10, char(0xC9), kHorizontal, char(0xBB));
    row(11, kVertical, ' ', kVertical);
    WriteLocal(AvatarAt(12, kColumn) + kVertical + kText + kVertical);
    row(13, kVertical, ' ', kVertical);
    row(14, char(0xC8), kHorizontal, char(0xBC));
    PresentScreen();
    NoticePause(kNoShellNoticeMs);
    const BarRows bar = TakeBarRows();
    RestoreScreen();
    KeepBar(bar, barWasShown);
    ReleaseCursor();
    devices.screen->SetTextAttr(attribute);
    PresentScreen();
}

}  // namespace

// A key's action, and every ending, runs with LocalMode as the call has it,
// even inside the security edit, so that a hang-up there drops the line;
// the edit's mode is back afterwards.
CallModeScope::CallModeScope() : active_(!state.call.callModes.empty()), edit_(state.port.LocalMode) {
    if (active_) state.port.LocalMode = state.call.callModes.back();
}

CallModeScope::~CallModeScope() {
    if (active_) state.port.LocalMode = edit_;
}

void SetClosingBytes(const ShortString& bytes) { state.call.closingBytes = bytes; }

void StartHotKeys() {
    state.call.callModes.clear();
    state.call.heldCursors.clear();
    state.call.lockingOut = false;
    state.call.closingBytes = {};
}

uint8_t SysopKey() {
    uint8_t code = 0;
    if (!ReadWaitingLocalKey(code)) return ' ';
    CallModeScope callMode;
    if (code >= key::kF1 && code <= key::kF10) {
        kPageKeys[code - key::kF1]();
        return code;
    }
    switch (code) {
        case key::kAltR: ReturnToBbs();
        case key::kAltS: SecurityDialog(); break;
        case key::kAltH: TerminateCall();
        case key::kAltJ: SysopShell(); break;
        case key::kAltL: Lockout();
        case key::kAltN: ToggleSysopNext(); break;
        case key::kCursorUp: TimeKey(1); break;
        case key::kCursorDown: TimeKey(-1); break;
        default: break;  // every other code, Alt-C among them, does nothing
    }
    return code;
}

void ServeSysopKeys() {
    while (platform::KeySource* waiting = WaitingLocalKeys()) {
        devices.lastLocalKeys = waiting;
        if (waiting->ReadKey() == 0) SysopKey();
    }
}

void TerminateCall() {
    // The call ends in its own mode, also from inside the security box.
    if (!state.call.callModes.empty()) state.port.LocalMode = state.call.callModes.back();
    SendClosingBytes();
    // Let the caller have what is still queued, unless the line is gone.
    if (!state.port.LocalMode) {
        DrainLine();
        while (!OutputEmpty() && Carrier()) Wait(5);
    }
    SetLocalColours(state.files.Config.PopupForeground(), state.files.Config.PopupBackground());
    WriteLocal(BoxRow(10, char(0xC9), kHorizontal, char(0xBB)));
    WriteLocal(BoxRow(11, kVertical, ' ', kVertical));
    WriteLocal(AvatarAt(12, 30) + kVertical + " Terminating call " + kVertical);
    WriteLocal(BoxRow(13, kVertical, ' ', kVertical));
    WriteLocal(BoxRow(14, char(0xC8), kHorizontal, char(0xBC)));
    // The sysop sees the box for as long as the line drop takes.
    PresentScreen();
    if (!state.port.LocalMode) DropLine();
    devices.screen->SetTextAttr(0x07);
    devices.screen->ClrScr();
    if (state.call.lockingOut) state.files.ExitInfo.SetSecurity(0);
    WriteExitInfo();
    platform::ExitProgram(state.files.ExitCode);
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

void SecurityDialog() {
    const bool callMode = state.port.LocalMode;
    SaveLocalColour();
    // The exact colour, which a plain caller's empty colour code would not
    // bring back on the local screen.
    const uint8_t attribute = devices.screen->TextAttr();
    const uint8_t foreground = state.screen.SavedForeground, background = state.screen.SavedBackground;
    HoldCursor();
    SaveScreen();
    const bool barWasShown = state.screen.StatusPage != statuspage::kRemoved;
    BarRows bar;

    SetLocalColours(state.files.Config.PopupForeground(), state.files.Config.PopupBackground());
    WriteLocal(AvatarAt(10, 30) + char(0xC9) + common::RepeatChar(4, kHorizontal) + " Security: " +
               common::RepeatChar(3, kHorizontal) + char(0xBB));
    for (uint8_t row = 11; row <= 13; ++row) WriteLocal(BoxRow(row, kVertical, ' ', kVertical));
    WriteLocal(BoxRow(14, char(0xC8), kHorizontal, char(0xBC)));
    WriteLocal(AvatarAt(12, 38));

    // The edit reads the local keyboard and writes the local screen only.
    state.call.callModes.push_back(callMode);
    state.port.LocalMode = true;
    const ShortString text = EditLine(common::LongToText(state.files.ExitInfo.Security()), 5);
    state.files.ExitInfo.SetSecurity(static_cast<uint16_t>(common::TextToNumber(text)));
    state.port.LocalMode = callMode;
    state.call.callModes.pop_back();
    bar = TakeBarRows();

    RestoreScreen();
    KeepBar(bar, barWasShown);
    ReleaseCursor();
    WriteLocal(ColourCode(foreground, background));
    devices.screen->SetTextAttr(attribute);
    UpdateSecurityField();
}

void SysopShell() {
    // Never a shell on the caller's line: without a console of its own the
    // door runs none, and only the sysop hears of it. A key from a watcher
    // starts none either: nobody may be at the door's console to use it.
    if (devices.console == nullptr || (devices.lastLocalKeys != nullptr && devices.lastLocalKeys->FromWatcher())) {
        NoShellNotice();
        return;
    }
    const std::string directory = platform::CurrentDirectory();
    SaveLocalColour();
    const uint8_t foreground = state.screen.SavedForeground, background = state.screen.SavedBackground;
    const bool frozen = state.call.TimeFrozen;
    state.call.TimeFrozen = true;

    WriteLocal(ShortString() + kEsc + "[s");
    if (state.screen.interpreter.SavedColumn > 1) WriteBothLine("");
    WriteBoth(ColourCode(15, 0));
    WriteBothLine(LanguagePrompt(72));
    // The caller is told before the shell starts: nothing sends while it runs.
    DrainLine();
    HoldCursor();
    SaveScreen();
    devices.screen->SetWindow(1, 1, 80, 25);
    devices.screen->ClrScr();
    PresentScreen();

    // A program that does not start is not reported.
    devices.console->RunProgram(ShellProgram(), "Type \"EXIT\" to return");

    RestoreScreen();
    devices.screen->SetWindow(1, 1, 80, 23);
    ReleaseCursor();
    WriteBothLine(LanguagePrompt(73));
    WriteBoth(ColourCode(foreground, background));
    state.call.TimeFrozen = frozen;
    if (chdir(directory.c_str()) != 0) {
        // A directory that is not there is DOS's "path not found".
        const int error = errno == ENOENT || errno == ENOTDIR ? 3 : platform::DosErrorFromErrno(errno);
        platform::FatalIoStop(error, directory);
    }
}

void Lockout() {
    state.call.lockingOut = true;
    if (!ShowTextFile("LOCKOUT")) {
        StartFreshLine();
        WriteBoth(ColourCode(12, 0));
        WriteBothLine(LanguagePrompt(74));
        WriteBothLine(LanguagePrompt(75));
    }
    // TerminateCall writes security level 0 back, as lockingOut asks.
    TerminateCall();
}

}  // namespace doorlayer
