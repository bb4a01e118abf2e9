// The sysop locks a real remote caller out: the door runs as its own process
// on the demo BBS that mkbbs writes, the caller sits on the other end of a
// socket with a terminal emulator for a screen, and the sysop's Alt-L comes
// through DOOR_KEYS while the caller waits at the first page prompt.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <string>

#include "tests/line/caller.h"

namespace linetest {
namespace {

namespace fs = std::filesystem;
using doortest::ReadFile;

struct Case {
    const char* name;
    const char* line;      // DOOR_LINE kind
    bool telnet;           // the caller speaks telnet
    const char* graphics;  // mkbbs option for the caller's terminal
    const char* file;      // the text file the caller must get
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class Lockout : public ::testing::TestWithParam<Case> {};

// The first cell of row whose characters from there spell text; column 0 when none.
int ColumnOf(const CallerScreen& screen, int row, const std::string& text) {
    for (int col = 1; col + int(text.size()) - 1 <= 80; ++col) {
        bool same = true;
        for (size_t i = 0; i < text.size() && same; ++i)
            same = screen.Cell(row, col + int(i)).chars[0] == uint32_t(uint8_t(text[i]));
        if (same) return col;
    }
    return 0;
}

int RowOf(const CallerScreen& screen, const std::string& text) {
    for (int row = 1; row <= 25; ++row)
        if (ColumnOf(screen, row, text) != 0) return row;
    return 0;
}

void ExpectColour(const VTermScreenCell& cell, int index, bool bold, const char* what) {
    SCOPED_TRACE(what);
    ASSERT_TRUE(VTERM_COLOR_IS_INDEXED(&cell.fg));
    EXPECT_EQ(cell.fg.indexed.idx, index);
    EXPECT_EQ(cell.attrs.bold != 0, bold);
}

TEST_P(Lockout, AltLShowsTheCallerTheLockoutTextThenHangsUpWithSecurityZero) {
    const Case c = GetParam();
    char pattern[] = "/tmp/lockoutcall-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const fs::path root = pattern;
    const fs::path bbs = root / "bbs";
    const std::string make = std::string(MKBBS_PROGRAM) + " " + bbs.string() + " --baud 38400 " + c.graphics +
                             " > " + (root / "mkbbs.txt").string();
    ASSERT_EQ(system(make.c_str()), 0) << ReadFile(root / "mkbbs.txt");
    const std::string text = ReadFile(bbs / "ra" / "txt" / c.file);
    ASSERT_FALSE(text.empty());

    // The sysop's second keyboard, opened read-write so neither end blocks.
    const fs::path fifo = root / "keys";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const int keys = open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(keys, 0);

    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    const int bbsEnd = fds[0];  // the BBS keeps its end: only the door can hang up
    const std::string err = (root / "err.txt").string();
    DoorProcess door;
    // bbs.env's two settings, as the demo BBS asks for them.
    StartDoorIn(door, (bbs / "node1").string(),
                {"RA=" + (bbs / "ra").string(), "DOS_DRIVE_C=" + bbs.string(), "DOOR_KEYS=" + fifo.string(),
                 std::string("DOOR_LINE=") + c.line + ":3"},
                {{bbsEnd, 3}}, err);
    Caller caller(fds[1], c.telnet);

    ASSERT_TRUE(caller.WaitFor([&] { return caller.Prompts() == 1 && caller.screen.Contains("SPACE"); }))
        << caller.screen.Text() << ReadFile(err);
    const size_t beforeKey = caller.data.size();
    ASSERT_EQ(write(keys, "\0\x26", 2), 2);  // Alt-L
    const auto pressed = Clock::now();

    // The connection ends while the door still owns it: the hang-up is the door's.
    ASSERT_TRUE(caller.WaitFor([&] { return caller.Ended(); }, 20)) << caller.screen.Text();
    ASSERT_TRUE(door.Wait(20)) << ReadFile(err);
    EXPECT_EQ(door.exitCode, 0) << ReadFile(err);
    const double hangUp = std::chrono::duration<double>(caller.endedAt - pressed).count();
    const double exit = std::chrono::duration<double>(door.endedAt - pressed).count();
    EXPECT_LE(caller.endedAt, door.endedAt);
    EXPECT_LT(exit, 10.0);
    RecordProperty("hang_up_seconds", std::to_string(hangUp));
    RecordProperty("exit_seconds", std::to_string(exit));

    // The file reached the caller byte for byte after the key, and nothing of
    // the sysop's own screen came with it.
    const std::string after = caller.data.substr(beforeKey);
    EXPECT_NE(after.find(text), std::string::npos) << after;
    EXPECT_FALSE(HasStatusBarText(caller.data));
    EXPECT_EQ(after.find("Terminating call"), std::string::npos);
    // Prompts 74 and 75 stand in only for a missing file.
    EXPECT_EQ(after.find("The sysop has locked you out"), std::string::npos);

    const std::string first = "You have been locked out of this BBS by the sysop.";
    const std::string second = "Leave a voice call or a letter if you want to talk.";
    const int row = RowOf(caller.screen, first);
    ASSERT_NE(row, 0) << caller.screen.Text();
    EXPECT_EQ(RowOf(caller.screen, second), row + 1) << caller.screen.Text();
    const int col = ColumnOf(caller.screen, row, first);
    if (std::string(c.graphics) == "--ansi") {
        // Bright white words in a bright red double frame, the second line plain white.
        ExpectColour(caller.screen.Cell(row, col), 7, true, "first line");
        ExpectColour(caller.screen.Cell(row + 1, ColumnOf(caller.screen, row + 1, second)), 7, false, "second line");
        EXPECT_EQ(caller.screen.Cell(row, 1).chars[0], 0x2551u) << caller.screen.Text();  // double vertical
        ExpectColour(caller.screen.Cell(row, 1), 1, true, "left frame");
        ExpectColour(caller.screen.Cell(row, 62), 1, true, "right frame");
        EXPECT_EQ(caller.screen.Cell(row - 1, 1).chars[0], 0x2554u);  // top left corner
    } else {
        EXPECT_EQ(col, 1);
        EXPECT_EQ(after.find("\x1b["), std::string::npos) << "colour codes to a plain caller";
    }

    doorlayer::ExitInfoRecord written;
    const std::string drop = ReadFile(bbs / "node1" / "EXITINFO.BBS");
    ASSERT_EQ(drop.size(), size_t(doorlayer::ExitInfoRecord::kSize));
    std::copy(drop.begin(), drop.end(), reinterpret_cast<char*>(written.data()));
    EXPECT_EQ(written.Security(), 0u);
    EXPECT_EQ(written.Baud(), 38400u);

    close(keys);
    close(bbsEnd);
    fs::remove_all(root);
}

INSTANTIATE_TEST_SUITE_P(Callers, Lockout,
                         ::testing::Values(Case{"SocketAnsi", "socket", false, "--ansi", "LOCKOUT.ANS"},
                                           Case{"TelnetAnsi", "telnet", true, "--ansi", "LOCKOUT.ANS"},
                                           Case{"TelnetPlain", "telnet", true, "--plain", "LOCKOUT.ASC"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace linetest
