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

TEST(TerminalRendererTest, SmallerTerminalGetsWhatFits) {
    SKIP_WITHOUT_PSEUDO_TERMINALS();
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave, 0);
    winsize size{};
    size.ws_row = 20;
    size.ws_col = 60;
    ASSERT_EQ(ioctl(slave, TIOCSWINSZ, &size), 0);
    TerminalRenderer r(slave, true);
    TextScreen s;
    for (int row = 0; row < 25; ++row) s.Put(row, 79, Cell{static_cast<uint8_t>('a' + row), 0x07});
    s.GotoXY(80, 25);
    std::string out = r.Render(s);
    EXPECT_EQ(out.find('a'), std::string::npos);       // column 80 is not there
    EXPECT_EQ(out.find("\x1b[21;"), std::string::npos);  // nor row 21
    EXPECT_NE(out.find("\x1b[20;1H"), std::string::npos);
    EXPECT_EQ(out.substr(out.size() - 8), "\x1b[20;60H");  // the cursor as near as it can be
    close(slave);
    close(master);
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
