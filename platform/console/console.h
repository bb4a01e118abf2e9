// The door's local console: the terminal its screen is drawn on and its
// keys are read from. The sysop's shell gets it for its run; a stop signal
// from outside gives it back before the stop and SIGCONT takes it again.
#pragma once

#include <string>

namespace platform {

class TerminalRenderer;
class TerminalKeys;

class Console {
public:
    virtual ~Console() = default;
    // Hands the terminal over in its own mode (the screen and the key reader
    // let go of it), writes the notice line on it, runs program with no
    // arguments and waits for it to end; then takes the terminal back, to be
    // drawn afresh at the next Present. False when the program did not start.
    virtual bool RunProgram(const std::string& program, const std::string& notice) = 0;
};

// The console of a door that draws on a terminal. The renderer must be
// there; keys may be null (standard input is not a terminal).
class TerminalConsole : public Console {
public:
    TerminalConsole(TerminalRenderer& renderer, TerminalKeys* keys);
    ~TerminalConsole() override;
    TerminalConsole(const TerminalConsole&) = delete;
    TerminalConsole& operator=(const TerminalConsole&) = delete;

    bool RunProgram(const std::string& program, const std::string& notice) override;

private:
    TerminalRenderer& renderer_;
    TerminalKeys* keys_;
};

// SIGTSTP, SIGTTIN and SIGTTOU give the terminal back (the renderer's
// alternate screen left, the key reader's raw mode undone) before the
// process stops; SIGCONT takes it again and wakes the key waits. Either may
// be null (a headless screen with keys from a terminal, or the reverse).
void InstallStopSignals(TerminalRenderer* renderer, TerminalKeys* keys);

// Readable after SIGCONT has taken the console back, until
// TakeConsoleRedraw; -1 before the stop signals are installed.
int ConsoleRedrawDescriptor();
// True once after each SIGCONT: the screen must be drawn again now.
bool TakeConsoleRedraw();

}  // namespace platform
