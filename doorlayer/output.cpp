#include "doorlayer/output.h"

#include <cstdint>

#include "doorlayer/callclock.h"
#include "doorlayer/devices.h"
#include "doorlayer/exitinfo.h"
#include "doorlayer/hotkeys.h"
#include "doorlayer/localscreen.h"
#include "doorlayer/port.h"
#include "platform/terminal/renderer.h"

namespace doorlayer {

namespace {

// While output flows, the local view follows the buffer this often.
constexpr uint64_t kPresentIntervalMs = 40;

uint64_t lastPresentMs = 0;
uint64_t lastPresentGeneration = UINT64_MAX;
unsigned lastPresentResizes = 0;
// Set while the call is being ended from here, so that anything the ending
// writes does not end it once more.
bool endingCall = false;

struct EndingCall {
    EndingCall() { endingCall = true; }
    ~EndingCall() { endingCall = false; }
};

// Keeps the local view in step at a steady rate, not per byte.
void FollowScreen() {
    if (!devices.renderer || !devices.clock) return;
    uint64_t now = devices.clock->Milliseconds();
    if (now - lastPresentMs >= kPresentIntervalMs) PresentScreen();
}

void EndCall() {
    if (endingCall) return;
    EndingCall guard;
    TerminateCall();
}

}  // namespace

void PresentScreen() {
    if (!devices.renderer || !devices.screen) return;
    if (devices.clock) lastPresentMs = devices.clock->Milliseconds();
    // An unchanged screen is shown again only on a terminal that changed size.
    if (devices.screen->Generation() == lastPresentGeneration && platform::ResizeCount() == lastPresentResizes)
        return;
    lastPresentGeneration = devices.screen->Generation();
    lastPresentResizes = platform::ResizeCount();
    devices.renderer->Present(*devices.screen);
}

void WriteLocal(const common::ShortString& text) {
    for (size_t i = 0; i < text.size(); ++i) {
        InterpretLocal(text.Byte(i));
        FollowScreen();
    }
}

void WriteLocalLine(const common::ShortString& text) {
    WriteLocal(text);
    WriteLocal(kLineEnd);
}

void WriteBoth(const common::ShortString& text) {
    if (LocalMode) {
        // No driver and no carrier: the local screen takes the text whole,
        // exactly as byte by byte. A hang-up signal ends a local call too.
        if (text.empty()) return;
        InterpretLocalText(text.view());
        FollowScreen();
        if (HangupSignalled()) EndCall();
        return;
    }
    // Each byte goes to the driver, then to the local screen, then the
    // carrier is tested; the line takes as many bytes at once as it can
    // without a change in between, and the local screen takes them whole.
    const std::string_view bytes = text.view();
    for (size_t i = 0; i < bytes.size();) {
        size_t sent = SendChars(reinterpret_cast<const uint8_t*>(bytes.data()) + i, bytes.size() - i);
        InterpretLocalText(bytes.substr(i, sent));
        FollowScreen();
        i += sent;
        if (!Carrier()) EndCall();
    }
}

void WriteBothLine(const common::ShortString& text) {
    WriteBoth(text + kLineEnd);
    PollClock();
}

void ClearScreen() {
    if ((ExitInfo.Attribute2() & 2) == 0) {
        WriteBoth(kLineEnd);
    } else if (AnsiGraphics && !AvatarGraphics) {
        WriteBoth("\x1b[2J");
    } else {
        WriteBoth("\x0c");
    }
}

void StartFreshLine() {
    WriteLocal("\x1b[s");
    if (SavedColumn > 1) WriteBoth(kLineEnd);
}

}  // namespace doorlayer
