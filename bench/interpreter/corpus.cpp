/*
 * Builds benchmark text by appending random pieces to one string until it is long enough. A single
 * generator, seeded once, feeds both the choice of each piece and its contents, so adding,
 * dropping or reordering a draw changes the output after it. The column counter follows the cursor
 * and decides when a line ends.
 */
#include "bench/interpreter/corpus.h"

#include <array>
#include <string_view>

#include "common/splitmix.h"

namespace interpbench {

namespace {

// The corpus's numbers, the same everywhere for one seed.
class Random : public common::SplitMix64 {
public:
    using SplitMix64::SplitMix64;
    int Below(int n) { return static_cast<int>(Next() % static_cast<uint64_t>(n)); }
};

// Shades and half blocks of code page 437 (all above the C1 range).
constexpr std::array<uint8_t, 7> kBlocks = {0xB0, 0xB1, 0xB2, 0xDB, 0xDC, 0xDD, 0xDF};
constexpr std::array<std::string_view, 8> kWords = {"the", "BBS", "files", "sysop", "door", "node", "call", "ANSI"};

void Colour(std::string& out, Random& random) {
    out += "\x1b[";
    if (random.Below(3) == 0) out += "0;";
    if (random.Below(2) == 0) out += "1;";
    out += std::to_string(30 + random.Below(8));
    if (random.Below(2) == 0) {
        out += ';';
        out += std::to_string(40 + random.Below(8));
    }
    out += 'm';
}

}  // namespace

std::string MakeAnsiCorpus(size_t bytes, uint64_t seed) {
    Random random(seed);
    std::string out;
    out.reserve(bytes + 1024);
    int line = 0;
    // Size is tested between lines only, so the last line is finished even past the target.
    while (out.size() < bytes) {
        if (line % 200 == 0) out += "\x1b[0m\x1b[2J\x1b[H";
        int column = 1;
        while (column < 80) {
            int pick = random.Below(100);
            if (pick < 25) {
                Colour(out, random);
            } else if (pick < 75) {
                // The cap keeps a run within column 79: from column 75 it is 1 to 5 glyphs,
                // leaving column at most 80.
                int run = 1 + random.Below(std::min(12, 80 - column));
                uint8_t glyph = kBlocks[random.Below(static_cast<int>(kBlocks.size()))];
                out.append(static_cast<size_t>(run), static_cast<char>(glyph));
                column += run;
            } else if (pick < 88) {
                std::string_view word = kWords[random.Below(static_cast<int>(kWords.size()))];
                // A word needs room for its space too: "files" fits at column 74 (74 + 5 + 1 =
                // 80), but at 75 it ends the line.
                if (column + static_cast<int>(word.size()) + 1 > 80) break;
                out += word;
                out += ' ';
                column += static_cast<int>(word.size()) + 1;
            } else if (pick < 96) {
                int step = 1 + random.Below(std::min(8, 80 - column));
                out += "\x1b[" + std::to_string(step) + 'C';
                column += step;
            } else {
                int row = 1 + random.Below(25);
                // This may jump back left, so one line can hold far more than 79 characters.
                column = 1 + random.Below(60);
                out += "\x1b[" + std::to_string(row) + ';' + std::to_string(column) + 'H';
            }
        }
        out += "\x1b[0m\r\n";
        ++line;
    }
    return out;
}

}  // namespace interpbench
