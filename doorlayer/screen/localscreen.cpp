/*
 * Feeds the bytes meant for the sysop into the one interpreter in state.screen and gives that
 * interpreter its device side: the screen, the bell, the music and the colour lock. The free
 * functions forward to that interpreter, so they share its state between calls. LocalDrawing lends
 * the same interpreter to a second byte stream, setting its parsing state aside and putting it
 * back when the scope ends.
 */
#include "doorlayer/screen/localscreen.h"

#include "doorlayer/devices.h"
#include "doorlayer/screen/music.h"
#include "doorlayer/state.h"

namespace doorlayer {

constinit LocalSink localSink;

namespace {

AnsiInterpreter& Local() { return state.screen.interpreter; }

void Tone(unsigned hz, unsigned ms) {
    if (devices.speaker != nullptr) devices.speaker->Sound(hz);
    if (devices.clock != nullptr) devices.clock->Delay(ms);
}

// SetInterpreterTrace's function as the local interpreter's tracer.
class FunctionTracer final : public InterpreterTracer {
public:
    void Byte(uint8_t c, InterpreterState from, const char* action, InterpreterState to, int depth) override {
        trace(c, from, action, to, depth);
    }
    InterpreterTrace trace = nullptr;
};
constinit FunctionTracer functionTracer;

}  // namespace

platform::TextScreen* LocalSink::Screen() { return devices.screen; }

// The colour lock: switched on at start-up from the configuration (and
// taken from the configuration byte itself, for callers that set only that).
bool LocalSink::ColourLocked() { return state.files.MonochromeLocal || state.files.Config.MonochromeLocal(); }

void LocalSink::Bell() {
    if (state.files.QuietBell) return;
    Tone(600, 40);
    Tone(800, 40);
    Tone(1000, 40);
    if (devices.speaker != nullptr) devices.speaker->NoSound();
}

void LocalSink::Music(const common::ShortString& text) {
    if (!state.files.QuietBell) PlayMusic(text);
}

void InterpretLocal(uint8_t c) { Local().Feed(c); }

void InterpretLocalText(std::string_view bytes) { Local().Feed(bytes); }

bool InterpreterBusy() { return Local().Busy(); }

void ResetLocalInterpreter() { Local().Reset(); }

InterpreterState LocalInterpreterState() { return Local().state; }

void SetInterpreterTrace(InterpreterTrace trace) {
    functionTracer.trace = trace;
    // A null trace removes the tracer object as well, because Byte calls the pointer without
    // testing it.
    Local().SetTracer(trace != nullptr ? &functionTracer : nullptr);
}

LocalDrawing::LocalDrawing() : aside_(Local()) {
    Interpreter& in = Local();
    in.state = InterpreterState::Text;
    in.params.fill(0);
    in.count = 0;
    in.buffer.Resize(0);
    in.quote = 0;
    in.depth = 0;
    in.pattern.Resize(0);
    in.patternWaiting = false;
    in.repeatCredit = kMaxRepeatedBytes;
    in.creditBytes = in.bytesIn;
}

// Four fields are taken over from the live interpreter before the old copy goes back, so a
// position stored or reverse switched while drawing outlives the scope. Without these lines the
// assignment would undo them.
LocalDrawing::~LocalDrawing() {
    Interpreter& in = Local();
    aside_.SavedColumn = in.SavedColumn;
    aside_.SavedRow = in.SavedRow;
    aside_.reverse = in.reverse;
    aside_.startColour = in.startColour;
    in = aside_;
}

}  // namespace doorlayer
