// interpreterbench [FILE]: the interpreter's throughput (one instance over a
// silent sink, as the local screen's and the caller models' are) beside
// libvterm's (parser and screen) on the same ANSI-art corpus, in one run.
// Without FILE the 20 MB corpus of ansicorpus is made in memory.
#include <vterm.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "bench/interpreter/corpus.h"
#include "doorlayer/screen/interpreter.h"
#include "platform/terminal/screen.h"

namespace {

constexpr int kRuns = 5;
constexpr size_t kChunk = 4096;  // bytes a write, as output arrives

using Seconds = std::chrono::duration<double>;

template <typename Feed>
double BestSeconds(Feed feed) {
    double best = 1e9;
    for (int run = 0; run < kRuns; ++run) {
        auto start = std::chrono::steady_clock::now();
        feed();
        best = std::min(best, Seconds(std::chrono::steady_clock::now() - start).count());
    }
    return best;
}

// bytewise: one call a byte, as the door's output path feeds the local
// screen's; otherwise one call a chunk.
double InterpreterSeconds(const std::string& corpus, bool bytewise, uint64_t& checksum) {
    platform::TextScreen screen;
    doorlayer::SilentSink sink(screen);
    doorlayer::AnsiInterpreter interpreter(sink);
    double seconds = BestSeconds([&] {
        screen = platform::TextScreen();
        interpreter.Reset();
        if (bytewise) {
            for (char c : corpus) interpreter.Feed(static_cast<uint8_t>(c));
        } else {
            for (size_t i = 0; i < corpus.size(); i += kChunk) {
                interpreter.Feed(std::string_view(corpus).substr(i, kChunk));
            }
        }
    });
    // The whole screen, cells and colours (the count of changes differs by
    // design: the text path makes a run one change).
    checksum = 1469598103934665603ULL;
    for (int row = 0; row < platform::TextScreen::kRows; ++row)
        for (int column = 0; column < screen.Columns(); ++column) {
            const platform::Cell cell = screen.At(row, column);
            checksum = (checksum ^ cell.ch) * 1099511628211ULL;
            checksum = (checksum ^ cell.attr) * 1099511628211ULL;
        }
    return seconds;
}

double VtermSeconds(const std::string& corpus, uint64_t& checksum) {
    VTerm* vt = vterm_new(25, 80);
    vterm_set_utf8(vt, 0);  // code page 437 bytes, not UTF-8
    VTermScreen* vts = vterm_obtain_screen(vt);
    double seconds = BestSeconds([&] {
        vterm_screen_reset(vts, 1);
        for (size_t i = 0; i < corpus.size(); i += kChunk) {
            vterm_input_write(vt, corpus.data() + i, std::min(kChunk, corpus.size() - i));
        }
    });
    VTermScreenCell cell;
    vterm_screen_get_cell(vts, VTermPos{24, 0}, &cell);
    checksum = cell.chars[0];
    vterm_free(vt);
    return seconds;
}

}  // namespace

int main(int argc, char** argv) {
    std::string corpus;
    if (argc > 1) {
        std::ifstream in(argv[1], std::ios::binary);
        if (!in) {
            std::perror(argv[1]);
            return 1;
        }
        corpus.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    } else {
        corpus = interpbench::MakeAnsiCorpus(20 * 1000 * 1000);
    }
    const double megabytes = static_cast<double>(corpus.size()) / 1e6;

    uint64_t ours = 0, bytewiseCheck = 0, theirs = 0;
    double interpreter = InterpreterSeconds(corpus, false, ours);
    double bytewise = InterpreterSeconds(corpus, true, bytewiseCheck);
    double vterm = VtermSeconds(corpus, theirs);

    std::printf("corpus:                   %.1f MB\n", megabytes);
    std::printf("interpreter, 4 KB writes: %8.1f MB/s\n", megabytes / interpreter);
    std::printf("interpreter, byte calls:  %8.1f MB/s\n", megabytes / bytewise);
    std::printf("libvterm, 4 KB writes:    %8.1f MB/s\n", megabytes / vterm);
    std::printf("ratio:                    %8.2f x (goal: at least 4 x)\n", vterm / interpreter);
    std::printf("ratio, byte calls:        %8.2f x\n", vterm / bytewise);
    if (ours != bytewiseCheck) std::printf("warning: the two ways of feeding left different screens\n");
    std::printf("(checks %llu %llu)\n", static_cast<unsigned long long>(ours), static_cast<unsigned long long>(theirs));
    return 0;
}
