// The local screen: the sysop's screen is one AnsiInterpreter (interpreter.h)
// over the local sink, and every byte shown to the sysop goes through
// InterpretLocal. The local sink draws on devices.screen, sounds BEL on the
// speaker and hands ANSI music to the player, both unless the bell is quiet,
// and holds colours while the sysop's monitor is monochrome. The
// interpreter itself is state.screen.interpreter, so its saved position is
// state.screen.interpreter.SavedColumn and SavedRow (ESC "[s").
#pragma once

#include <cstdint>
#include <string_view>

#include "common/shortstring.h"
#include "doorlayer/screen/interpreter.h"
#include "platform/terminal/screen.h"

namespace doorlayer {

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

// Called for every byte the local interpreter takes when set: the byte, the
// state it met, the action taken, the state after it, and the pattern
// nesting depth (0 for bytes from outside). For trace tools; costs nothing
// when not set. (A tool with a context of its own gives
// state.screen.interpreter an InterpreterTracer instead.)
using InterpreterTrace = void (*)(uint8_t c, InterpreterState from, const char* action, InterpreterState to,
                                  int depth);
void SetInterpreterTrace(InterpreterTrace trace);

// The sysop's screen's sink: devices.screen, the speaker and the music
// player unless state.files.QuietBell, and the colour lock of
// state.files.MonochromeLocal or the configuration's own byte.
class LocalSink final : public InterpreterSink {
public:
    platform::TextScreen* Screen() override;
    bool ColourLocked() override;
    void Bell() override;
    void Music(const common::ShortString& text) override;
};
extern LocalSink localSink;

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
