/*
 * Reads a dump in three steps: it cuts the text into lines and checks their number, fills the
 * cells row by row, then sets the window and cursor from the last line. Each row joins two lines
 * that lie 26 apart, its characters, decoded by RowCodes, and its attributes in hex. Cells are put
 * as they are read, so an error further down leaves the earlier ones changed in screen.
 */
#include "tools/screenpng/screendump.h"

#include <cstdio>
#include <vector>

#include "common/cp437.h"

namespace screenpng {

namespace {

constexpr int kRows = platform::TextScreen::kRows;
constexpr int kColumns = platform::TextScreen::kMaxColumns;

std::string LineError(size_t line, const std::string& what) { return "line " + std::to_string(line) + ": " + what; }

// Gives -1 for any other character, which the caller must test for before joining two digits.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// One row of text: UTF-8 code points, each the glyph of one code.
std::string RowCodes(std::string_view line, std::string& codes) {
    codes.clear();
    size_t i = 0;
    while (i < line.size()) {
        auto c = static_cast<uint8_t>(line[i]);
        size_t n = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
        // Also refuses a character whose last bytes are missing, so the loop below stays inside
        // the line.
        if (n == 0 || i + n > line.size()) return "not UTF-8 text";
        char32_t u = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
        for (size_t k = 1; k < n; ++k) {
            auto more = static_cast<uint8_t>(line[i + k]);
            if ((more & 0xC0) != 0x80) return "not UTF-8 text";
            // The bytes E2 96 88 build up as 2h, 96h and 2588h, the full block.
            u = (u << 6) | (more & 0x3F);
        }
        i += n;
        int code = common::UnicodeToCp437(u);
        if (code < 0) {
            char text[64];
            std::snprintf(text, sizeof text, "U+%04X is not a code page 437 character", static_cast<unsigned>(u));
            return text;
        }
        codes.push_back(static_cast<char>(code));
    }
    // Counted in codes and not in bytes: 80 characters of three bytes each make a valid line of
    // 240 bytes.
    if (codes.size() > static_cast<size_t>(kColumns)) return "more than 80 characters";
    return "";
}

}  // namespace

std::string ReadScreenDump(std::string_view text, platform::TextScreen& screen) {
    std::vector<std::string_view> lines;
    // Stops cutting at 60 lines, enough to tell that the count is wrong without going through a
    // huge text. A newline after the last line adds no line.
    while (!text.empty() && lines.size() < 60) {
        size_t end = text.find('\n');
        lines.push_back(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    }
    // 25 lines of text, the marker, 25 lines of attributes and the cursor line make 52.
    if (lines.size() != 2 * kRows + 2 || !text.empty()) return "not a screen dump (52 lines)";
    if (lines[kRows] != "-- attributes") return LineError(kRows + 1, "\"-- attributes\" expected");

    std::string codes;
    for (int row = 0; row < kRows; ++row) {
        std::string error = RowCodes(lines[static_cast<size_t>(row)], codes);
        if (!error.empty()) return LineError(static_cast<size_t>(row) + 1, error);
        std::string_view hex = lines[static_cast<size_t>(kRows + 1 + row)];
        if (hex.size() != 2 * kColumns) return LineError(static_cast<size_t>(kRows + 2 + row), "160 hex digits expected");
        for (int col = 0; col < kColumns; ++col) {
            int high = HexDigit(hex[static_cast<size_t>(2 * col)]);
            int low = HexDigit(hex[static_cast<size_t>(2 * col + 1)]);
            if (high < 0 || low < 0) return LineError(static_cast<size_t>(kRows + 2 + row), "160 hex digits expected");
            // A text line may be shorter than the screen; the rest of the row is blanks, which
            // still take their attributes from the hex line.
            uint8_t ch = static_cast<size_t>(col) < codes.size() ? static_cast<uint8_t>(codes[static_cast<size_t>(col)]) : ' ';
            screen.Put(row, col, platform::Cell{ch, static_cast<uint8_t>(high << 4 | low)});
        }
    }

    int cursorRow = 0, cursorCol = 0, left = 0, top = 0, right = 0, bottom = 0;
    std::string last(lines.back());
    char tail = 0;
    // The %c catches anything after the last number: it would make the count 7, so exactly 6 means
    // a complete line with nothing behind it.
    if (std::sscanf(last.c_str(), "-- cursor %d %d window %d %d %d %d%c", &cursorRow, &cursorCol, &left, &top, &right,
                    &bottom, &tail) != 6)
        return LineError(2 * kRows + 2, "\"-- cursor ROW COL window LEFT TOP RIGHT BOTTOM\" expected");
    screen.SetWindow(left, top, right, bottom);
    // The dump's cursor counts from the screen's corner and is turned into a position in the
    // window, counted from 1. With left 1 and top 3, row 5 and column 10 become GotoXY(10, 3).
    screen.GotoXY(cursorCol - left + 1, cursorRow - top + 1);
    return "";
}

}  // namespace screenpng
