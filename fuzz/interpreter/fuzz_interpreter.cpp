// Random bytes through the local screen's interpreter on a fresh screen.
// After every byte the window must lie on the screen and the cursor inside
// the window; feeding the input whole must give the same screen as feeding
// it a byte at a time; and every input must finish (the interpreter bounds
// its own repetition, and the input is cut at kMaxInput bytes).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string_view>

#include "doorlayer/devices.h"
#include "doorlayer/screen/localscreen.h"
#include "doorlayer/screen/music.h"
#include "doorlayer/files/systemfiles.h"
#include "fuzz/screencheck.h"
#include "platform/clock/clock.h"
#include "platform/terminal/screen.h"
#include "platform/sound/speaker.h"
#include "doorlayer/state.h"

namespace {

// The heaviest 512 bytes (^Y FF 255 back to back: 255 window clears for
// every 3 bytes, the most the repetition credit lets a byte cost) take about
// 0.7 s here with the sanitizers, fed twice: well inside the fuzzer's time-out,
// so a report of a hang is a real one.
constexpr size_t kMaxInput = 512;

// Time passes at once; nothing is kept, so no input can grow memory here.
class InstantClock : public platform::Clock {
public:
    platform::DosDateTime Now() override { return {}; }
    void Delay(unsigned ms) override { elapsed_ += ms; }
    bool WaitReadable(std::span<const int>, int) override { return false; }
    uint64_t Milliseconds() override { return elapsed_; }

private:
    uint64_t elapsed_ = 0;
};

class SilentSpeaker : public platform::Speaker {
public:
    void Sound(unsigned hz) override { last_ = hz; }
    void NoSound() override { last_ = 0; }

private:
    unsigned last_ = 0;
};

using fuzzcheck::Broken;
using fuzzcheck::CheckScreen;

InstantClock instantClock;
SilentSpeaker silentSpeaker;

// The first byte picks the settings and the window; the rest is the text.
void Start(platform::TextScreen& screen, uint8_t setup) {
    screen = platform::TextScreen();
    const int top = 1 + (setup >> 4) % 8;
    const int bottom = 25 - (setup >> 2) % 4;
    screen.SetWindow(1, top, 80, bottom);
    doorlayer::devices.screen = &screen;
    doorlayer::devices.clock = &instantClock;
    doorlayer::devices.speaker = &silentSpeaker;
    doorlayer::state.files.Config.SetMonochromeLocal((setup & 1) != 0);
    doorlayer::state.files.QuietBell = (setup & 2) != 0;
    doorlayer::ResetLocalInterpreter();
    doorlayer::ResetMusicPlayer();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint8_t setup = data[0];
    std::string_view text(reinterpret_cast<const char*>(data + 1), std::min(size - 1, kMaxInput));

    static platform::TextScreen byByte;
    Start(byByte, setup);
    for (char c : text) {
        doorlayer::InterpretLocal(static_cast<uint8_t>(c));
        CheckScreen(byByte);
    }

    static platform::TextScreen whole;
    Start(whole, setup);
    doorlayer::InterpretLocalText(text);
    CheckScreen(whole);
    if (!(whole == byByte)) Broken("whole and byte-by-byte feeding differ", whole);

    doorlayer::devices = {};
    return 0;
}
