// The ANSI music player: plays a music text (the bytes between ESC [ M and
// ^N) on devices.speaker, timed by devices.clock's millisecond delay. The
// player's settings (octave, tempo, default length, articulation) keep every
// change for the rest of the run, across music texts.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "common/shortstring.h"

namespace doorlayer {

// Tones in whole hertz by index 1 to 84 (12 x octave + note, C = 1 ... B = 12);
// entry 0 is unused and never sounds.
extern const std::array<uint16_t, 85> kNoteFrequency;

// Plays the text from its first character to its last, then silences the speaker.
void PlayMusic(const common::ShortString& text);

// The player's settings, for tests and traces.
struct MusicSettings {
    uint8_t octave = 3;        // 0 to 6
    uint8_t tempo = 120;       // quarter notes a minute, 32 to 255
    uint8_t length = 4;        // default note length, 1 to 64 (4 = quarter)
    uint8_t articulation = 7;  // eighths of a note's time that sound: 6, 7 or 8
    bool background = false;   // accepted; plays as foreground
    bool operator==(const MusicSettings&) const = default;
};
const MusicSettings& CurrentMusicSettings();

// One stretch of a tune: a tone of hz hertz (0: the speaker silent) for ms
// milliseconds. A tone stretch followed by another tone (legato) sounds on
// without a break.
struct MusicStretch {
    uint16_t hz = 0;
    uint16_t ms = 0;
    bool operator==(const MusicStretch&) const = default;
};

// The stretches a music text plays, in order, from settings, which take the
// text's changes: what PlayMusic sounds (it plays these, each a Sound or
// NoSound and a wait), and what a caller's screen model hands a page that
// plays the tune. Nothing sounds and nothing waits.
std::vector<MusicStretch> MusicStretches(const common::ShortString& text, MusicSettings& settings);

// Puts the settings back to their start values (the door's start-up; tests).
void ResetMusicPlayer();

}  // namespace doorlayer
