#include "tools/screenpng/font.h"

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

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

// Calls found(code point, glyph) for each single code point of a Unicode
// table, in the table's order (sequences after 0xFFFE / 0xFE are
// combinations, not needed here).
template <typename Found>
void ReadTable(std::string_view bytes, const Layout& f, Found found) {
    size_t at = f.glyphStart + f.glyphs * f.charSize;
    for (size_t glyph = 0; glyph < f.glyphs && at < bytes.size(); ++glyph) {
        bool sequence = false;
        if (f.psf2) {
            // UTF-8 code points, 0xFE starts a sequence, 0xFF ends the glyph.
            while (at < bytes.size()) {
                auto c = static_cast<uint8_t>(bytes[at]);
                if (c == 0xFF) { ++at; break; }
                if (c == 0xFE) { sequence = true; ++at; continue; }
                size_t n = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 1;
                char32_t u = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
                for (size_t i = 1; i < n && at + i < bytes.size(); ++i) u = (u << 6) | (static_cast<uint8_t>(bytes[at + i]) & 0x3F);
                at += n;
                if (!sequence) found(u, glyph);
            }
        } else {
            // 16-bit code points, 0xFFFE starts a sequence, 0xFFFF ends the glyph.
            while (at + 1 < bytes.size()) {
                char32_t u = static_cast<uint8_t>(bytes[at]) | static_cast<uint8_t>(bytes[at + 1]) << 8;
                at += 2;
                if (u == 0xFFFF) break;
                if (u == 0xFFFE) { sequence = true; continue; }
                if (!sequence) found(u, glyph);
            }
        }
    }
}

// For each code page 437 code, the first glyph the table gives its code
// point; kNone for a code without one. The codes are looked up by their
// code points, sorted once: the table is read once and nothing is allocated.
constexpr size_t kNone = ~size_t{0};
std::array<size_t, 256> GlyphsByTable(std::string_view bytes, const Layout& f) {
    std::array<std::pair<char32_t, uint8_t>, 256> byPoint;
    for (int code = 0; code < 256; ++code)
        byPoint[static_cast<size_t>(code)] = {common::Cp437ToUnicode(static_cast<uint8_t>(code)), static_cast<uint8_t>(code)};
    std::sort(byPoint.begin(), byPoint.end());
    std::array<size_t, 256> glyphs;
    glyphs.fill(kNone);
    ReadTable(bytes, f, [&](char32_t u, size_t glyph) {
        auto [first, last] = std::equal_range(byPoint.begin(), byPoint.end(), std::pair<char32_t, uint8_t>{u, 0},
                                              [](const auto& a, const auto& b) { return a.first < b.first; });
        for (auto it = first; it != last; ++it)
            if (glyphs[it->second] == kNone) glyphs[it->second] = glyph;
    });
    return glyphs;
}

// The bytes of a gzip file inflated (each member after the other, as gzread
// reads them), or the bytes as they are when they are not gzip. Empty with
// why set when the data is broken or too large.
std::string Inflated(std::string bytes, std::string& why) {
    if (bytes.size() < 2 || static_cast<uint8_t>(bytes[0]) != 0x1F || static_cast<uint8_t>(bytes[1]) != 0x8B)
        return bytes;
    z_stream z{};
    if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) {
        why = "out of memory";
        return "";
    }
    std::string out;
    char chunk[16384];
    z.next_in = reinterpret_cast<Bytef*>(bytes.data());
    z.avail_in = static_cast<uInt>(bytes.size());
    int status = Z_OK;
    while (status == Z_OK && out.size() <= kMaxFontBytes) {
        z.next_out = reinterpret_cast<Bytef*>(chunk);
        z.avail_out = sizeof chunk;
        status = inflate(&z, Z_NO_FLUSH);
        out.append(chunk, sizeof chunk - z.avail_out);
        // Another member may follow the end of one.
        if (status == Z_STREAM_END && z.avail_in > 0) status = inflateReset(&z);
        if (status == Z_BUF_ERROR && z.avail_in == 0) {
            why = "unexpected end of file";
            break;
        }
    }
    if (status != Z_STREAM_END && why.empty() && out.size() <= kMaxFontBytes)
        why = z.msg != nullptr ? z.msg : "broken compressed data";
    inflateEnd(&z);
    return why.empty() ? out : "";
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
        if (header < 32 || header > bytes.size()) return "not a console font (a PSF 2 header that does not fit)";
    } else {
        return "not a console font (PSF 1 or 2)";
    }
    if (f.width != kGlyphWidth || f.height != kGlyphHeight || f.charSize != kGlyphHeight) {
        return "glyphs of " + std::to_string(f.width) + " x " + std::to_string(f.height) + " dots, not 8 x 16";
    }
    if (f.glyphs > 4096 || f.glyphStart + f.glyphs * f.charSize > bytes.size()) return "the glyphs run past the end of the file";

    std::array<size_t, 256> byTable{};
    if (f.table) byTable = GlyphsByTable(bytes, f);
    for (int code = 0; code < 256; ++code) {
        size_t glyph = static_cast<size_t>(code);
        if (f.table) {
            glyph = byTable[static_cast<size_t>(code)];
            if (glyph == kNone) {
                char text[80];
                std::snprintf(text, sizeof text, "no glyph for code page 437 code %02Xh (U+%04X)", code,
                              static_cast<unsigned>(common::Cp437ToUnicode(static_cast<uint8_t>(code))));
                return text;
            }
        } else if (glyph >= f.glyphs) {
            return "fewer than 256 glyphs";
        }
        std::memcpy(font.glyphs[static_cast<size_t>(code)].data(), bytes.data() + f.glyphStart + glyph * f.charSize,
                    kGlyphHeight);
    }
    return "";
}

std::string LoadConsoleFont(const std::string& path, Font& font) {
    // Read whole with plain reads and inflated in memory (a font is a few
    // kB): gzread's buffers and state cost a picture's process more.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::strerror(errno);
    std::string bytes;
    char chunk[16384];
    ssize_t got = 0;
    while (bytes.size() <= kMaxFontBytes && (got = read(fd, chunk, sizeof chunk)) != 0) {
        if (got < 0) {
            if (errno == EINTR) continue;
            const int error = errno;
            close(fd);
            return std::strerror(error);
        }
        bytes.append(chunk, static_cast<size_t>(got));
    }
    close(fd);
    if (bytes.size() > kMaxFontBytes) return "larger than any console font";
    std::string why;
    bytes = Inflated(std::move(bytes), why);
    if (!why.empty()) return why;
    if (bytes.size() > kMaxFontBytes) return "larger than any console font";
    return ParseConsoleFont(bytes, font);
}

}  // namespace screenpng
