// Renderers of the text screen: none (headless) and a VT terminal.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/terminal/screen.h"
#include "platform/terminal/vtpainter.h"

namespace platform {

// Async-signal-safe: the terminal was given back behind the renderers'
// backs (a stop signal) and has been taken again; their next Present
// enters the alternate screen again and draws everything.
void NoteTerminalRetaken();

class HeadlessRenderer : public ScreenRenderer {
public:
    void Present(const TextScreen&) override {}
};

// Draws the screen on a terminal with ECMA-48 sequences: an alternate
// screen, 16 foreground and 8 background colours, blink as SGR 5, code page
// 437 as Unicode glyphs (control codes too) under a UTF-8 locale. It keeps a
// copy of what the terminal shows and sends only the cells that differ.
class TerminalRenderer : public ScreenRenderer {
public:
    // fd: where the terminal is (not owned). utf8: the terminal takes UTF-8;
    // otherwise code page 437 bytes go as they are and control codes as "?".
    TerminalRenderer(int fd, bool utf8);
    ~TerminalRenderer() override;
    TerminalRenderer(const TerminalRenderer&) = delete;
    TerminalRenderer& operator=(const TerminalRenderer&) = delete;

    void Present(const TextScreen& screen) override;
    // Leaves the alternate screen (for a shell); Resume redraws everything.
    void Suspend() override;
    void Resume() override;
    // Forget what the terminal shows, so the next Present draws it all.
    void Invalidate() { painter_.Invalidate(); }

    // The bytes Present would send for screen, and takes them as sent.
    // For tests and measurements.
    std::string Render(const TextScreen& screen);
    int Descriptor() const { return fd_; }
    // False once the terminal failed a write (it has gone).
    bool Working() const { return working_; }
    bool OutputGone() const override { return !working_; }

private:
    void Start();
    void Retake();
    void Send(const std::string& bytes);
    void MeasureTerminal();

    int fd_;
    bool started_ = false;
    bool suspended_ = false;
    bool working_ = true;
    int restorerId_ = 0;
    unsigned retakeSeen_ = 0;
    VtPainter painter_;
    unsigned resizeSeen_ = 0;
    int terminalRows_ = TextScreen::kRows;  // the terminal's size, measured at each full redraw
    int terminalColumns_ = TextScreen::kMaxColumns;
};

// Changes of the terminal's size seen so far (SIGWINCH), and a descriptor
// that becomes readable at each, for a wait to wake on (-1 until a terminal
// renderer has started).
unsigned ResizeCount();
int ResizeDescriptor();

// The screen rows a terminal of terminalRows shows, top to bottom, in rows;
// their number. 25 rows or more show all; 24 leave out the top row while the
// cursor is below it, else row 23 (the status bar and the cursor's row stay);
// fewer show none (the renderer says what size it needs instead).
int ScreenRowsShown(const TextScreen& screen, int terminalRows, std::array<int, TextScreen::kRows>& rows);

// For a crash handler (async-signal-safe): leaves the alternate screen of
// the terminal a renderer has taken, if one has.
void LeaveTerminalScreenFromSignal();

// DOOR_SCREEN: "terminal" or "headless". Unset: the terminal when standard
// output is one and the line does not use standard input and output. With
// the line on standard output the screen is always headless. error tells of
// a value that was not understood or could not be followed, and of a screen
// left headless by default because standard output is not a terminal.
std::unique_ptr<ScreenRenderer> MakeRenderer(bool lineUsesStdio, std::string* error = nullptr);

}  // namespace platform
