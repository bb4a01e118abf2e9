// The VGA text font: 256 glyphs of 8 x 16 dots in code page 437 order, read
// from a Linux console font (PSF 1 or 2, plain or gzip-compressed). A font
// with a Unicode table is mapped through it, each code by its glyph's code
// point; one without is taken to be in code page 437 order already.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace screenpng {

constexpr int kGlyphWidth = 8;
constexpr int kGlyphHeight = 16;

struct Font {
    // glyphs[code][row]: the row's 8 dots, the leftmost in bit 7.
    std::array<std::array<uint8_t, kGlyphHeight>, 256> glyphs{};
};

// The VGA font of Debian's console-data package.
inline constexpr const char* kDefaultFontPath = "/usr/share/consolefonts/default8x16.psf.gz";

// Reads the font at path (gzip or not). Empty on success, else what is wrong.
std::string LoadConsoleFont(const std::string& path, Font& font);
// The same for the bytes of an uncompressed font file.
std::string ParseConsoleFont(std::string_view bytes, Font& font);

}  // namespace screenpng
