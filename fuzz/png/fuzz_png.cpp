// Random bytes as ansirender --png takes them: through an interpreter over
// a silent sink onto a screen that keeps the rows scrolling off its top, then
// drawn as a PNG in a made-up font with the options the first byte picks.
// The picture must be a PNG of the size the options give, the screen's dump
// must read back to the same cells, and the same bytes given to the dump
// and font readers must be refused or read without a crash.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "doorlayer/screen/interpreter.h"
#include "platform/terminal/screen.h"
#include "tools/screenpng/font.h"
#include "tools/screenpng/picture.h"
#include "tools/screenpng/screendump.h"

namespace {

// AVATAR repeats make many rows from few bytes; this keeps each run short.
constexpr size_t kMaxInput = 256;
constexpr size_t kMaxKeptRows = 100;

std::vector<platform::Cell> kept;

void Keep(void*, const platform::Cell* row) {
    if (kept.size() / platform::TextScreen::kMaxColumns < kMaxKeptRows)
        kept.insert(kept.end(), row, row + platform::TextScreen::kMaxColumns);
}

const screenpng::Font& MadeUpFont() {
    static const screenpng::Font font = [] {
        screenpng::Font f;
        for (int code = 0; code < 256; ++code)
            for (int row = 0; row < screenpng::kGlyphHeight; ++row)
                f.glyphs[static_cast<size_t>(code)][static_cast<size_t>(row)] = static_cast<uint8_t>(code * 31 + row * 17);
        return f;
    }();
    return font;
}

[[noreturn]] void Broken(const char* what) {
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint8_t setup = data[0];
    std::string_view text(reinterpret_cast<const char*>(data + 1), std::min(size - 1, kMaxInput));

    static platform::TextScreen screen;
    screen = platform::TextScreen();
    kept.clear();
    const bool full = (setup & 4) != 0;
    if (full) screen.SetScrolledOffRow(Keep, nullptr);
    doorlayer::ModelInterpreter interpreter(screen);
    interpreter.Feed(text);
    screen.SetScrolledOffRow(nullptr, nullptr);

    screenpng::PictureOptions options;
    options.nineDots = (setup & 1) != 0;
    options.brightBackground = (setup & 2) != 0;
    options.scale = (setup & 0x18) == 0x18 ? 2 : 1;  // a quarter of the runs: scaled pictures cost the most
    screenpng::CellPage page = screenpng::ScreenPage(screen);
    if (full) {
        page.cells.insert(page.cells.begin(), kept.begin(), kept.end());
        screenpng::CropUnusedRows(page, options);
    }
    std::string png;
    if (!screenpng::EncodePng(page, MadeUpFont(), options, png).empty()) Broken("a page that fits was not drawn");
    if (png.size() < 33 || png.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0) Broken("not a PNG");
    auto be32 = [&](size_t at) {
        return static_cast<uint32_t>(static_cast<uint8_t>(png[at])) << 24 | static_cast<uint32_t>(static_cast<uint8_t>(png[at + 1])) << 16 |
               static_cast<uint32_t>(static_cast<uint8_t>(png[at + 2])) << 8 | static_cast<uint8_t>(png[at + 3]);
    };
    if (be32(16) != static_cast<uint32_t>(screenpng::PictureWidth(options)) ||
        be32(20) != static_cast<uint32_t>(screenpng::PictureHeight(page, options)))
        Broken("the PNG's size is not the picture's");

    // The dump of the screen reads back to what shows.
    platform::TextScreen back;
    if (!screenpng::ReadScreenDump(platform::ScreenDumpText(screen), back).empty()) Broken("a dump did not read back");
    for (int row = 0; row < platform::TextScreen::kRows; ++row) {
        for (int col = 0; col < screen.Columns(); ++col) {
            platform::Cell want = screen.At(row, col);
            if (want.ch == 0) want.ch = ' ';
            if (!(back.At(row, col) == want)) Broken("a dump read back to other cells");
        }
    }

    // The same bytes as a dump and as a font.
    platform::TextScreen other;
    (void)screenpng::ReadScreenDump(std::string_view(reinterpret_cast<const char*>(data), size), other);
    screenpng::Font font;
    (void)screenpng::ParseConsoleFont(std::string_view(reinterpret_cast<const char*>(data), size), font);
    return 0;
}
