/*
 * Draws pages of text cells as rows of palette indexes and feeds them to libpng, which writes into
 * a string. ScreenPage copies a screen into a page, CropUnusedRows can then shorten it, and
 * EncodePng asks DrawPackedRow for one pixel row after another. DrawPackedRow has a quick path for
 * the plain 80-column picture and otherwise packs what DrawPixelRow produces, so both must yield
 * the same colours. Nothing is kept between calls except two constant tables.
 */
#include "tools/screenpng/picture.h"

#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>

namespace screenpng {

namespace {

// Rows lie this many cells apart in memory even when only 40 columns show, so a row's start is
// found with kStride and not with page.columns.
constexpr int kStride = platform::TextScreen::kMaxColumns;

// The codes taken to draw no dots; the font itself is not consulted.
bool BlankGlyph(uint8_t ch) { return ch == 0x00 || ch == 0x20 || ch == 0xFF; }

// 40 columns get cells twice as wide, so both modes fill the same picture: with nine dots at scale
// 1, 40 * 18 and 80 * 9 are both 720 pixels.
int CellWidth(const CellPage& page, const PictureOptions& options) {
    int dots = options.nineDots ? 9 : 8;
    return (page.columns <= 40 ? 2 : 1) * dots * options.scale;
}

// libpng reports errors through longjmp; its message is kept for the caller.
struct PngState {
    std::string* out = nullptr;
    char message[200] = "";
    std::jmp_buf jump;
};

// libpng requires that an error handler does not return, hence the jump back into EncodePng. The
// message is copied first, cut to 199 characters if longer.
void OnPngError(png_structp png, png_const_charp message) {
    auto* state = static_cast<PngState*>(png_get_error_ptr(png));
    std::snprintf(state->message, sizeof state->message, "%s", message);
    std::longjmp(state->jump, 1);
}

// Given to libpng so that its default handler does not print warnings on stderr.
void OnPngWarning(png_structp, png_const_charp) {}

void OnPngWrite(png_structp png, png_bytep data, png_size_t length) {
    auto* state = static_cast<PngState*>(png_get_io_ptr(png));
    state->out->append(reinterpret_cast<const char*>(data), length);
}

// The output is a string, so there is nothing to flush. Without this function libpng would use its
// default one, which takes the io pointer for a FILE.
void OnPngFlush(png_structp) {}

// For each row of 8 dots, the 4 bytes of 8 pixels of 4 bits (the leftmost
// in the high half of the first byte) with every dot that is on all ones.
struct DotMasks {
    uint32_t mask[256];
    DotMasks() {
        for (int dots = 0; dots < 256; ++dots) {
            uint8_t bytes[4] = {};
            // Dots A0h, the first and third from the left, give the bytes F0 F0 00 00.
            for (int bit = 0; bit < 8; ++bit)
                if (dots & (0x80 >> bit)) bytes[bit / 2] |= static_cast<uint8_t>(bit % 2 == 0 ? 0xF0 : 0x0F);
            // Copied as bytes, and copied out the same way in DrawPackedRow, so the pixel order
            // does not depend on the machine's byte order.
            std::memcpy(&mask[dots], bytes, 4);
        }
    }
};
const DotMasks kDotMasks;

// One picture row as the PNG holds it, 2 pixels a byte. 80 columns of 8
// dots at scale 1 go a cell at a time, 4 bytes each; the rest by pixels.
void DrawPackedRow(const CellPage& page, const Font& font, const PictureOptions& options, int y, uint8_t* pixels,
                   uint8_t* packed) {
    if (!options.nineDots && options.scale == 1 && page.columns == kStride) {
        const int glyphRow = y % kGlyphHeight;
        const uint8_t backgroundMask = options.brightBackground ? 0x0F : 0x07;
        const platform::Cell* cells = &page.cells[static_cast<size_t>(y / kGlyphHeight * kStride)];
        for (int col = 0; col < kStride; ++col) {
            const platform::Cell cell = cells[col];
            const uint32_t mask = kDotMasks.mask[font.glyphs[cell.ch][static_cast<size_t>(glyphRow)]];
            // The multiplication repeats the 4-bit colour in all eight pixels: 7 becomes
            // 77777777h.
            const uint32_t fg = (cell.attr & 0x0Fu) * 0x11111111u;
            const uint32_t bg = ((cell.attr >> 4) & backgroundMask) * 0x11111111u;
            // Takes the foreground where a dot is on and the background elsewhere. Attribute 1Fh
            // with dots A0h is stored as F1 F1 11 11.
            const uint32_t word = (fg & mask) | (bg & ~mask);
            std::memcpy(packed + 4 * col, &word, 4);
        }
        return;
    }
    DrawPixelRow(page, font, options, y, pixels);
    const size_t width = static_cast<size_t>(PictureWidth(options));
    // The left pixel goes into the high half: indexes 7 and 1 become 71h.
    for (size_t x = 0; x < width; x += 2)
        packed[x / 2] = static_cast<uint8_t>(pixels[x] << 4 | (x + 1 < width ? pixels[x + 1] : 0));
}

}  // namespace

// Bits 2, 1 and 0 of the index add AAh of red, green and blue, and bit 3 adds 55h to all three.
// Index 6 is the exception, with its green halved to make brown.
const uint8_t kVgaPalette[16][3] = {
    {0x00, 0x00, 0x00}, {0x00, 0x00, 0xAA}, {0x00, 0xAA, 0x00}, {0x00, 0xAA, 0xAA},
    {0xAA, 0x00, 0x00}, {0xAA, 0x00, 0xAA}, {0xAA, 0x55, 0x00}, {0xAA, 0xAA, 0xAA},
    {0x55, 0x55, 0x55}, {0x55, 0x55, 0xFF}, {0x55, 0xFF, 0x55}, {0x55, 0xFF, 0xFF},
    {0xFF, 0x55, 0x55}, {0xFF, 0x55, 0xFF}, {0xFF, 0xFF, 0x55}, {0xFF, 0xFF, 0xFF},
};

CellPage ScreenPage(const platform::TextScreen& screen) {
    CellPage page;
    page.columns = screen.Columns();
    page.cells.resize(static_cast<size_t>(platform::TextScreen::kRows) * kStride);
    for (int row = 0; row < platform::TextScreen::kRows; ++row)
        for (int col = 0; col < kStride; ++col) page.cells[static_cast<size_t>(row * kStride + col)] = screen.At(row, col);
    return page;
}

// Only the columns that show are examined, and the foreground is ignored because a blank glyph has
// no dots in it. A blank with attribute 80h counts as empty, unless brightBackground makes bit 7
// part of the background.
void CropUnusedRows(CellPage& page, const PictureOptions& options) {
    const uint8_t backgroundMask = options.brightBackground ? 0xF0 : 0x70;
    int rows = page.Rows();
    while (rows > 1) {
        const platform::Cell* row = &page.cells[static_cast<size_t>((rows - 1) * kStride)];
        bool used = false;
        for (int col = 0; col < page.columns && !used; ++col)
            used = !BlankGlyph(row[col].ch) || (row[col].attr & backgroundMask) != 0;
        if (used) break;
        --rows;
    }
    // A page that came in without rows leaves with one row of default cells.
    page.cells.resize(static_cast<size_t>(std::max(rows, 1)) * kStride);
}

// Needs no page, since 40 columns are drawn as wide as 80.
int PictureWidth(const PictureOptions& options) { return kStride * (options.nineDots ? 9 : 8) * options.scale; }

int PictureHeight(const CellPage& page, const PictureOptions& options) {
    return page.Rows() * kGlyphHeight * options.scale;
}

void DrawPixelRow(const CellPage& page, const Font& font, const PictureOptions& options, int y, uint8_t* out) {
    const int textRow = y / (kGlyphHeight * options.scale);
    // At scale 2, y = 35 falls in text row 35 / 32 = 1 and glyph row 17 % 16 = 1.
    const int glyphRow = (y / options.scale) % kGlyphHeight;
    const int repeat = CellWidth(page, options) / (options.nineDots ? 9 : 8);  // pixels a dot
    const uint8_t backgroundMask = options.brightBackground ? 0x0F : 0x07;
    const platform::Cell* cells = &page.cells[static_cast<size_t>(textRow * kStride)];
    for (int col = 0; col < page.columns; ++col) {
        const platform::Cell cell = cells[col];
        const uint8_t dots = font.glyphs[cell.ch][static_cast<size_t>(glyphRow)];
        const uint8_t fg = cell.attr & 0x0F;
        const uint8_t bg = (cell.attr >> 4) & backgroundMask;
        if (repeat == 1) {
            for (int bit = 0; bit < 8; ++bit) *out++ = (dots & (0x80 >> bit)) ? fg : bg;
        } else {
            for (int bit = 0; bit < 8; ++bit) out = std::fill_n(out, repeat, (dots & (0x80 >> bit)) ? fg : bg);
        }
        if (options.nineDots) {
            const bool lineDrawing = cell.ch >= 0xC0 && cell.ch <= 0xDF;
            out = std::fill_n(out, repeat, lineDrawing && (dots & 0x01) ? fg : bg);
        }
    }
}

std::string EncodePng(const CellPage& page, const Font& font, const PictureOptions& options, std::string& png) {
    png.clear();
    // These limits also keep the sizes well inside an int: at most 5760 pixels wide and 65536 * 16
    // * 8 = 8388608 high.
    if (options.scale < 1 || options.scale > kMaxScale) return "scale out of range";
    if (page.Rows() < 1 || page.Rows() > kMaxRows) return "a picture holds 1 to 65536 rows of text";
    const int width = PictureWidth(options);
    const int height = PictureHeight(page, options);
    // The buffers and the state are set up before setjmp, so a jump back from libpng passes over
    // no destructor and they are still freed on return.
    std::vector<uint8_t> pixels(static_cast<size_t>(width));
    std::vector<uint8_t> packed(static_cast<size_t>(width + 1) / 2);
    PngState state;
    state.out = &png;
    png_structp writer = png_create_write_struct(PNG_LIBPNG_VER_STRING, &state, OnPngError, OnPngWarning);
    if (writer == nullptr) return "out of memory";
    png_infop info = png_create_info_struct(writer);
    // setjmp returns a second time, with 1, when OnPngError jumps here. Both libpng structures are
    // then freed and the part of the picture already written is dropped.
    if (info == nullptr || setjmp(state.jump) != 0) {
        png_destroy_write_struct(&writer, &info);
        png.clear();
        return state.message[0] != '\0' ? state.message : "out of memory";
    }
    png_set_write_fn(writer, &state, OnPngWrite, OnPngFlush);
    png_set_IHDR(writer, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 4,
                 PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_color palette[16];
    for (int i = 0; i < 16; ++i) palette[i] = {kVgaPalette[i][0], kVgaPalette[i][1], kVgaPalette[i][2]};
    png_set_PLTE(writer, info, palette, 16);
    // Palette pictures compress best unfiltered; a text screen repeats a lot,
    // so fast deflate already gets most of it. Level 2 takes the time of
    // level 1 on text screens and makes a tenth smaller pictures; level 6
    // a third smaller in twice the time.
    png_set_filter(writer, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
    png_set_compression_level(writer, 2);
    png_write_info(writer, info);
    for (int y = 0; y < height; ++y) {
        // A pixel row repeats the one above within a dot's scale rows.
        if (y % options.scale == 0) DrawPackedRow(page, font, options, y, pixels.data(), packed.data());
        // Called for every y, redrawn or not, because libpng expects exactly height rows.
        png_write_row(writer, packed.data());
    }
    png_write_end(writer, info);
    png_destroy_write_struct(&writer, &info);
    return "";
}

}  // namespace screenpng
