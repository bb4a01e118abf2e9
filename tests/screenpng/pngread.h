// Test helpers: a PNG decoded back to palette indices, and a console font
// made to order.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/screenpng/font.h"

namespace pngtest {

struct Indexed {
    int width = 0, height = 0, bitDepth = 0, colourType = -1;
    std::vector<uint8_t> palette;  // R, G, B per entry
    std::vector<uint8_t> pixels;   // one palette index a pixel, row by row
    uint8_t At(int x, int y) const { return pixels[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)]; }
};

// Empty on success.
std::string DecodeIndexed(const std::string& png, Indexed& out);

// A glyph row nobody would draw by accident, different for every code and row.
uint8_t TestDots(int code, int row);
// A PSF 2 font of `glyphs` glyphs of 8 x height whose glyph g holds the
// dots of code page 437 code order[g] (TestDots), with a Unicode table
// naming each glyph's code point when withTable.
std::string MakePsf2(const std::vector<int>& order, bool withTable, int height = 16);
// The same as PSF 1 (256 glyphs, 16-bit table).
std::string MakePsf1(const std::vector<int>& order, bool withTable);
// The TestDots font in code page 437 order.
screenpng::Font TestFont();

}  // namespace pngtest
