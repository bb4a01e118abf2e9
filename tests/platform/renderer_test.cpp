#include "platform/terminal/renderer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "tests/support/pty.h"

namespace platform {
namespace {

size_t Count(const std::string& haystack, const std::string& needle) {
    size_t n = 0;
    for (size_t at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + 1)) ++n;
    return n;
}

TEST(TerminalRendererTest, OneCellChangeRedrawsOnlyThatCell) {
    TerminalRenderer r(-1, true);
    TextScreen s;
    for (int i = 0; i < 80; ++i) s.WriteGlyph('x');
    std::string full = r.Render(s);
    EXPECT_EQ(full.rfind("\x1b[0m\x1b[2J", 0), 0u);
    EXPECT_EQ(Count(full, "x"), 80u);
    EXPECT_EQ(r.Render(s), "");  // nothing changed, nothing sent

    s.Put(2, 4, Cell{0xC4, 0x1E});  // yellow on blue ─
    EXPECT_EQ(r.Render(s), "\x1b[3;5H\x1b[0;93;44m─\x1b[2;1H");
    // The next cell in the same colour needs neither a move nor colours,
    // and the cursor is put back where the screen has it.
    s.Put(2, 5, Cell{'A', 0x1E});
    s.Put(2, 6, Cell{'B', 0x9C});  // blinking light red on blue
    EXPECT_EQ(r.Render(s), "\x1b[3;6HA\x1b[0;5;91;44mB\x1b[2;1H");
    s.GotoXY(10, 5);
    EXPECT_EQ(r.Render(s), "\x1b[5;10H");
    // A short run of unchanged plain cells is written through, not moved past;
    // a long one is moved past.
    s.Put(1, 2, Cell{'C', 0x07});
    s.Put(1, 5, Cell{'D', 0x07});
    s.Put(1, 30, Cell{'E', 0x07});
    EXPECT_EQ(r.Render(s), "\x1b[2;3H\x1b[0;37;40mC  D\x1b[2;31HE\x1b[5;10H");
}

TEST(TerminalRendererTest, GlyphsOfControlCodesAndColours) {
    TerminalRenderer r(-1, true);
    TextScreen s;
    r.Render(s);
    s.Put(0, 0, Cell{0x01, 0x07});
    s.Put(0, 1, Cell{0x00, 0x70});
    s.Put(0, 2, Cell{0xDB, 0x06});  // brown: ANSI colour 3
    std::string out = r.Render(s);
    // The cursor is already at 1,1 in grey on black; ☺ may be wide, so the
    // next cell is placed by a move.
    EXPECT_EQ(out, "☺\x1b[1;2H\x1b[0;30;47m \x1b[0;33;40m█\x1b[1;1H");
    // Without UTF-8: code page 437 bytes, control codes as "?".
    TerminalRenderer raw(-1, false);
    raw.Render(TextScreen());
    std::string rawOut = raw.Render(s);
    EXPECT_EQ(rawOut, "?\x1b[0;30;47m \x1b[0;33;40m\xDB\x1b[1;1H");
}

TEST(TerminalRendererTest, ModeChangeRedrawsEverything) {
    TerminalRenderer r(-1, true);
    TextScreen s;
    r.Render(s);
    s.SetMode(1);
    std::string out = r.Render(s);
    EXPECT_EQ(out.rfind("\x1b[0m\x1b[2J", 0), 0u);
    EXPECT_EQ(Count(out, " "), 40u * 25u);
}

TEST(TerminalRendererTest, PresentWritesToTheTerminalAndSuspendGivesItBack) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    fcntl(fds[0], F_SETFL, O_NONBLOCK);
    auto drain = [&] {
        std::string got;
        char buf[65536];
        ssize_t n;
        while ((n = read(fds[0], buf, sizeof buf)) > 0) got.append(buf, static_cast<size_t>(n));
        return got;
    };
    {
        TerminalRenderer r(fds[1], true);
        TextScreen s;
        r.Present(s);
        std::string first = drain();
        EXPECT_EQ(first.rfind("\x1b[?1049h", 0), 0u);
        r.Present(s);
        EXPECT_EQ(drain(), "");
        r.Suspend();
        EXPECT_NE(drain().find("\x1b[?1049l"), std::string::npos);
        s.WriteGlyph('q');
        r.Present(s);  // suspended: nothing drawn
        EXPECT_EQ(drain(), "");
        r.Resume();
        r.Present(s);
        std::string again = drain();
        EXPECT_EQ(again.rfind("\x1b[?1049h", 0), 0u);
        EXPECT_NE(again.find('q'), std::string::npos);
    }
    EXPECT_NE(drain().find("\x1b[?1049l"), std::string::npos);  // destroyed: terminal given back
    close(fds[0]);
    close(fds[1]);
}

