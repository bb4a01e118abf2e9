// Cost of the terminal renderer: a full-screen redraw, a one-cell change and
// a scrolled screen, in microseconds and bytes, written to /dev/null or to a
// pipe that a thread drains (as a terminal would read it).
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "platform/terminal/renderer.h"

namespace {

using platform::Cell;
using platform::TerminalRenderer;
using platform::TextScreen;

// A busy screen: every cell a different character and colour.
void Fill(TextScreen& s, int seed) {
    // Characters run from 32 to 231, so no control byte below 32 is drawn; row 1, column 0 with
    // seed 0 gives 32 + 80 = 112. Raising the seed by one changes both the character and the
    // colour of every cell, which the diff pattern in Report relies on.
    for (int r = 0; r < TextScreen::kRows; ++r)
        for (int c = 0; c < TextScreen::kMaxColumns; ++c)
            s.Put(r, c, Cell{static_cast<uint8_t>(32 + (r * 80 + c + seed) % 200), static_cast<uint8_t>((r + c + seed) % 256)});
}

// Averages for one round: the time of step, Render and write together, and the bytes Render
// produced.
struct Figure {
    double micros;
    double bytes;
};

// A page of text as the door shows it: a few colours, mostly letters.
void Page(TextScreen& s, int seed) {
    // The modulus sizeof text - 1 leaves out the closing NUL. Each row starts 7 characters further
    // into the sentence, so neighbouring rows differ, and each has three colour runs: columns 0 to
    // 19, 20 to 59 and the rest.
    static const char text[] = "The sysop of this BBS has been on line for 1234 minutes today. ";
    for (int r = 0; r < TextScreen::kRows; ++r)
        for (int c = 0; c < TextScreen::kMaxColumns; ++c)
            s.Put(r, c, Cell{static_cast<uint8_t>(text[(r * 7 + c + seed) % (sizeof text - 1)]),
                             static_cast<uint8_t>(c < 20 ? 0x0E : c < 60 ? 0x07 : 0x1F)});
}

// prepare runs untimed before each round (its drawing is sent untimed too).
template <typename Prepare, typename Step>
Figure Measure(int fd, int rounds, Prepare prepare, Step step) {
    // Each measurement has its own renderer and screen, so no pattern starts from what another one
    // left.
    TerminalRenderer r(fd, true);
    TextScreen s;
    Fill(s, 0);
    r.Present(s);  // enter the alternate screen, draw once
    size_t bytes = 0;
    std::chrono::steady_clock::duration spent{};
    for (int i = 0; i < rounds; ++i) {
        // What prepare draws is presented before the clock starts, which leaves only the changes
        // made by step for the timed Render.
        prepare(s, i, r);
        r.Present(s);
        auto start = std::chrono::steady_clock::now();
        step(s, i, r);
        // Render and write are called separately here so that the bytes can be counted. On a pipe
        // the write may wait for the reader, and that wait is part of the time.
        std::string out = r.Render(s);
        ssize_t ignored = write(fd, out.data(), out.size());
        (void)ignored;
        spent += std::chrono::steady_clock::now() - start;
        bytes += out.size();
    }
    double micros = std::chrono::duration<double, std::micro>(spent).count();
    return {micros / rounds, static_cast<double>(bytes) / rounds};
}

void Nothing(TextScreen&, int, TerminalRenderer&) {}

void Report(const char* target, int fd) {
    const int rounds = 2000;
    // Whole-screen patterns run 200 rounds and the small ones 20000, since a short step needs more
    // rounds for a steady average.
    Figure full = Measure(fd, rounds / 10, Nothing, [](TextScreen& s, int i, TerminalRenderer& r) {
        Fill(s, i + 1);
        r.Invalidate();
    });
    Figure page = Measure(fd, rounds / 10, Nothing, [](TextScreen& s, int i, TerminalRenderer& r) {
        Page(s, i);
        r.Invalidate();
    });
    // The same drawing as the first pattern but without Invalidate, so the renderer compares the
    // screens although every cell differs.
    Figure changed = Measure(fd, rounds / 10, Nothing, [](TextScreen& s, int i, TerminalRenderer&) { Fill(s, i + 1); });
    Figure one = Measure(fd, rounds * 10, Nothing, [](TextScreen& s, int i, TerminalRenderer&) {
        // The letter changes each round, also from Z back to A; an unchanged cell would leave
        // nothing to send.
        s.Put(12, 40, Cell{static_cast<uint8_t>('A' + i % 26), 0x1E});
    });
    Figure typed = Measure(fd, rounds * 10, Nothing, [](TextScreen& s, int i, TerminalRenderer&) {
        s.SetTextAttr(0x0F);
        s.WriteGlyph(static_cast<uint8_t>('a' + i % 26));
    });
    // prepare draws a full page again before each round, because repeated scrolling alone would
    // soon leave an empty screen to scroll.
    Figure scroll = Measure(
        fd, rounds / 10, [](TextScreen& s, int i, TerminalRenderer&) { Page(s, i); },
        [](TextScreen& s, int, TerminalRenderer&) { s.ScrollUp(); });
    std::printf("%-10s %-36s %10.1f us %9.0f bytes\n", target, "full redraw, every cell a new colour", full.micros, full.bytes);
    std::printf("%-10s %-36s %10.1f us %9.0f bytes\n", target, "full redraw, a page of text", page.micros, page.bytes);
    std::printf("%-10s %-36s %10.1f us %9.0f bytes\n", target, "every cell changed (diff)", changed.micros, changed.bytes);
    std::printf("%-10s %-36s %10.1f us %9.0f bytes\n", target, "one cell changed", one.micros, one.bytes);
    std::printf("%-10s %-36s %10.1f us %9.0f bytes\n", target, "typing, scrolls included (average)", typed.micros, typed.bytes);
    std::printf("%-10s %-36s %10.1f us %9.0f bytes\n", target, "a page of text scrolled one row", scroll.micros, scroll.bytes);
}

}  // namespace

int main() {
    int null = open("/dev/null", O_WRONLY);
    if (null < 0) {
        std::perror("/dev/null");
        return 1;
    }
    std::printf("terminal renderer, per redraw:\n");
    Report("/dev/null", null);
    close(null);

    int fds[2];
    if (pipe(fds) != 0) {
        std::perror("pipe");
        return 1;
    }
    // A pipe holds a limited amount, so without this thread the writes in Measure would block for
    // good once it is full.
    std::thread reader([fd = fds[0]] {
        char buf[65536];
        while (read(fd, buf, sizeof buf) > 0) {
        }
    });
    Report("pipe", fds[1]);
    // Closing the write end makes the thread's read return 0 and ends its loop. The join has to
    // come after it, and the read end stays open until the thread is done with it.
    close(fds[1]);
    reader.join();
    close(fds[0]);
    return 0;
}
