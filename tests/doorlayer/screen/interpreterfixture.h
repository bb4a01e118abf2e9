// A fresh headless screen, a fake clock and a speaker that records the tune,
// wired into the door layer's devices for each test.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "doorlayer/devices.h"
#include "doorlayer/screen/localscreen.h"
#include "doorlayer/screen/music.h"
#include "doorlayer/files/systemfiles.h"
#include "tests/support/fakeclock.h"
#include "platform/terminal/screen.h"
#include "platform/sound/speaker.h"
#include "doorlayer/state.h"

namespace interptest {

// One stretch of sound: a tone in hertz (0 for silence) held for ms.
struct Sound {
    unsigned hz;
    unsigned ms;
    bool operator==(const Sound&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const Sound& s) {
    return out << "{" << s.hz << " Hz, " << s.ms << " ms}";
}

// Speaker and clock together: every delay adds to the current tone's stretch.
class TuneRecorder : public platform::Speaker, public platform::FakeClock {
public:
    void Sound(unsigned hz) override {
        tone_ = hz;
        ++toneCalls_;
    }
    void NoSound() override { tone_ = 0; }
    void Delay(unsigned ms) override {
        FakeClock::Delay(ms);
        if (!tune_.empty() && tune_.back().hz == tone_) {
            tune_.back().ms += ms;
        } else {
            tune_.push_back({tone_, ms});
        }
    }
    const std::vector<interptest::Sound>& Tune() const { return tune_; }
    unsigned Tone() const { return tone_; }
    int ToneCalls() const { return toneCalls_; }
    void Clear() {
        tune_.clear();
        toneCalls_ = 0;
    }

private:
    unsigned tone_ = 0;
    int toneCalls_ = 0;
    std::vector<interptest::Sound> tune_;
};

class ScreenTest : public ::testing::Test {
protected:
    void SetUp() override {
        doorlayer::devices.screen = &screen;
        doorlayer::devices.renderer = nullptr;
        doorlayer::devices.clock = &recorder;
        doorlayer::devices.speaker = &recorder;
        doorlayer::state.files.Config = {};
        doorlayer::state.files.QuietBell = false;
        doorlayer::state.files.MonochromeLocal = false;
        doorlayer::ResetLocalInterpreter();
        doorlayer::ResetMusicPlayer();
    }
    void TearDown() override {
        doorlayer::devices = {};
        doorlayer::state.files.MonochromeLocal = false;
    }

    void Feed(std::string_view bytes) {
        for (char c : bytes) doorlayer::InterpretLocal(static_cast<uint8_t>(c));
    }
    // A screen row (from 1), trailing blanks removed.
    std::string RowText(int row) const {
        std::string text;
        for (int col = 0; col < screen.Columns(); ++col) text += static_cast<char>(screen.At(row - 1, col).ch);
        while (!text.empty() && text.back() == ' ') text.pop_back();
        return text;
    }
    // The attribute of a cell by screen row and column from 1.
    uint8_t AttrAt(int row, int col) const { return screen.At(row - 1, col - 1).attr; }

    platform::TextScreen screen;
    TuneRecorder recorder;
};

}  // namespace interptest