// A pseudo-terminal of the given size, for the renderer to measure.
struct SizedTerminal {
    int master = -1, slave = -1;
    SizedTerminal(int rows, int columns) {
        master = posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return;
        slave = open(ptsname(master), O_RDWR | O_NOCTTY);
        Resize(rows, columns);
    }
    void Resize(int rows, int columns) const {
        winsize size{};
        size.ws_row = static_cast<unsigned short>(rows);
        size.ws_col = static_cast<unsigned short>(columns);
        ioctl(slave, TIOCSWINSZ, &size);
    }
    ~SizedTerminal() {
        if (slave >= 0) close(slave);
        if (master >= 0) close(master);
    }
};

// What a terminal of 24 rows shows after the renderer's bytes: the first
// character of each row (moves, clears and colours are all the renderer sends).
struct FirstColumn {
    std::string rows = std::string(24, ' ');
    int row = 0, col = 0;
    void Feed(const std::string& out) {
        for (size_t i = 0; i < out.size(); ++i) {
            if (out[i] != '\x1b') {
                if (col == 0 && row < 24) rows[static_cast<size_t>(row)] = out[i];
                ++col;
                continue;
            }
            size_t end = out.find_first_of("HJm", i);
            std::string params = out.substr(i + 2, end - i - 2);
            if (out[end] == 'H') {
                row = std::stoi(params) - 1;
                col = std::stoi(params.substr(params.find(';') + 1)) - 1;
            } else if (out[end] == 'J') {
                rows = std::string(24, ' ');
            }
            i = end;
        }
    }
};

// At 80 x 24 one row of the 25 is left out: the top row while the cursor is
// below it, else row 23; the status bar (rows 24, 25) and the cursor's row
// are always there. Smaller than that, one line names the size needed.
TEST(TerminalRendererTest, A24RowTerminalKeepsTheBarAndTheCursorRow) {
    SKIP_WITHOUT_PSEUDO_TERMINALS();
    SizedTerminal t(24, 80);
    ASSERT_GE(t.slave, 0);
    TerminalRenderer r(t.slave, true);
    TextScreen s;
    for (int row = 0; row < 25; ++row) s.Put(row, 0, Cell{static_cast<uint8_t>('a' + row), 0x07});
    FirstColumn view;
    struct Step {
        int cursorRow;  // 1-based screen row
        std::string shown;
        int terminalCursorRow;
    };
    const Step steps[] = {
        {1, "abcdefghijklmnopqrstuvxy", 1},   // row 23 (w) left out
        {5, "bcdefghijklmnopqrstuvwxy", 4},   // row 1 (a) left out
        {23, "bcdefghijklmnopqrstuvwxy", 22},
        {25, "bcdefghijklmnopqrstuvwxy", 24},
        {1, "abcdefghijklmnopqrstuvxy", 1},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.cursorRow);
        s.GotoXY(1, step.cursorRow);
        std::string out = r.Render(s);
        view.Feed(out);
        EXPECT_EQ(view.rows, step.shown);
        EXPECT_EQ(view.row + 1, step.terminalCursorRow);
        EXPECT_EQ(out.find("\x1b[25;"), std::string::npos);
    }
}

TEST(TerminalRendererTest, TooSmallATerminalGetsANoticeUntilItGrows) {
    SKIP_WITHOUT_PSEUDO_TERMINALS();
    SizedTerminal t(20, 60);
    ASSERT_GE(t.slave, 0);
    TerminalRenderer r(t.slave, true);
    TextScreen s;
    s.Put(0, 0, Cell{'q', 0x07});
    std::string out = r.Render(s);
    EXPECT_NE(out.find("The door needs 80 x 24; this terminal is 60 x 20"), std::string::npos) << out;
    EXPECT_EQ(out.find('q'), std::string::npos);
    s.Put(0, 1, Cell{'r', 0x07});
    EXPECT_EQ(r.Render(s), "");  // said once; the call goes on
    t.Resize(25, 80);
    r.Invalidate();  // as a change of size does
    out = r.Render(s);
    EXPECT_NE(out.find("qr"), std::string::npos) << testing::PrintToString(out);
}

TEST(MakeRendererTest, SettingsAndDefaults) {
    setenv("DOOR_SCREEN", "headless", 1);
    std::string error;
    EXPECT_NE(dynamic_cast<HeadlessRenderer*>(MakeRenderer(false, &error).get()), nullptr);
    setenv("DOOR_SCREEN", "terminal", 1);
    EXPECT_NE(dynamic_cast<HeadlessRenderer*>(MakeRenderer(true, &error).get()), nullptr);
    EXPECT_NE(error.find("standard output"), std::string::npos);
    error.clear();
    EXPECT_NE(dynamic_cast<TerminalRenderer*>(MakeRenderer(false, &error).get()), nullptr);
    EXPECT_EQ(error, "");
    setenv("DOOR_SCREEN", "colour", 1);
    MakeRenderer(false, &error);
    EXPECT_NE(error.find("DOOR_SCREEN=colour"), std::string::npos);
    unsetenv("DOOR_SCREEN");
}

}  // namespace
}  // namespace platform
