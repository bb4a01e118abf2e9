// The ANSI/AVATAR interpreter: a byte-driven state machine that understands
// ANSI escape sequences (ESC [ ... final) and AVATAR codes (^V commands, ^Y
// repetition) and turns them into colours, cursor moves and clears on a PC
// text screen. An AnsiInterpreter owns its parse state and reaches the
// outside only through the InterpreterSink it is given (the screen, the
// colour lock, the bell, the music), so any number of them may run side by
// side, each in its own thread. It keeps its state between calls, so a
// sequence may arrive split over several writes.
//
// The sysop's screen is one instance (localscreen.h); a caller's screen and
// doorhost's caller page are screen models (ModelInterpreter, below).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string_view>

#include "common/shortstring.h"
#include "platform/terminal/screen.h"

namespace doorlayer {

// Where in a sequence the interpreter is.
enum class InterpreterState : uint8_t {
    Text,             // plain text
    Escape,           // after ESC
    CsiStart,         // after ESC [
    Params,           // after a separator, a marker or the end of a string
    Number,           // inside a numeric parameter
    String,           // inside a quoted string parameter
    Music,            // after ESC [ M, collecting the music text
    AvatarCommand,    // after ^V
    RepeatByte,       // after ^Y: the character, then the count
    AvatarAttribute,  // after ^V ^A: the attribute
    AvatarGoto,       // after ^V ^H: row, then column
    PatternLength,    // after ^V ^Y: the pattern length
    PatternCollect,   // the pattern's bytes, then the count
    AvatarArea,       // after ^V ^M: attribute, fill, lines, columns
};
inline constexpr int kInterpreterStates = 14;

const char* InterpreterStateName(InterpreterState state);

// Bounds on repetition. A ^V ^Y pattern's repetition is fed back into the
// interpreter and may itself hold pattern commands; such nesting is followed
// to kMaxPatternDepth levels. Repetition (re-fed pattern bytes and ^Y
// repeats) is paid from a credit: every byte from outside adds
// kRepeatCreditPerByte to it, and it holds at most kMaxRepeatedBytes. A
// repetition that would pass what is left is dropped (shows nothing). So n
// bytes from outside set off at most kMaxRepeatedBytes + n x
// kRepeatCreditPerByte repeated bytes, whatever the nesting, and no input can
// make the interpreter recurse or loop without end.
//
// No real text reaches either bound. The densest flat repetition is ^Y runs
// back to back, 255 glyphs for 3 bytes (85 a byte), well below the credit of
// 255 a byte. A single pattern of ^Y repeats, some 21675 glyphs for 7 bytes,
// takes about a third of the full credit; only nesting beyond that, or such
// patterns back to back, run it dry.
inline constexpr int kMaxPatternDepth = 4;
inline constexpr int kMaxRepeatedBytes = 65536;
inline constexpr int kRepeatCreditPerByte = 255;

// The ANSI parameters an interpreter keeps, and the colour of a screen
// nobody has set one on.
inline constexpr int kMaxParams = 10;
inline constexpr uint8_t kNormalColour = 0x07;

// What an interpreter draws on and sounds through.
class InterpreterSink {
public:
    // The screen the bytes draw on, asked at each call that feeds bytes;
    // null: there is none, and the bytes are dropped unseen.
    virtual platform::TextScreen* Screen() = 0;
    // True while colour changes are taken and ignored (the sysop's
    // monochrome setting); asked, as the screen is, once a call that feeds
    // bytes.
    virtual bool ColourLocked() = 0;
    // A BEL byte.
    virtual void Bell() = 0;
    // The music text of an ESC [ M sequence, from after the M to before the
    // ^N or ^C that ended it. It runs inside the byte that ends it.
    virtual void Music(const common::ShortString& text) = 0;

protected:
    ~InterpreterSink() = default;
};

// Told of every byte an interpreter takes while it is set: the byte, the
// state it met, the action taken, the state after it, and the pattern
// nesting depth (0 for bytes from outside). For trace tools.
class InterpreterTracer {
public:
    virtual void Byte(uint8_t c, InterpreterState from, const char* action, InterpreterState to, int depth) = 0;

protected:
    ~InterpreterTracer() = default;
};

// Everything an interpreter keeps from one byte to the next.
struct Interpreter {
    InterpreterState state = InterpreterState::Text;
    std::array<uint16_t, kMaxParams + 1> params{};  // P1 to P10 at 1 to 10
    uint16_t count = 0;                             // N
    common::ShortString buffer;
    uint8_t quote = 0;
    bool reverse = false;
    // The position stored by ESC "[s" (also set by the ANSI report code R).
    uint16_t SavedColumn = 0, SavedRow = 0;
    uint8_t startColour = kNormalColour;  // the colour a text-mode switch returns to
    int depth = 0;                        // pattern re-feed nesting
    common::ShortString pattern;          // a repeated pattern waiting to be fed back
    bool patternWaiting = false;
    // The repetition credit: what was left of it when bytesIn was
    // creditBytes, before the bytes since then added theirs.
    int repeatCredit = kMaxRepeatedBytes;
    uint64_t creditBytes = 0;
    uint64_t bytesIn = 0;   // bytes from outside, since the reset
    uint64_t repeated = 0;  // repeated bytes paid for, since the reset
};

// One interpreter: its parse state (the Interpreter it is) and the sink it
// was given. Feeding bytes one by one or in runs gives the same screen.
class AnsiInterpreter : public Interpreter {
public:
    constexpr explicit AnsiInterpreter(InterpreterSink& sink) : sink_(&sink) {}

