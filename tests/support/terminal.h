// A terminal emulator's screen (libvterm) for tests that read what a real
// terminal shows: bytes in, cells, rows of text and the cursor out. Header
// only: a test that includes it links libvterm itself.
#pragma once

#include <vterm.h>

#include <string>

#include "common/cp437.h"

namespace testsupport {

class Terminal {
public:
    explicit Terminal(int rows = 25, int columns = 80) : rows_(rows), columns_(columns) {
        vt_ = vterm_new(rows, columns);
        vterm_set_utf8(vt_, 1);
        screen_ = vterm_obtain_screen(vt_);
        vterm_screen_reset(screen_, 1);
    }
    ~Terminal() { vterm_free(vt_); }
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;

    // Bytes as the terminal receives them (UTF-8 and escape sequences).
    void Write(const std::string& bytes) { vterm_input_write(vt_, bytes.data(), bytes.size()); }
    void Write(const char* bytes, size_t size) { vterm_input_write(vt_, bytes, size); }

    int Rows() const { return rows_; }
    int Columns() const { return columns_; }
    void Resize(int rows, int columns) {
        rows_ = rows;
        columns_ = columns;
        vterm_set_size(vt_, rows, columns);
    }

    // A cell, row and column from 1.
    VTermScreenCell Cell(int row, int col) const {
        VTermScreenCell cell{};
        vterm_screen_get_cell(screen_, VTermPos{row - 1, col - 1}, &cell);
        return cell;
    }
    // A row from 1 as UTF-8, one character a cell, trailing blanks removed.
    std::string Row(int row) const {
        std::string text;
        for (int col = 1; col <= columns_; ++col) {
            const VTermScreenCell cell = Cell(row, col);
            common::AppendUtf8(text, cell.chars[0] ? static_cast<char32_t>(cell.chars[0]) : U' ');
        }
        return text.substr(0, text.find_last_not_of(' ') + 1);
    }
    // The cursor, row and column from 0.
    VTermPos Cursor() const {
        VTermPos pos{};
        vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
        return pos;
    }
    VTermScreen* Screen() const { return screen_; }

private:
    int rows_, columns_;
    VTerm* vt_;
    VTermScreen* screen_;
};

}  // namespace testsupport
