// The PC text screen as an 80 x 25 buffer of cells, with the BIOS-like
// operations the door needs. The buffer is the truth; a renderer shows it.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace platform {

// One cell of text video memory: a code-page-437 character and a PC attribute.
struct Cell {
    uint8_t ch = ' ';
    uint8_t attr = 0x07;
    bool operator==(const Cell&) const = default;
};

// A window in screen coordinates counted from 0, edges inclusive.
struct Window {
    int left = 0, top = 0, right = 79, bottom = 24;
    bool operator==(const Window&) const = default;
};

class TextScreen {
public:
    static constexpr int kRows = 25;
    static constexpr int kMaxColumns = 80;
    static constexpr size_t kSaveBytes = kRows * kMaxColumns * 2;  // 4000

    TextScreen();

    // Text mode 0..3 (0 and 1: 40 columns). Setting a mode clears the screen
    // in light grey on black (07h, as the BIOS does), makes the window the
    // whole screen and homes the cursor; the current attribute is kept.
    // Other modes are ignored.
    int Mode() const { return mode_; }
    void SetMode(int mode);
    int Columns() const { return columns_; }

    // Cells by screen position counted from 0; out-of-range reads (also past
    // the mode's columns) give a blank in 07h, out-of-range writes do nothing.
    const Cell& At(int row, int col) const;
    // The kMaxColumns cells of a row (0 to kRows - 1), for a renderer's scan;
    // only the mode's columns are on the screen.
    const Cell* RowCells(int row) const { return &cells_[static_cast<size_t>(rowAt_[static_cast<size_t>(row)]) * kMaxColumns]; }
    void Put(int row, int col, Cell cell);

    // Window in screen coordinates counted from 1, like the BIOS/CRT call
    // Window(X1, Y1, X2, Y2); invalid rectangles are ignored. Homes the cursor.
    void SetWindow(int x1, int y1, int x2, int y2);
    const Window& GetWindow() const { return window_; }

    // Cursor, window-relative, counted from 1. A move outside the window does nothing.
    int WhereX() const { return cursorCol_ - window_.left + 1; }
    int WhereY() const { return cursorRow_ - window_.top + 1; }
    void GotoXY(int x, int y);
    // Cursor in screen coordinates counted from 0.
    int CursorRow() const { return cursorRow_; }
    int CursorCol() const { return cursorCol_; }

    uint8_t TextAttr() const { return attr_; }
    void SetTextAttr(uint8_t attr) { attr_ = attr; }

    // Teletype primitives inside the window.
    void WriteGlyph(uint8_t ch);   // cell at cursor, advance, wrap, scroll
    // WriteGlyph of each byte from next on up to the first below 32 (a
    // control byte) or end, in one step; returns where it stopped.
    const uint8_t* WriteText(const uint8_t* next, const uint8_t* end);
    void CarriageReturn();         // to the window's left edge
    void LineFeed();               // down a row, scroll the window at its bottom
    void Backspace();              // left one column, not past the window's left edge
    void ClrScr();                 // window blanked in the current attribute, cursor home
    void ClrEol();                 // cursor to the window's right edge blanked
    void InsLine();                // blank row at the cursor, rows below move down
    void DelLine();                // cursor's row removed, blank row enters at the bottom
    void ScrollUp();               // window up one row

    // Writing through the BIOS or straight into video memory; same cells either way.
    bool DirectWrites() const { return directWrites_; }
    void SetDirectWrites(bool on) { directWrites_ = on; }
    bool SnowCheck() const { return snowCheck_; }
    void SetSnowCheck(bool on) { snowCheck_ = on; }

    // The 4000 bytes of text video memory (character, attribute, row by row,
    // 80 cells a row in every mode).
    std::array<uint8_t, kSaveBytes> SaveBytes() const;
    void RestoreBytes(const std::array<uint8_t, kSaveBytes>& bytes);

    // Called with each row that scrolls off the top of the screen (a scroll
    // of a window whose top is the screen's first row), before it goes, with
    // its kMaxColumns cells: a picture of a long file keeps them. Null: none.
    using ScrolledOffRow = void (*)(void* context, const Cell* row);
    void SetScrolledOffRow(ScrolledOffRow sink, void* context) {
        scrolledOff_ = sink;
        scrolledOffContext_ = context;
    }

    // Bumped on every change, so a renderer knows when to look again.
    uint64_t Generation() const { return generation_; }

    // Same cells, window, mode, cursor and attribute (not the generation).
    bool operator==(const TextScreen& other) const;

private:
    void BlankRow(int row, int fromCol, int toCol);
    void RemoveRow(int row);
    void CopyRow(int to, int from);
    void Touch() { ++generation_; }
    // Where a screen row's cells are kept: cell (row, col) of the screen.
    size_t Index(int row, int col) const {
        return static_cast<size_t>(rowAt_[static_cast<size_t>(row)]) * kMaxColumns + static_cast<size_t>(col);
    }

    // The rows are kept in any order: a scroll of a window as wide as video
    // memory moves rows by their places here instead of copying their cells.
    std::array<Cell, kRows * kMaxColumns> cells_{};
    std::array<uint8_t, kRows> rowAt_{};  // screen row to the row of cells_ that holds it
    Window window_{};
    int mode_ = 3;
    int columns_ = 80;
    int cursorRow_ = 0;
    int cursorCol_ = 0;
    uint8_t attr_ = 0x07;
    bool directWrites_ = false;
    bool snowCheck_ = false;
    uint64_t generation_ = 0;
    ScrolledOffRow scrolledOff_ = nullptr;
    void* scrolledOffContext_ = nullptr;
};

// Is told of each picture the local view is given: the sysop's watchers,
// a web console, a test's recorder.
class ScreenObserver {
public:
    virtual ~ScreenObserver() = default;
    // The screen as the local view has just shown it.
    virtual void Publish(const TextScreen& screen) = 0;
};

// Shows a TextScreen somewhere (a terminal) or nowhere (headless).
class ScreenRenderer {
public:
    virtual ~ScreenRenderer() = default;
    // Bring the view up to date with the buffer (only what changed).
    virtual void Present(const TextScreen& screen) = 0;
    // Give the terminal back in its normal mode (a shell, exit) and take it again.
    virtual void Suspend() {}
    virtual void Resume() {}
    // True once the view can no longer be written (a closed pipe, a gone terminal).
    virtual bool OutputGone() const { return false; }
};

// The screen in the dump format: 25 rows, "-- attributes", 25 rows of hex
// attributes, "-- cursor ROW COL window LEFT TOP RIGHT BOTTOM"; every line
// ends with LF.
std::string ScreenDumpText(const TextScreen& screen);
// Writes the dump to path atomically (temporary file beside the target, then
// rename); a device or FIFO there is written in place, a directory refused.
bool WriteScreenDump(const TextScreen& screen, const std::string& path);

}  // namespace platform
