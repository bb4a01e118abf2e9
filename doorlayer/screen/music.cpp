#include "doorlayer/screen/music.h"

#include <algorithm>
#include <string_view>

#include "doorlayer/devices.h"
#include "doorlayer/line/port.h"
#include "doorlayer/call/signals.h"
#include "doorlayer/state.h"

namespace doorlayer {

// Equal-tempered 440 x 2^((i - 34) / 12), rounded, except entries 2, 7, 48
// and 53, which keep the values the tunes were written for.
const std::array<uint16_t, 85> kNoteFrequency = {
    0,
    65,   70,   73,   78,   82,   87,   93,   98,   104,  110,  117,  123,   // octave 0
    131,  139,  147,  156,  165,  175,  185,  196,  208,  220,  233,  247,   // octave 1
    262,  277,  294,  311,  330,  349,  370,  392,  415,  440,  466,  494,   // octave 2
    523,  554,  587,  622,  659,  698,  740,  784,  831,  880,  932,  987,   // octave 3
    1047, 1109, 1175, 1245, 1329, 1397, 1480, 1568, 1661, 1760, 1865, 1976,  // octave 4
    2093, 2217, 2349, 2489, 2637, 2794, 2960, 3136, 3322, 3520, 3729, 3951,  // octave 5
    4186, 4435, 4699, 4978, 5274, 5588, 5920, 6272, 6645, 7040, 7459, 7902,  // octave 6
};

namespace {

// While a remote tune waits, the line is looked at at least this often, so
// that a serial line's dropped DCD is seen too.
constexpr int kCarrierLookMs = 100;

// Note letters in semitone order; a letter's position from 1 is its note.
constexpr std::string_view kNoteLetters = "CcDdEFfGgAaB";
constexpr int kHighestNote = 84;
constexpr unsigned kBaseTime = 1000;
// Durations are 16-bit millisecond counts; longer ones stop at the top.
constexpr unsigned kLongestDuration = 65535;

uint8_t UpperCase(uint8_t c) { return (c >= 'a' && c <= 'z') ? static_cast<uint8_t>(c - 'a' + 'A') : c; }

// Walks a music text from its first character to its last.
class MusicReader {
public:
    explicit MusicReader(const common::ShortString& text) : text_(text) {}

    bool AtEnd() const { return pos_ >= text_.size(); }
    uint8_t Next() { return text_.Byte(pos_++); }
    // Consumes the next character when it is one of the given ones.
    bool Take(std::string_view any) {
        if (AtEnd() || any.find(static_cast<char>(text_.Byte(pos_))) == std::string_view::npos) return false;
        ++pos_;
        return true;
    }
    // Consecutive digits as a 16-bit number (wrapping); none give 0.
    uint16_t Number() {
        uint16_t value = 0;
        while (!AtEnd() && text_.Byte(pos_) >= '0' && text_.Byte(pos_) <= '9') {
            value = static_cast<uint16_t>(value * 10 + (Next() - '0'));
        }
        return value;
    }
    // The time base of one command: 1000, and half again for every dot.
    unsigned Dots() {
        unsigned base = kBaseTime;
        while (Take(".,")) base = std::min(base + base / 2, kLongestDuration);
        return base;
    }

private:
    const common::ShortString& text_;
    size_t pos_ = 0;
};

void Silence() {
    if (devices.speaker != nullptr) devices.speaker->NoSound();
}

// A tune is played to its end for a caller on the line; with the caller
// gone (a lost carrier, a hang-up signal) it would only hold the node and
// the drop file the BBS waits for.
bool CallerGone() {
    if (HangupSignalled()) return true;
    return !state.port.LocalMode && (LineStatus() & platform::Line::kCarrierDetect) == 0;
}

void Wait(unsigned ms) {
    if (ms == 0 || devices.clock == nullptr || state.screen.tuneStopped) return;
    platform::Clock& clock = *devices.clock;
    if (state.port.LocalMode) {
        clock.Delay(ms);
        if (HangupSignalled()) state.screen.tuneStopped = true;
        return;
    }
    // A remote call: sleep until the time is up, waking when the line or a
    // hang-up signal has news.
    const uint64_t until = clock.Milliseconds() + ms;
    for (;;) {
        if (CallerGone()) {
            state.screen.tuneStopped = true;
            return;
        }
        const uint64_t now = clock.Milliseconds();
        if (now >= until) return;
        const int fds[] = {LineDescriptor(), HangupDescriptor()};
        clock.WaitReadable(fds, static_cast<int>(std::min<uint64_t>(until - now, kCarrierLookMs)));
    }
}

// Reads a music text into the stretches it plays.
class Composer {
public:
    Composer(const common::ShortString& text, MusicSettings& settings) : reader_(text), music_(settings) {}

