// What every fuzz target that draws on a text screen checks after it: the
// window lies on the screen and the cursor inside the window. A broken
// screen prints where the cursor and the window are and aborts, which the
// fuzzer reports as a crash.
#pragma once

#include <cstdio>
#include <cstdlib>

#include "platform/terminal/screen.h"

namespace fuzzcheck {

[[noreturn]] inline void Broken(const char* what, const platform::TextScreen& screen) {
    const platform::Window& w = screen.GetWindow();
    std::fprintf(stderr, "%s: cursor row %d col %d, window %d %d %d %d, %d columns\n", what, screen.CursorRow(),
                 screen.CursorCol(), w.left, w.top, w.right, w.bottom, screen.Columns());
    std::abort();
}

inline void CheckScreen(const platform::TextScreen& screen) {
    const platform::Window& w = screen.GetWindow();
    if (w.left < 0 || w.top < 0 || w.left > w.right || w.top > w.bottom || w.right >= screen.Columns() ||
        w.bottom >= platform::TextScreen::kRows) {
        Broken("window off the screen", screen);
    }
    if (screen.CursorRow() < w.top || screen.CursorRow() > w.bottom || screen.CursorCol() < w.left ||
        screen.CursorCol() > w.right) {
        Broken("cursor outside the window", screen);
    }
}

}  // namespace fuzzcheck