    // The bytes in order.
    void Feed(std::string_view bytes);
    // One byte, exactly as Feed of it alone.
    void Feed(uint8_t c);
    // The start state (Text, empty buffer, reverse off, saved position 0, 0,
    // a full credit); the sink's screen's colour now is the one a text-mode
    // switch returns to. The tracer stays.
    void Reset();
    // True while inside a sequence (the state is not Text).
    bool Busy() const { return state != InterpreterState::Text; }

    // Null: no trace (the default; costs nothing).
    void SetTracer(InterpreterTracer* tracer) { tracer_ = tracer; }
    InterpreterTracer* Tracer() const { return tracer_; }

private:
    InterpreterSink* sink_;
    InterpreterTracer* tracer_ = nullptr;
};

// A sink that draws on its screen and is silent: BEL and ANSI music are
// taken and make no sound and no wait, and colours are never locked.
class SilentSink : public InterpreterSink {
public:
    explicit SilentSink(platform::TextScreen& screen) : screen_(screen) {}
    platform::TextScreen* Screen() override { return &screen_; }
    bool ColourLocked() override { return false; }
    void Bell() override {}
    void Music(const common::ShortString&) override {}

private:
    platform::TextScreen& screen_;
};

// An interpreter over a screen of its own, as a screen model only: silent
// (no BEL, no waits, colours never locked), and ESC [ s keeps its position
// to itself. A caller's screen is modelled this way. Its music texts are
// dropped, or handed to the listener it is given (doorhost's caller page
// plays them).
class ModelInterpreter {
public:
    using MusicListener = std::function<void(const common::ShortString&)>;

    explicit ModelInterpreter(platform::TextScreen& screen) : sink_(screen), interpreter_(sink_) { Reset(); }
    ModelInterpreter(const ModelInterpreter&) = delete;
    ModelInterpreter& operator=(const ModelInterpreter&) = delete;

    void Feed(std::string_view bytes) { interpreter_.Feed(bytes); }
    // The start state; the screen's colour now is the one a text-mode switch returns to.
    void Reset() { interpreter_.Reset(); }
    bool Busy() const { return interpreter_.Busy(); }
    platform::TextScreen& Screen() { return *sink_.Screen(); }
    // Each music text from now on, inside the byte that ends it; empty: dropped.
    void SetMusicListener(MusicListener listener) { sink_.music = std::move(listener); }

private:
    class Sink final : public SilentSink {
    public:
        using SilentSink::SilentSink;
        void Music(const common::ShortString& text) override {
            if (music) music(text);
        }
        MusicListener music;
    };

    Sink sink_;
    AnsiInterpreter interpreter_;
};

}  // namespace doorlayer
