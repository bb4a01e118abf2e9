// A picture of text cells as a VGA shows them: each cell a glyph of the
// 8 x 16 font in its attribute's colours, 8 dots wide or 9 (the ninth dot
// repeats the eighth for the line-drawing codes C0h-DFh and is background
// otherwise), a 40-column row drawn twice as wide, every dot scale x scale
// pixels. Written as an indexed PNG of 4 bits a pixel with the 16 VGA colours
// (palette index = PC colour number).
//
// Bit 7 of an attribute is blink, as the door's screen shows it; a picture is
// still, so a blinking cell is drawn in its foreground (the visible phase) on
// its background of bits 4-6. With brightBackground, bit 7 is instead the
// background's high intensity (backgrounds 8-15), as some art is drawn for.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/terminal/screen.h"
#include "tools/screenpng/font.h"

namespace screenpng {

struct PictureOptions {
    bool nineDots = false;
    int scale = 1;  // 1 to kMaxScale
    bool brightBackground = false;
};

constexpr int kMaxScale = 8;
// The most text rows one picture holds (a PNG a viewer still opens).
constexpr int kMaxRows = 65536;

// Rows of text cells to draw, kMaxColumns cells a row in memory, of which
// the first `columns` (40 or 80) show.
struct CellPage {
    int columns = platform::TextScreen::kMaxColumns;
    std::vector<platform::Cell> cells;  // rows x kMaxColumns
    int Rows() const { return static_cast<int>(cells.size() / platform::TextScreen::kMaxColumns); }
};

// The 25 rows of a screen in its mode's columns.
CellPage ScreenPage(const platform::TextScreen& screen);
// The page without the rows at its end that show nothing (blank glyphs on a
// black background); at least one row is kept.
void CropUnusedRows(CellPage& page, const PictureOptions& options);

int PictureWidth(const PictureOptions& options);
int PictureHeight(const CellPage& page, const PictureOptions& options);
// Palette index (PC colour) of every pixel of picture row y, width entries.
void DrawPixelRow(const CellPage& page, const Font& font, const PictureOptions& options, int y, uint8_t* out);

// The picture as PNG bytes. Empty on success, else what went wrong.
std::string EncodePng(const CellPage& page, const Font& font, const PictureOptions& options, std::string& png);

// The 16 VGA colours as R, G, B.
extern const uint8_t kVgaPalette[16][3];

}  // namespace screenpng
