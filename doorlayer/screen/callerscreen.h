// How the door speaks to the caller's terminal, as a line below everything
// the door decides. A code page 437 terminal (a BBS terminal: DOS ANSI,
// AVATAR) gets the door's bytes exactly as they are. A VT-family terminal
// that reads UTF-8 gets what a code page 437 terminal would show: the bytes
// the door sends go to a second screen model run by the door's own
// interpreter, and the caller is sent the changes as VT sequences with UTF-8
// text; its keys come back as code page 437 bytes.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "doorlayer/screen/localscreen.h"
#include "platform/clock/clock.h"
#include "platform/line/line.h"
#include "platform/line/terminalkind.h"
#include "platform/terminal/screen.h"
#include "platform/terminal/vtpainter.h"

namespace doorlayer {

// DOOR_TERMINAL: cp437, utf8 or auto (the default).
enum class TerminalSetting { Auto, Cp437, Utf8 };
// The setting a value names (case does not matter; "utf-8" is utf8, empty is
// auto); nullopt when it names none.
std::optional<TerminalSetting> ParseTerminalSetting(std::string_view value);

// What the choice of the kind looks at.
struct TerminalFacts {
    TerminalSetting setting = TerminalSetting::Auto;
    bool stdioLine = false;        // DOOR_LINE=stdio
    bool stdioIsTerminal = false;  // and standard output is a terminal
    std::string term;              // TERM
    bool localeUtf8 = false;       // the locale's character set is UTF-8
    std::string terminalType;      // what the caller's terminal said it is (telnet)
};
// A setting other than auto decides. Auto: a stdio line on a terminal
// follows TERM and the locale (a VT-family TERM under a UTF-8 locale is
// utf8); a stdio line on a pipe or socket is cp437, as TERM is the host's
// then; every other line follows what the caller's terminal said.
platform::TerminalKind ChooseTerminalKind(const TerminalFacts& facts);

// UTF-8 from a caller's keyboard to code page 437, a byte at a time: ASCII
// and control bytes pass as they are; a complete character becomes its code
// page 437 byte, or nothing when it has none or its glyph is that of a
// control code (a caller who types the arrow glyph has not pressed Escape).
// Broken sequences give nothing.
class Utf8Keys {
public:
    // Takes one byte; returns the code page 437 byte it completes, or -1.
    int Take(uint8_t byte);

private:
    char pending_[4] = {};  // the character's bytes so far
    size_t have_ = 0, need_ = 0;
};

// The rows of the caller's screen a window of terminalRows shows: all 25
// when it is tall enough, else a run that holds the cursor's row, from the
// top while the cursor is within it.
int CallerRowsShown(const platform::TextScreen& screen, int terminalRows,
                    std::array<int, platform::TextScreen::kRows>& rows);

// The line the door speaks through, over the line behind the port. The kind
// is chosen when the line starts (a telnet line knows its caller's terminal
// then). As cp437 every call goes through unchanged.
class CallerTerminalLine : public platform::Line {
public:
    // While the door sends, a picture goes out when this many bytes have
    // come since the last one and it is kFrameIntervalMs old (at once
    // without a clock), or when kMaxFrameBytes have come: a fast stream is
    // drawn at a steady rate rather than once for every few kilobytes. The
    // cap is many screens of text: a burst faster than any line is drawn a
    // few times, not once for each screen it passes through.
    static constexpr size_t kFrameBytes = 4096;
    static constexpr size_t kMaxFrameBytes = 256 * 1024;
    // A question about the line while the door works (a key check) draws
    // what has come when the last picture is this old.
    static constexpr uint64_t kFrameIntervalMs = 20;
    // The window assumed when the line does not know the caller's.
    static constexpr unsigned kDefaultColumns = 80, kDefaultRows = 24;

