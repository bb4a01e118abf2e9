// Draws a TextScreen on a VT terminal as the difference between what the
// terminal shows and what it should show: cursor moves, SGR colours and the
// cells that changed, code page 437 as Unicode glyphs (control codes too)
// or as its own bytes. It keeps a copy of what the terminal shows; where the
// bytes go (a terminal descriptor, a caller's line) is its owner's affair.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "platform/terminal/screen.h"

namespace platform {

// Which screen rows a terminal of terminalRows shows, top to bottom: their
// number, 0 when it is too small to show the screen at all.
using RowChooser = int (*)(const TextScreen& screen, int terminalRows, std::array<int, TextScreen::kRows>& rows);

class VtPainter {
public:
    struct Options {
        bool utf8 = true;        // UTF-8 glyphs; otherwise code page 437 bytes, controls as "?"
        RowChooser rows;         // the rows shown on a terminal of a given height
        int minimumRows = 1;     // the notice names this height when it is above 1
    };
    explicit VtPainter(Options options) : options_(options) {}

    // The bytes that bring a terminal of terminalRows x terminalColumns from
    // what it shows to screen, and takes them as sent. The first frame, and
    // every frame after Invalidate, clears the terminal and draws everything.
    // A terminal too small for the screen gets one line that says what is
    // needed, once, until its size changes.
    std::string Frame(const TextScreen& screen, int terminalRows, int terminalColumns);
    // The screen as lines of output for a terminal that scrolls (a
    // program's output, as ansirender's): its rows top to bottom with the
    // glyphs and colours a frame draws, each line ended in the default
    // colour, without the blank cells and rows at its end (blank: a space
    // on black); no cursor moves but a column set after a glyph some
    // terminals draw wide, nothing cleared. With brightBackground, bit 7 of
    // an attribute is a bright background (SGR 100-107) rather than blink.
    std::string Lines(const TextScreen& screen, bool brightBackground) const;
    // Forgets what the terminal shows, so the next frame draws it all.
    void Invalidate() {
        valid_ = false;
        noticeShown_ = false;
    }
    // True while a notice stands in for the screen.
    bool NoticeShown() const { return noticeShown_; }
    // True once a frame has been taken and nothing has been forgotten since.
    bool Valid() const { return valid_; }
    uint64_t ShownGeneration() const { return shownGeneration_; }

private:
    bool BridgeGap(const Cell* cells, int r, int c, int columns) const;
    void AppendGlyph(std::string& out, uint8_t ch, bool* keepsPosition) const;

    Options options_;
    bool valid_ = false;  // shown_ is what the terminal shows
    bool noticeShown_ = false;
    std::array<Cell, TextScreen::kRows * TextScreen::kMaxColumns> shown_{};
    int shownColumns_ = 0;
    int shownRows_ = 0, shownTerminalColumns_ = 0;
    int shownCursorRow_ = -1, shownCursorCol_ = -1;
    uint64_t shownGeneration_ = 0;
    int shownAttr_ = -1;  // the terminal's current SGR as a PC attribute, -1 unknown
};

// SGR for a PC attribute: 16 foreground colours (90-97 for the light ones),
// 8 backgrounds, bit 7 as blink (or, with brightBackground, 16 backgrounds).
void AppendSgr(std::string& out, uint8_t attr, bool brightBackground = false);

}  // namespace platform
