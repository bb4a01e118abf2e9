// screenpng_fontgen FONT OUT.cpp: the glyphs of a console font as a C++
// table (screenpng::BuiltInFont), made at build time from console-data's
// VGA font, so a picture a process does not read and unpack the font file.
#include <cstdio>
#include <fstream>
#include <string>

#include "tools/screenpng/font.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: screenpng_fontgen FONT OUT.cpp\n");
        return 2;
    }
    screenpng::Font font;
    std::string error = screenpng::LoadConsoleFont(argv[1], font);
    if (!error.empty()) {
        std::fprintf(stderr, "screenpng_fontgen: %s: %s\n", argv[1], error.c_str());
        return 1;
    }
    std::string text =
        "// Made by screenpng_fontgen from " + std::string(argv[1]) + "; do not edit.\n"
        "#include \"tools/screenpng/font.h\"\n\n"
        "namespace screenpng {\n\n"
        "const Font& BuiltInFont() {\n"
        "    static const Font font{{{\n";
    for (const auto& glyph : font.glyphs) {
        text += "        {";
        for (size_t row = 0; row < glyph.size(); ++row) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "0x%02X", glyph[row]);
            text += (row == 0 ? "" : ", ") + std::string(hex);
        }
        text += "},\n";
    }
    text += "    }}};\n    return font;\n}\n\n}  // namespace screenpng\n";
    std::ofstream out(argv[2], std::ios::binary);
    out << text;
    out.close();
    if (!out) {
        std::fprintf(stderr, "screenpng_fontgen: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