    // facts: for the choice (its terminalType is taken from the line when it
    // starts). clock: for the frame interval; may be null.
    CallerTerminalLine(std::unique_ptr<platform::Line> inner, TerminalFacts facts, platform::Clock* clock);
    ~CallerTerminalLine() override;
    CallerTerminalLine(const CallerTerminalLine&) = delete;
    CallerTerminalLine& operator=(const CallerTerminalLine&) = delete;

    uint8_t Start() override;
    void SetParameters(uint8_t parameterByte) override { inner_->SetParameters(parameterByte); }
    void SetParametersKeepingSpeed(uint8_t parameterByte) override { inner_->SetParametersKeepingSpeed(parameterByte); }
    void SetFlowControl(uint8_t mask) override { inner_->SetFlowControl(mask); }
    uint16_t Send(uint8_t byte) override;
    size_t SendRun(const uint8_t* data, size_t size, uint16_t& status) override;
    uint8_t Receive() override;
    uint16_t Status() override;
    void Stop() override;
    void SetDtr(bool raise) override;
    void PurgeOutput() override;
    void Drain() override;
    bool DrainUntil(std::span<const int> wake, int timeoutMs) override;
    // What the picture has changed is drawn now, and goes out as far as the
    // line takes it.
    void Push() override;
    void WakeOnKeys(std::span<const int> keyDescriptors) override { inner_->WakeOnKeys(keyDescriptors); }
    // A picture whose sending a key cut short: the rest goes out first the
    // next time the line sends.
    bool SendCut() const override { return Utf8() ? pictureCut_ : inner_->SendCut(); }
    void UseClock(platform::Clock& clock) override { inner_->UseClock(clock); }
    int PollDescriptor() const override { return inner_->PollDescriptor(); }
    std::string TerminalType() const override { return inner_->TerminalType(); }
    bool WindowSize(unsigned& columns, unsigned& rows) const override { return inner_->WindowSize(columns, rows); }
    bool CallerGone() const override { return inner_->CallerGone(); }

    platform::TerminalKind Kind() const { return kind_; }
    // The caller's screen as a code page 437 terminal shows it.
    const platform::TextScreen& CallerScreen() const { return screen_; }
    platform::Line& Inner() { return *inner_; }
    // Sends the caller what changed since the last picture.
    void Paint();

private:
    bool Utf8() const { return kind_ == platform::TerminalKind::Utf8; }
    bool FrameDue() const;
    // Takes what the line has waiting until a key is decoded; the status after it.
    uint16_t TakeKeys();
    // The last picture and the terminal's normal modes, once, when the line is let go.
    void Release();
    // Sends the rest of a picture a key cut short, then bytes; stops (and
    // keeps what is left) when a key cuts the send short again.
    void SendToCaller(const std::string& bytes);

    std::unique_ptr<platform::Line> inner_;
    TerminalFacts facts_;
    platform::Clock* clock_;
    platform::TerminalKind kind_ = platform::TerminalKind::Cp437;
    platform::TextScreen screen_;
    ModelInterpreter interpreter_{screen_};
    platform::VtPainter painter_;
    size_t pending_ = 0;           // bytes taken since the last picture
    bool changed_ = false;         // the model may differ from the picture
    uint64_t lastPaintMs_ = 0;
    uint16_t status_ = 0;          // the line's answer to the last bytes sent to it
    bool started_ = false, released_ = false;
    int restorer_ = 0;
    Utf8Keys decoder_;
    std::string keys_;
    size_t keysHead_ = 0;
    // The rest of a picture that a key cut short, and whether the last send
    // was cut so.
    std::string unsent_;
    bool pictureCut_ = false;
};

// The caller's line for the door: line as it is when DOOR_TERMINAL=cp437,
// else inside a CallerTerminalLine that chooses the kind when it starts.
// error tells of a DOOR_TERMINAL that was not understood (auto is used).
std::unique_ptr<platform::Line> WithCallerTerminal(std::unique_ptr<platform::Line> line, bool lineUsesStdio,
                                                   platform::Clock* clock, std::string* error);

}  // namespace doorlayer