    std::vector<MusicStretch> Compose() {
        while (!reader_.AtEnd()) {
            uint8_t c = UpperCase(reader_.Next());
            switch (c) {
                case 'A': case 'B': case 'C': case 'D': case 'E': case 'F': case 'G':
                    Note(c);
                    break;
                case 'N': AbsoluteNote(); break;
                case 'P': Pause(); break;
                case 'L': {
                    uint16_t length = reader_.Number();
                    music_.length = (length < 1 || length > 64) ? 4 : static_cast<uint8_t>(length);
                    break;
                }
                case 'O': music_.octave = static_cast<uint8_t>(std::min<uint16_t>(reader_.Number(), 6)); break;
                case 'T': {
                    uint16_t tempo = reader_.Number();
                    music_.tempo = (tempo < 32 || tempo > 255) ? 120 : static_cast<uint8_t>(tempo);
                    break;
                }
                case '<':
                    if (music_.octave > 0) --music_.octave;
                    break;
                case '>':
                    if (music_.octave < 6) ++music_.octave;
                    break;
                case 'M': Mode(); break;
                default: break;  // blanks, digits, other letters
            }
        }
        return std::move(tune_);
    }

private:
    void Add(unsigned hz, unsigned ms) {
        tune_.push_back({static_cast<uint16_t>(hz), static_cast<uint16_t>(std::min(ms, kLongestDuration))});
    }

    // ((base / tempo) / length) x 240 ms, to the nearest millisecond, halves up.
    unsigned NoteTime(unsigned base, unsigned length) const {
        unsigned divisor = music_.tempo * length;
        return std::min((2 * 240 * base + divisor) / (2 * divisor), kLongestDuration);
    }

    // Note index (1 to 84; anything else is silent) for its articulated
    // share of the note time, then a rest for the remainder. A legato note
    // has no remainder and sounds on until the next tone or the end.
    void PlayNote(int index, unsigned length, unsigned base) {
        unsigned noteTime = NoteTime(base, length);
        // Its eighths, to the nearest millisecond, halves up. The product is
        // taken in full, not in 16 bits: a note longer than 65535 /
        // articulation ms (9.4 s normal, 8.2 s legato) keeps its share
        // instead of sounding for the wrapped remainder.
        unsigned sounding = (music_.articulation * noteTime + 4) / 8;
        unsigned silent = noteTime - sounding;
        Add(index >= 1 && index <= kHighestNote ? kNoteFrequency[index] : 0, sounding);
        if (silent != 0) Add(0, silent);
    }

    // A note letter, its accidental, its length and its dots.
    void Note(uint8_t letter) {
        int note = static_cast<int>(kNoteLetters.find(static_cast<char>(letter))) + 1;
        if (reader_.Take("#+")) {
            ++note;
        } else if (reader_.Take("-")) {
            --note;
        }
        unsigned length = reader_.Number();
        if (length == 0) length = music_.length;
        unsigned base = reader_.Dots();
        PlayNote(12 * music_.octave + note, length, base);
    }

    // N: an absolute note number, played in the default length.
    void AbsoluteNote() {
        int index = std::clamp<int>(reader_.Number(), 1, kHighestNote);
        unsigned base = reader_.Dots();
        PlayNote(index, music_.length, base);
    }

    // P: a rest of (240 / length) x (base / tempo) ms, in integers.
    void Pause() {
        unsigned length = reader_.Number();
        if (length < 1 || length > 64) length = music_.length;
        unsigned base = reader_.Dots();
        Add(0, (240 / length) * (base / music_.tempo));
    }

    // M: the next character sets articulation or background mode.
    void Mode() {
        if (reader_.AtEnd()) return;
        switch (UpperCase(reader_.Next())) {
            case 'S': music_.articulation = 6; break;
            case 'N': music_.articulation = 7; break;
            case 'L': music_.articulation = 8; break;
            case 'B': music_.background = true; break;
            case 'F': music_.background = false; break;
            default: break;
        }
    }

    MusicReader reader_;
    MusicSettings& music_;
    std::vector<MusicStretch> tune_;
};

}  // namespace

std::vector<MusicStretch> MusicStretches(const common::ShortString& text, MusicSettings& settings) {
    return Composer(text, settings).Compose();
}

void PlayMusic(const common::ShortString& text) {
    state.screen.tuneStopped = false;
    for (const MusicStretch& stretch : MusicStretches(text, state.screen.music)) {
        if (state.screen.tuneStopped) break;
        if (stretch.hz != 0) {
            if (devices.speaker != nullptr) devices.speaker->Sound(stretch.hz);
        } else {
            Silence();
        }
        Wait(stretch.ms);
    }
    Silence();
}

const MusicSettings& CurrentMusicSettings() { return state.screen.music; }

void ResetMusicPlayer() { state.screen.music = MusicSettings{}; }

}  // namespace doorlayer
