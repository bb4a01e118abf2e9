/*
 * Works out the video segment from the screen's mode and keeps whole-screen copies as a stack in
 * state.screen.savedScreens, where saving pushes at the back and restoring takes from the back.
 */
#include "doorlayer/screen/screensave.h"

#include <memory>
#include <vector>

#include "doorlayer/devices.h"
#include "doorlayer/files/systemfiles.h"
#include "doorlayer/state.h"

namespace doorlayer {

namespace {

constexpr int kMonochromeTextMode = 7;

}  // namespace

void DetectVideo() {
    // With no screen device, mode 3 is assumed, which selects the colour segment.
    int mode = devices.screen != nullptr ? devices.screen->Mode() : 3;
    state.screen.VideoSegment = mode == kMonochromeTextMode ? kMonochromeSegment : kColourSegment;
}

void SaveScreen() {
    if (devices.screen == nullptr) return;
    ScreenState::SavedScreen copy;
    copy.retraceWait = state.files.Config.CgaSnowCheck();
    copy.bytes = std::make_unique<std::array<uint8_t, platform::TextScreen::kSaveBytes>>(devices.screen->SaveBytes());
    state.screen.savedScreens.push_back(std::move(copy));
}

void RestoreScreen() {
    if (state.screen.savedScreens.empty()) return;
    // The copy is dropped even when no screen device is there to take it, so the count still falls
    // by one.
    if (devices.screen != nullptr) devices.screen->RestoreBytes(*state.screen.savedScreens.back().bytes);
    state.screen.savedScreens.pop_back();
}

int SavedScreenCount() { return static_cast<int>(state.screen.savedScreens.size()); }

bool SavedWithRetraceWait() { return !state.screen.savedScreens.empty() && state.screen.savedScreens.back().retraceWait; }

}  // namespace doorlayer
