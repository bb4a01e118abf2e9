/*
 * Decodes a PNG held in memory into its palette and one index per pixel, and builds fonts in
 * memory whose glyph rows come from one formula. The decoder hands libpng a read callback over the
 * string and reports failure as a non-empty message. The PSF 1, PSF 2 and in-memory fonts all take
 * their dots from TestDots, so a glyph loaded from either file format can be compared byte for
 * byte with the formula.
 */
#include "pngread.h"

#include <png.h>

#include <cstring>

#include "common/cp437.h"

namespace pngtest {

namespace {

struct Reader {
    const std::string* png;
    size_t at = 0;
};

// png_error does not return: it jumps to the setjmp in DecodeIndexed, so a truncated PNG ends
// there before memcpy runs past the string.
void ReadBytes(png_structp p, png_bytep data, png_size_t length) {
    auto* r = static_cast<Reader*>(png_get_io_ptr(p));
    if (r->at + length > r->png->size()) png_error(p, "read past the end");
    std::memcpy(data, r->png->data() + r->at, length);
    r->at += length;
}

// Low byte first whatever the host's byte order: 0x864AB572 is stored as 72 B5 4A 86.
void Put32(std::string& s, uint32_t v) {
    for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

}  // namespace

// Palette entries are appended while pixels are replaced, so pass a fresh Indexed; after a failure
// it may be partly filled.
std::string DecodeIndexed(const std::string& png, Indexed& out) {
    Reader reader{&png};
    png_structp p = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(p);
    if (setjmp(png_jmpbuf(p)) != 0) {
        png_destroy_read_struct(&p, &info, nullptr);
        return "libpng could not read it";
    }
    png_set_read_fn(p, &reader, ReadBytes);
    png_read_info(p, info);
    out.width = static_cast<int>(png_get_image_width(p, info));
    out.height = static_cast<int>(png_get_image_height(p, info));
    out.bitDepth = png_get_bit_depth(p, info);
    out.colourType = png_get_color_type(p, info);
    png_colorp palette = nullptr;
    int entries = 0;
    if (png_get_PLTE(p, info, &palette, &entries) != 0) {
        for (int i = 0; i < entries; ++i) {
            out.palette.push_back(palette[i].red);
            out.palette.push_back(palette[i].green);
            out.palette.push_back(palette[i].blue);
        }
    }
    // The bit depth was read above, so out.bitDepth keeps the file's value even though the rows
    // now arrive unpacked.
    png_set_packing(p);  // one byte a pixel
    png_read_update_info(p, info);
    out.pixels.assign(static_cast<size_t>(out.width) * static_cast<size_t>(out.height), 0);
    for (int y = 0; y < out.height; ++y) png_read_row(p, out.pixels.data() + static_cast<size_t>(y) * static_cast<size_t>(out.width), nullptr);
    png_read_end(p, nullptr);
    png_destroy_read_struct(&p, &info, nullptr);
    return "";
}

// The cast keeps the low eight bits: code 8, row 1 gives 296 + 101 + 1 = 398, xor 0x5A is 0x1D4,
// stored as 0xD4.
uint8_t TestDots(int code, int row) { return static_cast<uint8_t>((code * 37 + row * 101 + (code >> 3) * row) ^ 0x5A); }

std::string MakePsf2(const std::vector<int>& order, bool withTable, int height) {
    std::string f;
    Put32(f, 0x864AB572u);
    Put32(f, 0);
    Put32(f, 32);
    Put32(f, withTable ? 1 : 0);
    Put32(f, static_cast<uint32_t>(order.size()));
    Put32(f, static_cast<uint32_t>(height));
    // Bytes per glyph equal the height because a row 8 dots wide takes one byte.
    Put32(f, static_cast<uint32_t>(height));
    Put32(f, 8);
    for (int code : order)
        for (int row = 0; row < height; ++row) f.push_back(static_cast<char>(TestDots(code, row)));
    if (withTable) {
        for (int code : order) {
            // Code 0 has no glyph of its own: it shows as the blank.
            if (code != 0) common::AppendUtf8(f, common::Cp437ToUnicode(static_cast<uint8_t>(code)));
            f += "\xFE\x41\xCC\x81";  // a sequence (A and a combining accent), to be skipped
            // The terminator is written for code 0 too, since table entries match glyphs by
            // position.
            f.push_back('\xFF');
        }
    }
    return f;
}

std::string MakePsf1(const std::vector<int>& order, bool withTable) {
    std::string f = {'\x36', '\x04', static_cast<char>(withTable ? 0x02 : 0x00), '\x10'};
    for (int code : order)
        for (int row = 0; row < 16; ++row) f.push_back(static_cast<char>(TestDots(code, row)));
    if (withTable) {
        for (int code : order) {
            if (code != 0) {
                char32_t u = common::Cp437ToUnicode(static_cast<uint8_t>(code));
                // Low byte first: U+2588 becomes 88 25.
                f.push_back(static_cast<char>(u & 0xFF));
                f.push_back(static_cast<char>(u >> 8));
            }
            f += "\xFF\xFF";
        }
    }
    return f;
}

screenpng::Font TestFont() {
    screenpng::Font font;
    for (int code = 0; code < 256; ++code)
        for (int row = 0; row < 16; ++row) font.glyphs[static_cast<size_t>(code)][static_cast<size_t>(row)] = TestDots(code, row);
    return font;
}

}  // namespace pngtest
