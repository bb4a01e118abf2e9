/*
 * Drives a speaker by a fake clock, reads the WAV file it leaves and checks that the tones and
 * silences last as long as the clock was moved. The sound calls carry no durations, so the delay
 * between two calls is what gives a stretch its length. The file is read only after the speaker
 * has gone out of scope or its process has ended. The last test picks the speaker through
 * DOOR_SPEAKER instead and checks the kind and the error text.
 */
#include "platform/sound/speakers.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "platform/exit.h"
#include "tests/support/fakeclock.h"
#include "tests/support/wavfile.h"

namespace platform {
namespace {

using testsupport::ReadWav;
using testsupport::Stretch;
using testsupport::Stretches;
using testsupport::Wav;

// The process id in the directory name keeps test processes running at the same time out of each
// other's files.
class WavSpeakerTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() / ("wavspeaker-" + std::to_string(getpid()));
        std::filesystem::create_directories(dir_);
        path_ = (dir_ / "TONES.WAV").string();
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::filesystem::path dir_;
    std::string path_;
};

TEST_F(WavSpeakerTest, TonesAndSilencesTakeTheirClockTime) {
    FakeClock clock;
    {
        // The clock is declared outside this block because the speaker is created with it and must
        // not outlive it.
        std::string error;
        auto speaker = WavSpeaker::Create(path_, clock, &error);
        ASSERT_TRUE(speaker) << error;
        clock.Delay(5000);  // before the first tone: not recorded
        speaker->Sound(523);
        clock.Delay(438);
        speaker->NoSound();
        clock.Delay(62);
        speaker->Sound(1000);
        clock.Delay(40);
        speaker->Sound(600);  // a new tone without a silence between
        clock.Delay(40);
        speaker->NoSound();
        clock.Delay(480);
        speaker->NoSound();  // a rest is heard as silence
    }
    Wav w = ReadWav(path_);
    EXPECT_EQ(w.format, 1);
    EXPECT_EQ(w.channels, 1);
    EXPECT_EQ(w.bits, 8);
    EXPECT_EQ(w.rate, WavSpeaker::kSampleRate);
    EXPECT_EQ(w.dataSize, w.samples.size());
    // The RIFF size leaves out its own first 8 bytes: a 44-byte header less 8 is 36, plus one byte
    // a sample.
    EXPECT_EQ(w.riffSize, w.samples.size() + 36);
    // 1060 ms in all; the 5000 ms before the first tone would show here at once.
    EXPECT_NEAR(w.samples.size() * 1000.0 / w.rate, 438 + 62 + 80 + 480, 0.2);

    std::vector<Stretch> runs = Stretches(w);
    ASSERT_EQ(runs.size(), 4u);  // the two tones in a row are one run of changes
    EXPECT_TRUE(runs[0].tone);
    EXPECT_NEAR(runs[0].ms, 438, 0.2);
    EXPECT_NEAR(runs[0].hz, 523, 523 * 0.01);
    EXPECT_FALSE(runs[1].tone);
    EXPECT_NEAR(runs[1].ms, 62, 0.2);
    EXPECT_TRUE(runs[2].tone);
    EXPECT_NEAR(runs[2].ms, 80, 0.2);
    // 40 cycles and 24 cycles make 64 in 80 ms, which is 800 Hz.
    EXPECT_NEAR(runs[2].hz, 800, 800 * 0.03);  // 40 ms of 1000 Hz and 40 ms of 600 Hz
    EXPECT_FALSE(runs[3].tone);
    EXPECT_NEAR(runs[3].ms, 480, 0.2);
}

TEST_F(WavSpeakerTest, LongSilenceIsCut) {
    FakeClock clock;
    {
        auto speaker = WavSpeaker::Create(path_, clock, nullptr);
        ASSERT_TRUE(speaker);
        speaker->Sound(440);
        clock.Delay(100);
        speaker->NoSound();
        clock.Delay(3600 * 1000);
        speaker->Sound(440);
        clock.Delay(100);
        speaker->NoSound();
    }
    std::vector<Stretch> runs = Stretches(ReadWav(path_));
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_NEAR(runs[1].ms, WavSpeaker::kMaxSilenceMs, 0.2);
}

TEST_F(WavSpeakerTest, ToneStillOnIsWrittenAtExit) {
    // The block runs in a child process, which must write to the path SetUp chose in the parent,
    // as the parent reads the file afterwards.
    EXPECT_EXIT(
        {
            static FakeClock clock;
            static auto speaker = WavSpeaker::Create(path_, clock, nullptr);
            speaker->Sound(1000);
            clock.Delay(250);
            ExitProgram(3);
        },
        ::testing::ExitedWithCode(3), "");
    Wav w = ReadWav(path_);
    EXPECT_EQ(w.dataSize, w.samples.size());
    std::vector<Stretch> runs = Stretches(w);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_NEAR(runs[0].ms, 250, 0.2);
    EXPECT_NEAR(runs[0].hz, 1000, 10);
}

TEST_F(WavSpeakerTest, SettingsFallBackToOff) {
    FakeClock clock;
    struct Case {
        const char* value;
        bool off;
        // Text the error must contain; empty when no error may be reported.
        const char* problem;
    };
    // Both strings need names: the cases keep only their c_str() pointers, which would dangle with
    // temporaries.
    std::string wav = "wav:" + path_;
    std::string badWav = "wav:" + (dir_ / "missing" / "X.WAV").string();
    const std::vector<Case> cases = {
        {"", true, ""}, {"off", true, ""}, {wav.c_str(), false, ""},
        {badWav.c_str(), true, "cannot create"}, {"wav:", true, "not off"}, {"loud", true, "not off"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        setenv("DOOR_SPEAKER", c.value, 1);
        std::string error;
        auto speaker = MakeSpeaker(clock, &error);
        EXPECT_EQ(dynamic_cast<OffSpeaker*>(speaker.get()) != nullptr, c.off);
        if (*c.problem) {
            EXPECT_NE(error.find(c.problem), std::string::npos) << error;
            EXPECT_NE(error.find("the speaker is off"), std::string::npos);
        } else {
            EXPECT_EQ(error, "");
        }
    }
    // Later tests in this process would otherwise inherit the last case's value.
    unsetenv("DOOR_SPEAKER");
}

}  // namespace
}  // namespace platform
