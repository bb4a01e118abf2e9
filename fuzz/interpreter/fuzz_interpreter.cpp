// Random bytes through one interpreter on a fresh screen, over a sink of
// the fuzzer's own (no door layer, no globals behind it). After every byte
// the window must lie on the screen and the cursor inside the window, and
// with the colours locked the colour must not change; feeding the input
// whole must give the same screen, bells and music as feeding it a byte at
// a time; and every input must finish (the interpreter bounds its own
// repetition, and the input is cut at kMaxInput bytes).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "doorlayer/screen/interpreter.h"
#include "fuzz/screencheck.h"
#include "platform/terminal/screen.h"

namespace {

// The heaviest 512 bytes (^Y FF 255 back to back: 255 window clears for
// every 3 bytes, the most the repetition credit lets a byte cost) take about
// 0.7 s here with the sanitizers, fed twice: well inside the fuzzer's
// time-out, so a report of a hang is a real one.
constexpr size_t kMaxInput = 512;

using fuzzcheck::Broken;
using fuzzcheck::CheckScreen;

// Draws on its screen, locks the colours when told, and counts the bells
// and the music texts (their bytes too), which both ways of feeding must
// agree on.
class CountingSink final : public doorlayer::InterpreterSink {
public:
    CountingSink(platform::TextScreen& screen, bool locked) : screen_(screen), locked_(locked) {}
    platform::TextScreen* Screen() override { return &screen_; }
    bool ColourLocked() override { return locked_; }
    void Bell() override { ++bells; }
    void Music(const common::ShortString& text) override {
        ++tunes;
        musicBytes += text.size();
    }
    uint64_t bells = 0, tunes = 0, musicBytes = 0;

private:
    platform::TextScreen& screen_;
    bool locked_;
};

// The first byte picks the colour lock (bit 0) and the window; the rest is the text.
void Start(platform::TextScreen& screen, uint8_t setup) {
    screen = platform::TextScreen();
    const int top = 1 + (setup >> 4) % 8;
    const int bottom = 25 - (setup >> 2) % 4;
    screen.SetWindow(1, top, 80, bottom);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint8_t setup = data[0];
    const bool locked = (setup & 1) != 0;
    std::string_view text(reinterpret_cast<const char*>(data + 1), std::min(size - 1, kMaxInput));

    static platform::TextScreen byByte;
    Start(byByte, setup);
    CountingSink byByteSink(byByte, locked);
    doorlayer::AnsiInterpreter oneAtATime(byByteSink);
    oneAtATime.Reset();
    const uint8_t colour = byByte.TextAttr();
    for (char c : text) {
        oneAtATime.Feed(static_cast<uint8_t>(c));
        CheckScreen(byByte);
        if (locked && byByte.TextAttr() != colour) Broken("a locked colour changed", byByte);
    }

    static platform::TextScreen whole;
    Start(whole, setup);
    CountingSink wholeSink(whole, locked);
    doorlayer::AnsiInterpreter atOnce(wholeSink);
    atOnce.Reset();
    atOnce.Feed(text);
    CheckScreen(whole);
    if (!(whole == byByte)) Broken("whole and byte-by-byte feeding differ", whole);
    if (wholeSink.bells != byByteSink.bells || wholeSink.tunes != byByteSink.tunes ||
        wholeSink.musicBytes != byByteSink.musicBytes)
        Broken("whole and byte-by-byte feeding rang or played differently", whole);
    return 0;
}
