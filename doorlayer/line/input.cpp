#include "doorlayer/line/input.h"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "doorlayer/call/callclock.h"
#include "doorlayer/screen/colours.h"
#include "doorlayer/devices.h"
#include "doorlayer/files/exitinfo.h"
#include "doorlayer/call/hotkeys.h"
#include "doorlayer/line/output.h"
#include "doorlayer/line/port.h"
#include "doorlayer/files/systemfiles.h"
#include "doorlayer/screen/localscreen.h"
#include "platform/terminal/renderer.h"
#include "platform/terminal/screen.h"
#include "doorlayer/state.h"

namespace doorlayer {

namespace {

constexpr uint8_t kBackspace = 8;
constexpr uint8_t kLineFeed = 10;
constexpr uint8_t kReturn = 13;
constexpr uint8_t kEscape = 27;
constexpr uint8_t kBackslash = 92;
constexpr uint8_t kDelete = 127;

// After this many wake-ups in a row with nothing to read (a descriptor that
// stays readable without giving a key), the wait naps briefly instead of
// watching the descriptors, so that it never spins.
constexpr int kSpuriousWakeLimit = 3;
constexpr int64_t kNapMs = 50;

bool LocalKeyWaiting() { return WaitingLocalKeys() != nullptr; }

// The screen dump for watchers and tests, written as every key wait starts.
void WriteDumpIfAsked() {
    const char* path = std::getenv("DOOR_SCREEN_DUMP");
    if (path != nullptr && *path != '\0' && devices.screen) platform::WriteScreenDump(*devices.screen, path);
}

// The descriptors that end a wait besides the line: a hang-up signal, the
// terminal taken back, the local keyboards and a change of the terminal's
// size; only the first two while napping.
std::vector<int> WakeDescriptors(bool napping) {
    std::vector<int> fds;
    fds.push_back(HangupDescriptor());
    fds.push_back(platform::ConsoleRedrawDescriptor());
    if (!napping) {
        for (platform::KeySource* keys : devices.localKeys)
            if (keys) fds.push_back(keys->PollDescriptor());
        // A change of the terminal's size wakes the wait, to be redrawn at once.
        fds.push_back(platform::ResizeDescriptor());
    }
    return fds;
}

// True when the descriptor is readable at once.
bool ReadableNow(platform::Clock& clock, int fd) {
    const int fds[] = {fd};
    return clock.WaitReadable(fds, 0);
}

// Sleeps until a descriptor may have input or the next thing is due: the
// deadline, the status refresh or the next minute of the call clock.
void Sleep(const ClockTime& deadline, int& spuriousWakes) {
    PresentScreen();
    platform::Clock* clock = devices.clock;
    int64_t timeout = std::min({MillisecondsUntil(deadline), MillisecondsUntil(state.call.RefreshDeadline),
                                MillisecondsToNextMinute()});
    if (timeout < 1) timeout = 1;
    const bool napping = spuriousWakes >= kSpuriousWakeLimit;
    if (napping) timeout = std::min(timeout, kNapMs);
    std::vector<int> fds = WakeDescriptors(napping);
    // What the line still holds goes out first, while the keys are served:
    // the wait comes back to look at them, and at the carrier, as soon as
    // anything happens on the line or the keyboards. A descriptor that wakes
    // it early without a key, while the output is still backed up, counts
    // as a stuck one.
    const uint64_t servedFrom = clock->Milliseconds();
    if (ServeLine(fds, static_cast<int>(timeout))) {
        const bool early = clock->Milliseconds() - servedFrom < static_cast<uint64_t>(timeout);
        if (!napping && early && !LocalKeyWaiting() && !CharReady() && !HangupSignalled() && Carrier() &&
            !OutputEmpty())
            ++spuriousWakes;
        return;
    }
    // The carrier test may have taken a key from the line after the wait
    // looked for one, or found the caller gone: then there is nothing to
    // sleep for. One look answers both, so that neither is missed between
    // two looks.
    if (!state.port.LocalMode) {
        const uint16_t status = LineStatus();
        if ((status & platform::Line::kDataWaiting) != 0 || (status & platform::Line::kCarrierDetect) == 0) return;
    }
    const int lineFd = napping ? -1 : LineDescriptor();
    if (!napping) fds.push_back(lineFd);
    bool readable = clock->WaitReadable(fds, static_cast<int>(timeout));
    // Once napping, the wait naps until it ends: the stuck descriptor is
    // still there. The line's descriptor woke the wait when it is readable
    // now, and the look that follows takes what it holds (a key, telnet
    // protocol bytes): one that is no longer readable after it is no stuck
    // descriptor.
    const bool lineWoke = readable && lineFd >= 0 && ReadableNow(*clock, lineFd);
    CharReady();
    if (lineWoke && !ReadableNow(*clock, lineFd))
        spuriousWakes = 0;
    else if (readable)
        ++spuriousWakes;
    else if (!napping)
        spuriousWakes = 0;
}

// The wait of a key wait: ends when a caller character or a local key is
// waiting, the carrier is gone, a hang-up signal came, or the deadline is
// reached.
void WaitForInput(const ClockTime& deadline) {
    int spuriousWakes = 0;
    for (;;) {
        // The terminal was taken back after a stop: draw it all again now.
        if (platform::TakeConsoleRedraw() && devices.renderer && devices.screen)
            devices.renderer->Present(*devices.screen);
        StatusRefresh();
        PollClock();
        if (state.port.LocalMode) {
            if (LocalKeyWaiting()) return;
        } else {
            if (CharReady() || LocalKeyWaiting() || !Carrier()) return;
        }
        if (HangupSignalled() || DeadlineReached(deadline)) return;
        Sleep(deadline, spuriousWakes);
    }
}

bool AnyKeyWaiting() { return LocalKeyWaiting() || CharReady(); }

void DropLast(common::ShortString& text) {
    if (!text.empty()) text.Resize(text.size() - 1);
}

// A local key ServeKeysDuringOutput read and held back: the key reads take
// it first, from here.
class HeldKey : public platform::KeySource {
public:
    bool KeyWaiting() override { return state.call.heldLocalKey >= 0; }
    uint8_t ReadKey() override {
        const int key = state.call.heldLocalKey;
        state.call.heldLocalKey = -1;
        return static_cast<uint8_t>(key < 0 ? 0 : key);
    }
};

HeldKey heldKey;

}  // namespace

bool ServeLine(std::span<const int> wake, int timeoutMs) {
    // The call's line is served also while a dialog edits locally: its
    // output goes on meanwhile.
    if (!CallIsRemote()) return false;
    return devices.line->DrainUntil(wake, timeoutMs);
}

void ServeKeysDuringOutput() {
    if (state.call.servingOutputKeys || InterpreterBusy()) return;
    state.call.servingOutputKeys = true;
    while (state.call.heldLocalKey < 0) {
        platform::KeySource* keys = WaitingLocalKeys();
        if (keys == nullptr) break;
        devices.lastLocalKeys = keys;
        const uint8_t key = keys->ReadKey();
        if (key == 0)
            SysopKey();
        else
            state.call.heldLocalKey = key;
    }
    state.call.servingOutputKeys = false;
}

bool ServeLine(int timeoutMs) { return ServeLine(WakeDescriptors(false), timeoutMs); }

platform::KeySource* WaitingLocalKeys() {
    if (heldKey.KeyWaiting()) return &heldKey;
    for (platform::KeySource* keys : devices.localKeys)
        if (keys && keys->KeyWaiting()) return keys;
    return nullptr;
}

uint8_t FilterCallerKey(uint8_t c) {
    if (c < 32 && c != kReturn && c != kBackspace && c != kLineFeed && c != kEscape) c = ' ';
    if (c > 127) c = ' ';
    if (c == kEscape) c = ' ';
    if (c == kBackslash) c = ' ';
    return c;
}

uint8_t GetKey() {
    PresentScreen();
    WriteDumpIfAsked();
    // Now must be current before the deadline is taken from it.
    PollClock();
    ClockTime deadline;
    MakeDeadline(deadline, 0, static_cast<uint16_t>(state.files.Config.InactivityTimeout() - 15));
    WaitForInput(deadline);

    if ((!state.port.LocalMode && !Carrier()) || HangupSignalled()) TerminateCall();

    if (DeadlineReached(deadline) && !AnyKeyWaiting()) {
        // The time-out warns and ends the call in its own mode, also inside
        // the security box.
        CallModeScope callMode;
        StartFreshLine();
        SaveLocalColour();
        common::ShortString warning("\x07\n\r");
        warning += ColourCode(12, 0);
        warning += LanguagePrompt(67);
        warning += "\n\r";
        WriteBoth(warning);
        MakeDeadline(deadline, 0, 15);
        WaitForInput(deadline);
        WriteBoth(ColourCode(state.screen.SavedForeground, state.screen.SavedBackground));
        if (HangupSignalled()) TerminateCall();
        if (DeadlineReached(deadline) && !AnyKeyWaiting()) {
            common::ShortString farewell("\n\r");
            farewell += ColourCode(12, 0);
            farewell += LanguagePrompt(66);
            WriteBothLine(farewell);
            TerminateCall();
        }
    }

    uint8_t result = 0;
    if (platform::KeySource* keys = WaitingLocalKeys()) {
        result = keys->ReadKey();
        devices.lastLocalKeys = keys;
        // The first byte of an extended key: the sysop's key dispatcher
        // reads the second and acts on it.
        if (result == 0) SysopKey();
    }
    if (CharReady()) {
        uint8_t c = 0;
        if (ReadChar(c)) result = FilterCallerKey(c);
    }
    return result;
}

uint8_t NextCharacter() {
    uint8_t c = GetKey();
    while (c == 0) {
        SysopKey();
        c = GetKey();
    }
    return c;
}

common::ShortString ReadLine(bool capitalise, bool conceal, bool needEnter, const common::ShortString& allowed,
                             int16_t minLength, int16_t maxLength) {
    // A text holds 255 characters at most.
    maxLength = std::min<int16_t>(maxLength, 255);
    common::ShortString accepted = allowed;
    if (!accepted.empty()) {
        accepted += static_cast<char>(kBackspace);
        accepted += static_cast<char>(kReturn);
    }
    common::ShortString text;
    int16_t count = 0;
    for (;;) {
        uint8_t c = NextCharacter();
        if (capitalise && (text.empty() || text[text.size() - 1] == ' ') && c >= 'a' && c <= 'z')
            c = static_cast<uint8_t>(c - 'a' + 'A');
        bool ignored = !accepted.empty() && accepted.view().find(static_cast<char>(c)) == std::string_view::npos;
        if (!ignored) {
            if ((c == kBackspace || c == kDelete) && count > 0) {
                DropLast(text);
                --count;
                WriteBoth("\b \b");
            } else if (count < maxLength && c != kBackspace && c != kDelete && c != kReturn) {
                text += static_cast<char>(c);
                ++count;
                WriteBoth(conceal ? common::ShortString("*") : common::ShortString() + static_cast<char>(c));
            }
            if (c == kReturn && count >= minLength) {
                WriteBothLine("");
                return text;
            }
        }
        if (!needEnter && count == maxLength) break;
    }
    WriteBothLine("");
    return text;
}

common::ShortString EditLine(const common::ShortString& initial, int16_t maxLength) {
    maxLength = std::min<int16_t>(maxLength, 255);
    common::ShortString text = initial;
    int16_t count = static_cast<int16_t>(text.size());
    WriteBoth(initial);
    for (;;) {
        uint8_t c = NextCharacter();
        if (c == kReturn) {
            WriteBothLine("");
            return text;
        }
        if ((c == kBackspace || c == kDelete) && count > 0) {
            DropLast(text);
            --count;
            WriteBoth("\b \b");
        } else if (count < maxLength && c != kBackspace && c != kDelete) {
            text += static_cast<char>(c);
            ++count;
            WriteBoth(common::ShortString() + static_cast<char>(c));
        }
    }
}

}  // namespace doorlayer
