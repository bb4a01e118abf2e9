// A whole call of the real door by an AVATAR caller whose terminal reads
// UTF-8 (libvterm): at each page prompt its screen is, cell by cell (text
// and colours), what the door's interpreter shows for the bytes a code page
// 437 caller got up to the same prompt.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "common/cp437.h"
#include "doorlayer/devices.h"
#include "doorlayer/screen/localscreen.h"
#include "doorlayer/files/systemfiles.h"
#include "platform/terminal/screen.h"
#include "tests/line/caller.h"
#include "doorlayer/state.h"

namespace linetest {
namespace {

namespace fs = std::filesystem;
using doortest::ReadFile;

// The door's local interpreter on a fresh 80 x 25 screen: what a code page
// 437 ANSI/AVATAR terminal shows for the bytes.
platform::TextScreen Reference(const std::string& bytes) {
    platform::TextScreen screen;
    doorlayer::devices.screen = &screen;
    doorlayer::state.files.QuietBell = true;
    doorlayer::ResetLocalInterpreter();
    doorlayer::InterpretLocalText(bytes);
    doorlayer::devices.screen = nullptr;
    return screen;
}

// The caller's 24 rows against the reference's rows that hold its cursor's
// row (the door assumes 80 x 24 when the line does not know the window);
// empty when they agree cell by cell, text and colours.
std::string Difference(const CallerScreen& screen, const platform::TextScreen& reference) {
    static constexpr int kPc[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    const int top = reference.CursorRow() < 24 ? 0 : reference.CursorRow() - 23;
    for (int r = 1; r <= 24; ++r) {
        for (int c = 1; c <= 80; ++c) {
            VTermScreenCell cell = screen.Cell(r, c);
            const platform::Cell want = reference.At(top + r - 1, c - 1);
            const uint32_t ch = cell.chars[0] ? cell.chars[0] : ' ';
            int attr = -1;
            if (VTERM_COLOR_IS_INDEXED(&cell.fg) && VTERM_COLOR_IS_INDEXED(&cell.bg)) {
                const int fg = cell.fg.indexed.idx < 8 ? kPc[cell.fg.indexed.idx] : 8 + kPc[cell.fg.indexed.idx - 8];
                attr = (cell.attrs.blink ? 0x80 : 0) | (kPc[cell.bg.indexed.idx & 7] << 4) | fg;
            }
            if (ch != common::Cp437ToUnicode(want.ch) || attr != want.attr)
                return "row " + std::to_string(r) + " column " + std::to_string(c) + ": U+" + std::to_string(ch) +
                       " attribute " + std::to_string(attr) + ", reference U+" +
                       std::to_string(common::Cp437ToUnicode(want.ch)) + " attribute " + std::to_string(want.attr);
        }
    }
    return {};
}

struct Bbs {
    fs::path root;
    fs::path bbs;
};

Bbs MakeAvatarBbs() {
    char pattern[] = "/tmp/utf8call-XXXXXX";
    Bbs b;
    if (mkdtemp(pattern) == nullptr) return b;
    b.root = pattern;
    b.bbs = b.root / "bbs";
    if (system((std::string(MKBBS_PROGRAM) + " " + b.bbs.string() + " --baud 38400 --avatar > /dev/null").c_str()) != 0)
        b.bbs.clear();
    return b;
}

void StartCall(DoorProcess& door, const Bbs& b, const std::string& terminal, int fd) {
    StartDoorIn(door, (b.bbs / "node1").string(),
                {"RA=" + (b.bbs / "ra").string(), "DOS_DRIVE_C=" + b.bbs.string(), "DOOR_LINE=telnet:3",
                 "DOOR_TERMINAL=" + terminal},
                {{fd, 3}}, (b.root / ("err-" + terminal + ".txt")).string());
    close(fd);
}

TEST(Utf8Call, AnAvatarCallerOnAUtf8TerminalSeesWhatACodePage437TerminalSees) {
    const Bbs b = MakeAvatarBbs();
    ASSERT_FALSE(b.bbs.empty());

    // A code page 437 caller first: the bytes up to each page prompt.
    std::string upTo[2];
    {
        int fds[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        DoorProcess door;
        StartCall(door, b, "cp437", fds[0]);
        Caller caller(fds[1], true);
        for (int page = 0; page < 2; ++page) {
            ASSERT_TRUE(caller.WaitFor([&] { return caller.Prompts() == page + 1 && caller.data.ends_with("\n\r"); }));
            upTo[page] = caller.data;
            caller.Key(" ");
        }
        ASSERT_NE(upTo[0].find('\x16'), std::string::npos) << "no AVATAR codes";
        caller.Key(" ");
        ASSERT_TRUE(door.Wait());
    }

    // The same call to a UTF-8 terminal.
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    DoorProcess door;
    StartCall(door, b, "utf8", fds[0]);
    Caller caller(fds[1], true);
    caller.screen.readsUtf8 = true;
    for (int page = 0; page < 2; ++page) {
        SCOPED_TRACE(page + 1);
        const platform::TextScreen reference = Reference(upTo[page]);
        std::string why;
        ASSERT_TRUE(caller.WaitFor([&] {
            why = Difference(caller.screen, reference);
            return why.empty();
        }, 10)) << why << "\n" << caller.screen.Text() << ReadFile(b.root / "err-utf8.txt");
        // AVATAR codes never reach the VT terminal.
        EXPECT_EQ(caller.data.find('\x16'), std::string::npos);
        caller.Key(" ");
    }
    ASSERT_TRUE(door.Wait());
    EXPECT_EQ(door.exitCode, 0);
    caller.Pump(50);
    EXPECT_TRUE(caller.data.ends_with("\x1b[?25h"));
    EXPECT_TRUE(caller.screen.Contains(doortest::Utf8("\xFE Trivolozenda ...  (v1.0)"))) << caller.screen.Text();
    fs::remove_all(b.root);
}

}  // namespace
}  // namespace linetest
