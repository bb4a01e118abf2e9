#include "platform/terminal/screen.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "common/cp437.h"
#include "platform/files/replace.h"
#include "platform/files/errors.h"

namespace platform {

namespace {

const Cell kBlank{};  // blank in light grey on black

// The attribute a BIOS mode set clears the screen with.
constexpr uint8_t kModeSetAttr = 0x07;

}  // namespace

TextScreen::TextScreen() {
    cells_.fill(kBlank);
    for (int row = 0; row < kRows; ++row) rowAt_[static_cast<size_t>(row)] = static_cast<uint8_t>(row);
}

void TextScreen::SetMode(int mode) {
    if (mode < 0 || mode > 3) return;
    mode_ = mode;
    columns_ = mode <= 1 ? 40 : 80;
    // Like the BIOS: all of video memory blank, the window the whole screen.
    cells_.fill(Cell{' ', kModeSetAttr});
    window_ = Window{0, 0, columns_ - 1, kRows - 1};
    cursorRow_ = 0;
    cursorCol_ = 0;
    Touch();
}

const Cell& TextScreen::At(int row, int col) const {
    if (row < 0 || row >= kRows || col < 0 || col >= columns_) return kBlank;
    return cells_[Index(row, col)];
}

void TextScreen::Put(int row, int col, Cell cell) {
    if (row < 0 || row >= kRows || col < 0 || col >= columns_) return;
    cells_[Index(row, col)] = cell;
    Touch();
}

void TextScreen::SetWindow(int x1, int y1, int x2, int y2) {
    if (x1 < 1 || y1 < 1 || x1 > x2 || y1 > y2 || x2 > columns_ || y2 > kRows) return;
    window_ = Window{x1 - 1, y1 - 1, x2 - 1, y2 - 1};
    cursorRow_ = window_.top;
    cursorCol_ = window_.left;
    Touch();
}

void TextScreen::GotoXY(int x, int y) {
    int col = window_.left + x - 1;
    int row = window_.top + y - 1;
    if (x < 1 || y < 1 || col > window_.right || row > window_.bottom) return;
    cursorRow_ = row;
    cursorCol_ = col;
    Touch();
}

void TextScreen::WriteGlyph(uint8_t ch) {
    cells_[Index(cursorRow_, cursorCol_)] = Cell{ch, attr_};
    if (cursorCol_ < window_.right) {
        ++cursorCol_;
    } else {
        // Past the right edge: the next row's start, scrolling at the bottom.
        cursorCol_ = window_.left;
        LineFeed();
    }
    Touch();
}

const uint8_t* TextScreen::WriteText(const uint8_t* next, const uint8_t* end) {
    const uint8_t* const start = next;
    // In hand: a store to a cell could be a store to any member for all the
    // compiler knows.
    const uint8_t attr = attr_;
    for (;;) {
        // The text up to the window's right edge, then the wrap.
        const size_t room = static_cast<size_t>(window_.right - cursorCol_ + 1);
        const uint8_t* const limit = static_cast<size_t>(end - next) < room ? end : next + room;
        Cell* cell = &cells_[Index(cursorRow_, cursorCol_)];
        const uint8_t* const first = next;
        while (next != limit && *next >= 32) *cell++ = Cell{*next++, attr};
        if (next != first + room) {
            cursorCol_ += static_cast<int>(next - first);
            break;
        }
        cursorCol_ = window_.left;
        LineFeed();
    }
    if (next != start) Touch();
    return next;
}

void TextScreen::CarriageReturn() {
    cursorCol_ = window_.left;
    Touch();
}

void TextScreen::LineFeed() {
    if (cursorRow_ < window_.bottom)
        ++cursorRow_;
    else
        ScrollUp();
    Touch();
}

void TextScreen::Backspace() {
    if (cursorCol_ > window_.left) --cursorCol_;
    Touch();
}

void TextScreen::ClrScr() {
    for (int row = window_.top; row <= window_.bottom; ++row) BlankRow(row, window_.left, window_.right);
    cursorRow_ = window_.top;
    cursorCol_ = window_.left;
    Touch();
}

void TextScreen::ClrEol() {
    BlankRow(cursorRow_, cursorCol_, window_.right);
    Touch();
}

void TextScreen::InsLine() {
    if (window_.left == 0 && window_.right == kMaxColumns - 1) {
        // The window's rows are whole rows of video memory: the bottom one's
        // cells become the new row's.
        auto first = rowAt_.begin() + cursorRow_, last = rowAt_.begin() + window_.bottom + 1;
        std::rotate(first, last - 1, last);
    } else {
        for (int row = window_.bottom; row > cursorRow_; --row) CopyRow(row, row - 1);
    }
    BlankRow(cursorRow_, window_.left, window_.right);
    Touch();
}

void TextScreen::DelLine() { RemoveRow(cursorRow_); }

void TextScreen::ScrollUp() {
    if (scrolledOff_ != nullptr && window_.top == 0) scrolledOff_(scrolledOffContext_, &cells_[Index(0, 0)]);
    RemoveRow(window_.top);
}

void TextScreen::RemoveRow(int row) {
    if (window_.left == 0 && window_.right == kMaxColumns - 1) {
        // Whole rows of video memory: the removed row's cells become the bottom one's.
        auto first = rowAt_.begin() + row, last = rowAt_.begin() + window_.bottom + 1;
        std::rotate(first, first + 1, last);
    } else {
        for (; row < window_.bottom; ++row) CopyRow(row, row + 1);
    }
    BlankRow(window_.bottom, window_.left, window_.right);
    Touch();
}

// The window's part of one row over another's, as one block copy.
void TextScreen::CopyRow(int to, int from) {
    std::copy_n(&cells_[Index(from, window_.left)], window_.right - window_.left + 1, &cells_[Index(to, window_.left)]);
}

std::array<uint8_t, TextScreen::kSaveBytes> TextScreen::SaveBytes() const {
    std::array<uint8_t, kSaveBytes> bytes{};
    for (int row = 0; row < kRows; ++row) {
        for (int col = 0; col < kMaxColumns; ++col) {
            const Cell& cell = cells_[Index(row, col)];
            const size_t i = static_cast<size_t>(row) * kMaxColumns + static_cast<size_t>(col);
            bytes[2 * i] = cell.ch;
            bytes[2 * i + 1] = cell.attr;
        }
    }
    return bytes;
}

void TextScreen::RestoreBytes(const std::array<uint8_t, kSaveBytes>& bytes) {
    for (int row = 0; row < kRows; ++row) rowAt_[static_cast<size_t>(row)] = static_cast<uint8_t>(row);
    for (size_t i = 0; i < cells_.size(); ++i) cells_[i] = Cell{bytes[2 * i], bytes[2 * i + 1]};
    Touch();
}

bool TextScreen::operator==(const TextScreen& other) const {
    for (int row = 0; row < kRows; ++row) {
        if (!std::equal(RowCells(row), RowCells(row) + kMaxColumns, other.RowCells(row))) return false;
    }
    return window_ == other.window_ && mode_ == other.mode_ &&
           columns_ == other.columns_ && cursorRow_ == other.cursorRow_ && cursorCol_ == other.cursorCol_ &&
           attr_ == other.attr_;
}

// A row's cells lie side by side: one block fill.
void TextScreen::BlankRow(int row, int fromCol, int toCol) {
    if (toCol >= fromCol) std::fill_n(&cells_[Index(row, fromCol)], toCol - fromCol + 1, Cell{' ', attr_});
}

std::string ScreenDumpText(const TextScreen& screen) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(8192);
    for (int row = 0; row < TextScreen::kRows; ++row) {
        std::string bytes;
        for (int col = 0; col < screen.Columns(); ++col) bytes.push_back(static_cast<char>(screen.At(row, col).ch));
        std::string line = common::Cp437ToUtf8(bytes, true);
        while (!line.empty() && line.back() == ' ') line.pop_back();
        out += line;
        out += '\n';
    }
    out += "-- attributes\n";
    for (int row = 0; row < TextScreen::kRows; ++row) {
        for (int col = 0; col < TextScreen::kMaxColumns; ++col) {
            uint8_t a = screen.At(row, col).attr;
            out += kHex[a >> 4];
            out += kHex[a & 0x0F];
        }
        out += '\n';
    }
    const Window& w = screen.GetWindow();
    out += "-- cursor " + std::to_string(screen.CursorRow() + 1) + ' ' + std::to_string(screen.CursorCol() + 1) +
           " window " + std::to_string(w.left + 1) + ' ' + std::to_string(w.top + 1) + ' ' +
           std::to_string(w.right + 1) + ' ' + std::to_string(w.bottom + 1) + '\n';
    return out;
}

bool WriteScreenDump(const TextScreen& screen, const std::string& path) {
    if (path.empty()) return false;
    // A regular file is replaced whole (a symlink stays one); a device or a
    // FIFO is written in place; anything else is refused with a line.
    // A view for watchers: replaced whole, but not worth a flush to disk.
    return ReplaceFileContents(path, ScreenDumpText(screen), false) == kNoError;
}

}  // namespace platform
