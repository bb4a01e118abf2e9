// The ANSI music player on a fake clock with a speaker that records the tune.
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "doorlayer/screen/music.h"
#include "platform/sound/speakers.h"
#include "tests/doorlayer/screen/interpreterfixture.h"
#include "tests/support/wavfile.h"

namespace interptest {
namespace {

// Plays music texts on the fixture's recorder, which is both clock and speaker, and compares the
// stretches of tone and silence with worked-out ones. Play clears the recorder but not the player,
// so octave, tempo, length and articulation last from one text to the next until ResetMusicPlayer
// is called. The last tests read a table of tunes from a file and check it against the calculation
// in MusicStretches, the recorded tune and a WAV file, in table order because a tune inherits the
// settings of those before it.
class MusicTest : public ScreenTest {
protected:
    // Returns a copy of the tune, so a later call, which clears the recorder, leaves it alone.
    std::vector<Sound> Play(const char* text) {
        recorder.Clear();
        doorlayer::PlayMusic(text);
        EXPECT_EQ(recorder.Tone(), 0u) << "the speaker is silent after " << text;
        return recorder.Tune();
    }
};

TEST_F(MusicTest, FrequencyTable) {
    for (int i = 1; i <= 84; ++i) {
        // Equal temperament, twelve entries to the octave, with entry 34 as the A of 440 Hz. Entry
        // 37 is three steps up: 440 * 2^(3/12) = 523.25, so 523.
        int tempered = static_cast<int>(std::lround(440.0 * std::pow(2.0, (i - 34) / 12.0)));
        // Four entries differ from the rounded value and are pinned as they are: 70 for 69, 93 for
        // 92, 987 for 988 and 1329 for 1319.
        int expected = i == 2 ? 70 : i == 7 ? 93 : i == 48 ? 987 : i == 53 ? 1329 : tempered;
        EXPECT_EQ(doorlayer::kNoteFrequency[i], expected) << "entry " << i;
    }
    EXPECT_EQ(doorlayer::kNoteFrequency[1], 65);
    EXPECT_EQ(doorlayer::kNoteFrequency[10], 110);
    EXPECT_EQ(doorlayer::kNoteFrequency[34], 440);
    EXPECT_EQ(doorlayer::kNoteFrequency[37], 523);
    EXPECT_EQ(doorlayer::kNoteFrequency[84], 7902);
}

struct TuneCase {
    const char* text;
    std::vector<Sound> tune;
};

// Each text on a fresh player: octave 3, tempo 120, length 4, normal articulation.
TEST_F(MusicTest, Timing) {
    // A quarter at tempo 120 is 500 ms: normal sounds 7/8 of it (438 + 62), MS 3/4 (375 + 125) and
    // ML the whole. A dot multiplies by 1.5, so two make 1125 ms. Pauses have their own measure,
    // 1920 ms divided by the length. A length or tempo out of range gives 4 or 120, octaves stop
    // at 6 and note numbers at 1 and 84. Notes that a sharp or flat pushes off the table become
    // 500 ms of silence.
    const std::vector<TuneCase> cases = {
        {"T120L4C", {{523, 438}, {0, 62}}},
        {"C", {{523, 438}, {0, 62}}},
        {"c", {{523, 438}, {0, 62}}},
        {"MSC", {{523, 375}, {0, 125}}},
        {"MNC", {{523, 438}, {0, 62}}},
        {"MLC", {{523, 500}}},
        {"MLCD", {{523, 500}, {587, 500}}},
        {"C.", {{523, 656}, {0, 94}}},
        {"C..", {{523, 984}, {0, 141}}},
        {"C,", {{523, 656}, {0, 94}}},
        {"P4", {{0, 480}}},
        {"P", {{0, 480}}},
        {"P0", {{0, 480}}},
        {"P4.", {{0, 720}}},
        {"P1", {{0, 1920}}},
        {"C8C", {{523, 219}, {0, 31}, {523, 438}, {0, 62}}},
        {"L8CC", {{523, 219}, {0, 31}, {523, 219}, {0, 31}}},
        {"L0C", {{523, 438}, {0, 62}}},
        {"L65C", {{523, 438}, {0, 62}}},
        {"C0", {{523, 438}, {0, 62}}},
        {"T10C", {{523, 438}, {0, 62}}},
        {"T240C", {{523, 219}, {0, 31}}},
        {"O9C", {{4186, 438}, {0, 62}}},
        {"O0C", {{65, 438}, {0, 62}}},
        {"N0", {{65, 438}, {0, 62}}},
        {"N34", {{440, 438}, {0, 62}}},
        {"N200", {{7902, 438}, {0, 62}}},
        {"O5N34", {{440, 438}, {0, 62}}},
        {"N34.", {{440, 656}, {0, 94}}},
        {"L8N34", {{440, 219}, {0, 31}}},
        {"C#", {{554, 438}, {0, 62}}},
        {"C+", {{554, 438}, {0, 62}}},
        {"C-", {{494, 438}, {0, 62}}},
        {"O0C-", {{0, 500}}},
        {"O6B#", {{0, 500}}},
        {"O6B", {{7902, 438}, {0, 62}}},
        {"<C", {{262, 438}, {0, 62}}},
        {">C", {{1047, 438}, {0, 62}}},
        {"O0<C", {{65, 438}, {0, 62}}},
        {"O6>C", {{4186, 438}, {0, 62}}},
        {"FT120C", {{698, 438}, {0, 62}, {523, 438}, {0, 62}}},
        {"MBC", {{523, 438}, {0, 62}}},
        {"MXC", {{523, 438}, {0, 62}}},
        {"C M", {{523, 438}, {0, 62}}},
        {"Z9 C", {{523, 438}, {0, 62}}},
        {"", {}},
        // A long note keeps its 7/8 share: 11250 ms at tempo 32, whole, dotted.
        {"T32L1C.", {{523, 9844}, {0, 1406}}},
    };
    for (const TuneCase& c : cases) {
        // Otherwise the T, L, O and M of one text would change the timing of the next.
        doorlayer::ResetMusicPlayer();
        EXPECT_EQ(Play(c.text), c.tune) << c.text;
    }
}

TEST_F(MusicTest, OutOfTableNotesNeverSound) {
    Play("O0C-O6B+");
    // The tune could not show this: a call of Sound(0) would be recorded as silence too.
    EXPECT_EQ(recorder.ToneCalls(), 0);
}

TEST_F(MusicTest, SettingsLastAcrossTexts) {
    Play("O5L8T240MS");
    // In order: octave, tempo, length, the sounding share of a note in eighths (6 for MS) and the
    // background flag.
    EXPECT_EQ(doorlayer::CurrentMusicSettings(), (doorlayer::MusicSettings{5, 240, 8, 6, false}));
    EXPECT_EQ(Play("C"), (std::vector<Sound>{{2093, 94}, {0, 31}}));
    // Values out of range do not keep the earlier setting: tempo goes from 240 to 120 and length
    // from 8 to 4, while octave 9 becomes 6.
    Play("O9T10L0MLMB");
    EXPECT_EQ(doorlayer::CurrentMusicSettings(), (doorlayer::MusicSettings{6, 120, 4, 8, true}));
    Play("MF");
    EXPECT_FALSE(doorlayer::CurrentMusicSettings().background);
}

// The table of tunes (tests/support/tunes.txt): each tune's text and the
// stretches the player plays for it, the tunes in order on one player.
struct TableTune {
    std::string text;
    std::vector<doorlayer::MusicStretch> stretches;
};

// Reads lines of a text, a tab and pairs such as "523:438 0:62"; blank lines and lines starting
// with # are skipped. The checks are EXPECTs because an ASSERT cannot be used in a function that
// returns a value, so a line without a tab is reported and then passed over.
std::vector<TableTune> ReadTuneTable() {
    std::ifstream in(TUNE_TABLE);
    EXPECT_TRUE(in) << TUNE_TABLE;
    std::vector<TableTune> tunes;
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#') continue;
        const size_t tab = line.find('\t');
        EXPECT_NE(tab, std::string::npos) << line;
        if (tab == std::string::npos) continue;
        TableTune tune{line.substr(0, tab), {}};
        std::istringstream stretches(line.substr(tab + 1));
        unsigned hz = 0, ms = 0;
        char colon = 0;
        while (stretches >> hz >> colon >> ms)
            tune.stretches.push_back({static_cast<uint16_t>(hz), static_cast<uint16_t>(ms)});
        tunes.push_back(tune);
    }
    // Keeps the tests from passing on an empty or cut-short table.
    EXPECT_GE(tunes.size(), 10u);
    return tunes;
}

// Stretches as the speaker sounds them: one tone runs on into the next of
// the same pitch, and silences join.
std::vector<Sound> Heard(const std::vector<doorlayer::MusicStretch>& stretches) {
    std::vector<Sound> heard;
    for (const doorlayer::MusicStretch& s : stretches) {
        // Joins by the same rule as the recorder's Delay: 523 Hz for 500 ms twice becomes one
        // stretch of 1000 ms.
        if (!heard.empty() && heard.back().hz == s.hz) {
            heard.back().ms += s.ms;
        } else {
            heard.push_back({s.hz, s.ms});
        }
    }
    return heard;
}

TEST_F(MusicTest, TheTableOfTunesWorkedOutAndPlayed) {
    const std::vector<TableTune> tunes = ReadTuneTable();
    // Carried from tune to tune by MusicStretches, beside the player's own settings. Both start
    // from the defaults and must agree after each tune.
    doorlayer::MusicSettings settings;
    doorlayer::ResetMusicPlayer();
    for (const TableTune& tune : tunes) {
        EXPECT_EQ(doorlayer::MusicStretches(tune.text.c_str(), settings), tune.stretches) << tune.text;
        EXPECT_EQ(Play(tune.text.c_str()), Heard(tune.stretches)) << tune.text;
        EXPECT_EQ(doorlayer::CurrentMusicSettings(), settings) << tune.text;
    }
}

// The same table played into a WAV file (DOOR_SPEAKER=wav:): its runs of
// tone and silence have the table's lengths, and a run of one pitch its
// frequency, as far as counting the square wave's edges can tell.
TEST_F(MusicTest, TheTableOfTunesInAWavFile) {
    struct Run {
        bool tone;
        unsigned ms;
        unsigned hz;  // 0: silence, or tones of more than one pitch
    };
    std::vector<Run> expected;
    for (const TableTune& tune : ReadTuneTable())
        for (const doorlayer::MusicStretch& s : tune.stretches) {
            // Joins across tunes as well, and joins tones of different pitch, because here only
            // tone and silence are told apart. Once a run has mixed pitches its hz is 0 and stays
            // 0, as no later tone can match it.
            if (!expected.empty() && expected.back().tone == (s.hz != 0)) {
                expected.back().ms += s.ms;
                if (expected.back().hz != s.hz) expected.back().hz = 0;
            } else {
                expected.push_back({s.hz != 0, s.ms, s.hz});
            }
        }
    // A writable array, because mkstemp puts the final name in place of the Xs. The descriptor
    // only reserves the name; the speaker opens the file by its path.
    char path[] = "/tmp/musictable-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    {
        // The block ends the WavSpeaker's life before the file is read back.
        std::string error;
        std::unique_ptr<platform::WavSpeaker> wav = platform::WavSpeaker::Create(path, recorder, &error);
        ASSERT_TRUE(wav) << error;
        doorlayer::devices.speaker = wav.get();
        doorlayer::ResetMusicPlayer();
        for (const TableTune& tune : ReadTuneTable()) doorlayer::PlayMusic(tune.text.c_str());
        // Put back while the WavSpeaker still exists, so that devices.speaker does not point to a
        // destroyed object.
        doorlayer::devices.speaker = &recorder;
    }
    const std::vector<testsupport::Stretch> runs = testsupport::Stretches(testsupport::ReadWav(path));
    // Removed before the checks, so a failing ASSERT does not leave the file behind.
    unlink(path);
    ASSERT_EQ(runs.size(), expected.size());
    for (size_t i = 0; i < runs.size(); ++i) {
        EXPECT_EQ(runs[i].tone, expected[i].tone) << "run " << i;
        EXPECT_NEAR(runs[i].ms, expected[i].ms, 0.1) << "run " << i;
        // An edge more or less in the run's length.
        if (expected[i].hz != 0) {
            // Allows 1 % plus one edge over the run's length: for 523 Hz held for 438 ms, 5.23 +
            // 2.28, about 7.5 Hz.
            EXPECT_NEAR(runs[i].hz, expected[i].hz, expected[i].hz * 0.01 + 1000.0 / expected[i].ms) << "run " << i;
        }
    }
}

}  // namespace
}  // namespace interptest
