#include "doorlayer/screensave.h"

#include <memory>
#include <vector>

#include "doorlayer/devices.h"
#include "doorlayer/systemfiles.h"

namespace doorlayer {

uint16_t VideoSegment = kColourSegment;

namespace {

constexpr int kMonochromeTextMode = 7;

// One saved screen and the retrace setting its save and restore use. Here
// the retrace wait has no visible effect; the setting is carried as designed.
struct SavedScreen {
    std::unique_ptr<std::array<uint8_t, platform::TextScreen::kSaveBytes>> bytes;
    bool retraceWait = false;
};

std::vector<SavedScreen> saved;

}  // namespace

void DetectVideo() {
    int mode = devices.screen != nullptr ? devices.screen->Mode() : 3;
    VideoSegment = mode == kMonochromeTextMode ? kMonochromeSegment : kColourSegment;
}

void SaveScreen() {
    if (devices.screen == nullptr) return;
    SavedScreen copy;
    copy.retraceWait = Config.CgaSnowCheck();
    copy.bytes = std::make_unique<std::array<uint8_t, platform::TextScreen::kSaveBytes>>(devices.screen->SaveBytes());
    saved.push_back(std::move(copy));
}

void RestoreScreen() {
    if (saved.empty()) return;
    if (devices.screen != nullptr) devices.screen->RestoreBytes(*saved.back().bytes);
    saved.pop_back();
}

int SavedScreenCount() { return static_cast<int>(saved.size()); }

bool SavedWithRetraceWait() { return !saved.empty() && saved.back().retraceWait; }

}  // namespace doorlayer
