// The local screen's interpreter: every byte shown to the sysop goes through
// InterpretLocal, which understands ANSI escape sequences (ESC [ ... final)
// and AVATAR codes (^V commands, ^Y repetition) and turns them into colours,
// cursor moves and clears on devices.screen. It sounds BEL on the speaker and
// hands ANSI music to the player. It keeps its state between calls, so a
// sequence may arrive split over several writes.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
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

// Processes one byte.
void InterpretLocal(uint8_t c);
// Processes the bytes in order, exactly as InterpretLocal one by one.
void InterpretLocalText(std::string_view bytes);
// True while inside a sequence (the state is not Text).
bool InterpreterBusy();

// Puts the interpreter in its start state (Text, empty buffer, reverse off,
// saved position 0, 0) and takes the screen's current colour as the colour
// a text-mode switch returns to. The door runs it once at start-up, after
// devices.screen is set; tests run it before each case.
void ResetLocalInterpreter();

// The state, for traces and tests.
InterpreterState LocalInterpreterState();
const char* InterpreterStateName(InterpreterState state);

// Called for every byte when set: the byte, the state it met, the action
// taken, the state after it, and the pattern nesting depth (0 for bytes
// from outside). For trace tools; costs nothing when not set.
using InterpreterTrace = void (*)(uint8_t c, InterpreterState from, const char* action, InterpreterState to,
                                  int depth);
void SetInterpreterTrace(InterpreterTrace trace);

// A second interpreter with the same state table over a screen of its own,
// as a screen model only: BEL and ANSI music are taken and make no sound and
// no wait, the sysop's colour lock does not apply, and ESC [ s keeps its
// position to itself. A caller's screen is modelled this way.
class ModelInterpreter {
public:
    explicit ModelInterpreter(platform::TextScreen& screen);
    ~ModelInterpreter();
    ModelInterpreter(const ModelInterpreter&) = delete;
    ModelInterpreter& operator=(const ModelInterpreter&) = delete;

    // The bytes in order, as InterpretLocalText takes them.
    void Feed(std::string_view bytes);
    // The start state; the screen's colour now is the one a text-mode switch returns to.
    void Reset();
    bool Busy() const;
    platform::TextScreen& Screen() { return screen_; }

private:
    struct Data;
    platform::TextScreen& screen_;
    std::unique_ptr<Data> data_;
};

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
    InterpreterTrace trace = nullptr;
    // A screen model's own screen; null for the local screen's interpreter,
    // which draws on devices.screen.
    platform::TextScreen* screen = nullptr;
};

// The door's own drawing on the local screen (the status bar) as a stream of
// its own: while a LocalDrawing lives, the local interpreter starts from
// Text with a full repetition credit, and when it ends, the sequence the
// interpreter was inside of goes on where it stood, with its own credit.
// The cursor, the colour, reverse video and the position ESC [ s stores
// stay shared, as on one screen. So the bar's bytes never become data of a
// half-sent sequence (the caller's screen never gets them), and add nothing
// to the credit of the door's text.
class LocalDrawing {
public:
    LocalDrawing();
    ~LocalDrawing();
    LocalDrawing(const LocalDrawing&) = delete;
    LocalDrawing& operator=(const LocalDrawing&) = delete;

private:
    Interpreter aside_;
};

}  // namespace doorlayer
