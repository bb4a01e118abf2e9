#include "doorlayer/line/output.h"

#include <cstdint>

#include "doorlayer/call/callclock.h"
#include "doorlayer/devices.h"
#include "doorlayer/files/exitinfo.h"
#include "doorlayer/call/hotkeys.h"
#include "doorlayer/screen/localscreen.h"
#include "doorlayer/line/input.h"
#include "doorlayer/line/port.h"
#include "platform/terminal/renderer.h"
#include "doorlayer/state.h"

namespace doorlayer {

namespace {

// While output flows, the local view follows the buffer this often.
constexpr uint64_t kPresentIntervalMs = 40;

struct EndingCall {
    EndingCall() { state.call.endingCall = true; }
    ~EndingCall() { state.call.endingCall = false; }
};

// Keeps the local view in step at a steady rate, not per byte.
void FollowScreen() {
    if (!devices.renderer || !devices.clock) return;
    uint64_t now = devices.clock->Milliseconds();
    if (now - state.screen.lastPresentMs >= kPresentIntervalMs) PresentScreen();
}

void EndCall() {
    if (state.call.endingCall) return;
    EndingCall guard;
    TerminateCall();
}

}  // namespace

void PresentScreen() {
    if (!devices.renderer || !devices.screen) return;
    if (devices.clock) state.screen.lastPresentMs = devices.clock->Milliseconds();
    // An unchanged screen is shown again only on a terminal that changed size.
    if (devices.screen->Generation() == state.screen.lastPresentGeneration && platform::ResizeCount() == state.screen.lastPresentResizes)
        return;
    state.screen.lastPresentGeneration = devices.screen->Generation();
    state.screen.lastPresentResizes = platform::ResizeCount();
    devices.renderer->Present(*devices.screen);
    if (devices.watch) devices.watch->Publish(*devices.screen);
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
    if (state.port.LocalMode) {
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
    // The test is the send's own answer (the driver's send service answers
    // the status, as its status service does), unless the local screen asked
    // the line meanwhile (a tune's waits do): then the line is asked again.
    const std::string_view bytes = text.view();
    for (size_t i = 0; i < bytes.size();) {
        uint16_t status = 0;
        size_t sent = SendChars(reinterpret_cast<const uint8_t*>(bytes.data()) + i, bytes.size() - i, status);
        const uint32_t asked = state.port.statusQuestions;
        InterpretLocalText(bytes.substr(i, sent));
        FollowScreen();
        i += sent;
        const bool carrier = state.port.statusQuestions == asked
                                 ? (status & platform::Line::kCarrierDetect) != 0 && !HangupSignalled()
                                 : Carrier();
        if (!carrier) EndCall();
        // The send came back early: a key arrived while it waited for room.
        // The sysop's keys act now, not after the wait.
        if (devices.line->SendCut()) ServeKeysDuringOutput();
    }
}

void WriteBothLine(const common::ShortString& text) {
    WriteBoth(text + kLineEnd);
    PushLine();
    PollClock();
}

void ClearScreen() {
    if ((state.files.ExitInfo.Attribute2() & 2) == 0) {
        WriteBoth(kLineEnd);
    } else if (state.screen.AnsiGraphics && !state.screen.AvatarGraphics) {
        WriteBoth("\x1b[2J");
    } else {
        WriteBoth("\x0c");
    }
}

void StartFreshLine() {
    WriteLocal("\x1b[s");
    if (state.screen.interpreter.SavedColumn > 1) WriteBoth(kLineEnd);
}

}  // namespace doorlayer
