/*
 * Turns a console font file into the 256 glyphs a picture is drawn with. LoadConsoleFont unpacks
 * the file into memory and passes the bytes to ParseConsoleFont, which reduces either header
 * format to one Layout and checks it before touching a glyph. If the font has a table, ReadTable
 * turns it into a map from code point to glyph number, and each code is looked up there. Errors
 * come back as text; one found during the copying leaves the glyphs of the lower codes already
 * written to font.
 */
#include "tools/screenpng/font.h"

#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>

#include "common/cp437.h"

namespace screenpng {

namespace {

// More than any console font of 512 glyphs of 32 x 32 dots with its table.
constexpr size_t kMaxFontBytes = 1 << 20;

// The caller makes sure that at + 3 is inside b. Each char goes through uint8_t first, since a
// signed char such as B5h would otherwise widen to FFFFFFB5h. The bytes 72 B5 4A 86 give
// 864AB572h.
uint32_t Le32(std::string_view b, size_t at) {
    return static_cast<uint32_t>(static_cast<uint8_t>(b[at])) | static_cast<uint32_t>(static_cast<uint8_t>(b[at + 1])) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(b[at + 2])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(b[at + 3])) << 24;
}

struct Layout {
    size_t glyphs = 0;     // number of glyphs
    size_t charSize = 0;   // bytes a glyph
    size_t glyphStart = 0;
    size_t height = 0, width = 0;
    bool table = false;
    bool psf2 = false;
};

// The code point -> glyph map of a Unicode table (single code points only;
// sequences after 0xFFFE / 0xFE are combinations, not needed here).
std::map<char32_t, size_t> ReadTable(std::string_view bytes, const Layout& f) {
    std::map<char32_t, size_t> map;
    // The table follows the last glyph directly: 256 glyphs of 16 bytes after a 4-byte header put
    // it at 4100.
    size_t at = f.glyphStart + f.glyphs * f.charSize;
    for (size_t glyph = 0; glyph < f.glyphs && at < bytes.size(); ++glyph) {
        // Starts afresh for each glyph; once set, the rest of that glyph's entries are passed over
        // up to its end mark.
        bool sequence = false;
        if (f.psf2) {
            // UTF-8 code points, 0xFE starts a sequence, 0xFF ends the glyph.
            while (at < bytes.size()) {
                auto c = static_cast<uint8_t>(bytes[at]);
                if (c == 0xFF) { ++at; break; }
                if (c == 0xFE) { sequence = true; ++at; continue; }
                // A byte that cannot start a character counts as one byte long, so the scan still
                // moves forward.
                size_t n = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 1;
                char32_t u = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
                // The bound on at + i stops a character cut off by the end of the file; at then
                // passes the end and both loops finish.
                for (size_t i = 1; i < n && at + i < bytes.size(); ++i) u = (u << 6) | (static_cast<uint8_t>(bytes[at + i]) & 0x3F);
                at += n;
                // emplace keeps the first entry, so a code point listed for several glyphs goes to
                // the lowest of them.
                if (!sequence) map.emplace(u, glyph);
            }
        } else {
            // 16-bit code points, 0xFFFE starts a sequence, 0xFFFF ends the glyph.
            while (at + 1 < bytes.size()) {
                char32_t u = static_cast<uint8_t>(bytes[at]) | static_cast<uint8_t>(bytes[at + 1]) << 8;
                at += 2;
                if (u == 0xFFFF) break;
                if (u == 0xFFFE) { sequence = true; continue; }
                if (!sequence) map.emplace(u, glyph);
            }
        }
    }
    return map;
}

}  // namespace

std::string ParseConsoleFont(std::string_view bytes, Font& font) {
    Layout f;
    if (bytes.size() >= 4 && static_cast<uint8_t>(bytes[0]) == 0x36 && static_cast<uint8_t>(bytes[1]) == 0x04) {
        auto mode = static_cast<uint8_t>(bytes[2]);
        f.glyphs = (mode & 0x01) ? 512 : 256;
        f.charSize = static_cast<uint8_t>(bytes[3]);
        f.height = f.charSize;
        f.width = 8;
        f.glyphStart = 4;
        // Either of the two bits means that a table follows the glyphs.
        f.table = (mode & 0x06) != 0;
    } else if (bytes.size() >= 32 && Le32(bytes, 0) == 0x864AB572u) {
        size_t header = Le32(bytes, 8);
        f.table = (Le32(bytes, 12) & 1) != 0;
        f.glyphs = Le32(bytes, 16);
        f.charSize = Le32(bytes, 20);
        f.height = Le32(bytes, 24);
        f.width = Le32(bytes, 28);
        f.glyphStart = header;
        f.psf2 = true;
        // The header gives its own length, which is where the glyphs start, so it must cover the
        // 32 bytes read here and end within the file.
        if (header < 32 || header > bytes.size()) return "not a console font (a PSF 2 header that does not fit)";
    } else {
        return "not a console font (PSF 1 or 2)";
    }
    // At 8 dots a row is exactly one byte, so 16 rows must be 16 bytes; the copy below relies on
    // it.
    if (f.width != kGlyphWidth || f.height != kGlyphHeight || f.charSize != kGlyphHeight) {
        return "glyphs of " + std::to_string(f.width) + " x " + std::to_string(f.height) + " dots, not 8 x 16";
    }
    // The limit on the count is tested first and keeps the product small, at most 4096 * 16 =
    // 65536 bytes.
    if (f.glyphs > 4096 || f.glyphStart + f.glyphs * f.charSize > bytes.size()) return "the glyphs run past the end of the file";

    std::map<char32_t, size_t> table;
    if (f.table) table = ReadTable(bytes, f);
    for (int code = 0; code < 256; ++code) {
        size_t glyph = static_cast<size_t>(code);
        if (f.table) {
            char32_t u = common::Cp437ToUnicode(static_cast<uint8_t>(code));
            auto it = table.find(u);
            if (it == table.end()) {
                char text[80];
                std::snprintf(text, sizeof text, "no glyph for code page 437 code %02Xh (U+%04X)", code,
                              static_cast<unsigned>(u));
                return text;
            }
            // Below f.glyphs without a further test, because ReadTable only stores numbers of
            // glyphs it counted through.
            glyph = it->second;
        } else if (glyph >= f.glyphs) {
            return "fewer than 256 glyphs";
        }
        std::memcpy(font.glyphs[static_cast<size_t>(code)].data(), bytes.data() + f.glyphStart + glyph * f.charSize,
                    kGlyphHeight);
    }
    return "";
}

std::string LoadConsoleFont(const std::string& path, Font& font) {
    // gzread reads a file that is not compressed as it is.
    gzFile in = gzopen(path.c_str(), "rb");
    if (in == nullptr) return std::strerror(errno);
    std::string bytes;
    char chunk[16384];
    int got = 0;
    // The size is tested after each read, so bytes can pass the limit by less than one chunk
    // before the loop ends. This bounds the memory used however far a compressed file expands.
    while ((got = gzread(in, chunk, sizeof chunk)) > 0 && bytes.size() <= kMaxFontBytes)
        bytes.append(chunk, static_cast<size_t>(got));
    int error = 0;
    const char* why = got < 0 ? gzerror(in, &error) : nullptr;
    // Copied before gzclose, which frees the handle that gzerror's text belongs to and may change
    // errno.
    std::string reason = why != nullptr ? (error == Z_ERRNO ? std::strerror(errno) : why) : "";
    gzclose(in);
    if (got < 0) return reason;
    if (bytes.size() > kMaxFontBytes) return "larger than any console font";
    return ParseConsoleFont(bytes, font);
}

}  // namespace screenpng
