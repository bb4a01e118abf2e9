#include "platform/terminal/vtpainter.h"

#include <algorithm>

#include "common/cp437.h"

namespace platform {

namespace {

// PC colour number to ANSI colour number.
constexpr int kAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// A number of one to three digits.
void AppendNumber(std::string& out, int n) {
    char digits[3];
    int count = 0;
    do {
        digits[count++] = static_cast<char>('0' + n % 10);
        n /= 10;
    } while (n > 0 && count < 3);
    while (count > 0) out += digits[--count];
}

void AppendMove(std::string& out, int row, int col) {
    out += "\x1b[";
    AppendNumber(out, row + 1);
    out += ';';
    AppendNumber(out, col + 1);
    out += 'H';
}

std::string SgrText(uint8_t attr, bool brightBackground) {
    std::string out;
    int fg = attr & 0x0F, bg = (attr >> 4) & 0x07;
    const bool high = (attr & 0x80) != 0;
    out += high && !brightBackground ? "\x1b[0;5;" : "\x1b[0;";
    AppendNumber(out, fg < 8 ? 30 + kAnsi[fg] : 90 + kAnsi[fg - 8]);
    out += ';';
    AppendNumber(out, (high && brightBackground ? 100 : 40) + kAnsi[bg]);
    out += 'm';
    return out;
}

}  // namespace

void AppendSgr(std::string& out, uint8_t attr, bool brightBackground) {
    // Drawn for every change of colour: each attribute's text once.
    static const std::array<std::string, 512> kTexts = [] {
        std::array<std::string, 512> texts;
        for (int a = 0; a < 512; ++a) texts[static_cast<size_t>(a)] = SgrText(static_cast<uint8_t>(a), a >= 256);
        return texts;
    }();
    out += kTexts[attr + (brightBackground ? 256 : 0)];
}

void VtPainter::AppendGlyph(std::string& out, uint8_t ch, bool* keepsPosition) const {
    *keepsPosition = true;
    if (!options_.utf8) {
        out += ch == 0 ? ' ' : (ch < 32 || ch == 127) ? '?' : static_cast<char>(ch);
        return;
    }
    // Drawn for every changed cell: each glyph's UTF-8 once.
    struct Glyph {
        char bytes[4];
        uint8_t size;
        bool keepsPosition;
    };
    static const std::array<Glyph, 256> kGlyphs = [] {
        std::array<Glyph, 256> glyphs{};
        for (int c = 0; c < 256; ++c) {
            const char32_t u = common::Cp437ToUnicode(static_cast<uint8_t>(c));
            std::string text;
            common::AppendUtf8(text, u);
            Glyph& glyph = glyphs[static_cast<size_t>(c)];
            glyph.size = static_cast<uint8_t>(std::min<size_t>(text.size(), sizeof glyph.bytes));
            std::copy_n(text.begin(), glyph.size, glyph.bytes);
            // Symbols outside the box and block range may be drawn two
            // columns wide by some terminals: the next cell is placed by an
            // explicit move.
            glyph.keepsPosition = !(u >= 0x2000 && !(u >= 0x2500 && u <= 0x25FF));
        }
        return glyphs;
    }();
    const Glyph& glyph = kGlyphs[ch];
    out.append(glyph.bytes, glyph.size);
    *keepsPosition = glyph.keepsPosition;
}

bool VtPainter::BridgeGap(const Cell* cells, int r, int c, int columns) const {
    // A move costs at least six bytes; a plain cell in the current colour one.
    constexpr int kMaxGap = 5;
    for (int k = c; k < columns && k < c + kMaxGap; ++k) {
        const Cell& cell = cells[k];
        const Cell& shown = shown_[static_cast<size_t>(r * TextScreen::kMaxColumns + k)];
        if (cell != shown) return true;
        if (cell.attr != shownAttr_ || cell.ch < 32 || cell.ch > 126) return false;
    }
    return false;
}

std::string VtPainter::Lines(const TextScreen& screen, bool brightBackground) const {
    const int columns = screen.Columns();
    // A blank cell: nothing to see, so nothing to write at a row's end.
    auto blank = [](const Cell& cell) { return (cell.ch == ' ' || cell.ch == 0) && (cell.attr & 0x70) == 0 &&
                                               (cell.attr & 0x80) == 0; };
    auto used = [&](int r) {
        const Cell* cells = screen.RowCells(r);
        int n = columns;
        while (n > 0 && blank(cells[n - 1])) --n;
        return n;
    };
    int rows = TextScreen::kRows;
    while (rows > 0 && used(rows - 1) == 0) --rows;
    std::string out;
    for (int r = 0; r < rows; ++r) {
        const Cell* cells = screen.RowCells(r);
        const int n = used(r);
        int attr = -1;
        for (int c = 0; c < n; ++c) {
            if (cells[c].attr != attr) {
                attr = cells[c].attr;
                AppendSgr(out, cells[c].attr, brightBackground);
            }
            bool keeps = true;
            AppendGlyph(out, cells[c].ch, &keeps);
            if (!keeps && c + 1 < n) {  // the next cell's column, set
                out += "\x1b[";
                AppendNumber(out, c + 2);
                out += 'G';
            }
        }
        out += "\x1b[0m\n";
    }
    return out;
}

std::string VtPainter::Frame(const TextScreen& screen, int terminalRows, int terminalColumns) {
    std::string out;
    out.reserve(4096);
    const int columns = screen.Columns();
    if (columns != shownColumns_ || terminalRows != shownRows_ || terminalColumns != shownTerminalColumns_) {
        valid_ = false;
        noticeShown_ = false;
        shownRows_ = terminalRows;
        shownTerminalColumns_ = terminalColumns;
    }
    // Each terminal row t shows screen row rowOf[t]; shown_ holds what the
    // terminal shows, by terminal row.
    std::array<int, TextScreen::kRows> rowOf{};
    const int rows = terminalColumns >= columns ? options_.rows(screen, terminalRows, rowOf) : 0;
    // Too small for the screen: one line that says what is needed, until
    // the terminal's size changes; the call goes on meanwhile.
    if (rows == 0) {
        if (noticeShown_) return out;
        std::string notice = options_.minimumRows > 1
                                 ? "The door needs " + std::to_string(columns) + " x " +
                                       std::to_string(options_.minimumRows)
                                 : "The door needs " + std::to_string(columns) + " columns";
        notice += "; this terminal is " + std::to_string(terminalColumns) + " x " + std::to_string(terminalRows);
        notice.resize(std::min(notice.size(), static_cast<size_t>(std::max(terminalColumns, 1))));
        out += "\x1b[0m\x1b[2J\x1b[H" + notice;
        noticeShown_ = true;
        valid_ = false;
        shownColumns_ = columns;
        shownAttr_ = -1;
        return out;
    }
    noticeShown_ = false;
    int row = -1, col = -1;  // where the terminal's cursor is, -1 unknown
    if (!valid_) {
        out += "\x1b[0m\x1b[2J";
        shownAttr_ = -1;
    } else {
        row = shownCursorRow_;
        col = shownCursorCol_;
    }
    int cursorRow = rows - 1;
    for (int r = 0; r < rows; ++r) {
        if (rowOf[r] == screen.CursorRow()) cursorRow = r;
        const Cell* cells = screen.RowCells(rowOf[r]);
        Cell* shownRow = &shown_[static_cast<size_t>(r * TextScreen::kMaxColumns)];
        // A row that has not changed is passed over whole: nothing of it is
        // sent, as cell by cell (no cell of it differs, so none is bridged).
        if (valid_ && std::equal(cells, cells + columns, shownRow)) continue;
        for (int c = 0; c < columns; ++c) {
            const Cell& cell = cells[c];
            Cell& shown = shownRow[c];
            if (valid_ && cell == shown) {
                // Writing a few unchanged cells through is shorter than the
                // move past them.
                if (row == r && col == c && BridgeGap(cells, r, c, columns)) {
                    out += static_cast<char>(cell.ch);
                    col = c + 1 < columns ? c + 1 : -1;
                }
                continue;
            }
            if (row != r || col != c) AppendMove(out, r, c);
            if (cell.attr != shownAttr_) {
                AppendSgr(out, cell.attr);
                shownAttr_ = cell.attr;
            }
            bool keeps = true;
            AppendGlyph(out, cell.ch, &keeps);
            shown = cell;
            row = r;
            // Past the last column the terminal's cursor waits to wrap: unknown.
            col = keeps && c + 1 < columns ? c + 1 : -1;
        }
    }
    const int cursorCol = std::min(screen.CursorCol(), columns - 1);
    if (row != cursorRow || col != cursorCol) AppendMove(out, cursorRow, cursorCol);
    valid_ = true;
    shownColumns_ = columns;
    shownCursorRow_ = cursorRow;
    shownCursorCol_ = cursorCol;
    shownGeneration_ = screen.Generation();
    return out;
}

}  // namespace platform
