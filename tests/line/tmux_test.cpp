// A real telnet in a real terminal emulator: tmux with a UTF-8 locale and
// TERM=xterm-256color calls the door through doorhost; the pane, read back
// with its colours, shows page 1 and page 2 cell by cell as the door's own
// screen does.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "common/cp437.h"
#include "tests/door/callfixture.h"
#include "tests/line/caller.h"
#include "tests/support/launch.h"
#include "tests/support/loopback.h"
#include "tests/support/pty.h"
#include "tests/support/tmuxpane.h"

namespace linetest {
namespace {

namespace fs = std::filesystem;

using testsupport::PaneCell;
using testsupport::PaneRow;
using testsupport::ParsePane;
using testsupport::Shell;

// The door's screen and the pane, cell by cell over the door's window
// (rows 1 to 23); the pane's row 24 is blank, as the caller has no status
// bar. Empty when they agree, else the first difference.
std::string Difference(const doortest::Dump& dump, const std::vector<PaneRow>& pane) {
    if (pane.size() < 24) return "the pane has " + std::to_string(pane.size()) + " rows";
    for (int r = 1; r <= 24; ++r) {
        std::u32string expected;
        if (r <= 23) {
            const std::string& utf8 = dump.Row(r);
            for (size_t i = 0; i < utf8.size();) {
                unsigned char c = static_cast<unsigned char>(utf8[i]);
                int more = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
                char32_t u = more ? c & (0x3F >> more) : c;
                for (int k = 1; k <= more; ++k) u = (u << 6) | (utf8[i + k] & 0x3F);
                expected += u;
                i += 1 + more;
            }
        }
        const PaneRow& row = pane[size_t(r - 1)];
        for (int col = 1; col <= 80; ++col) {
            char32_t want = col <= int(expected.size()) ? expected[size_t(col - 1)] : U' ';
            int wantAttr = r <= 23 ? dump.Attr(r, col) : 0x07;
            PaneCell got = col <= int(row.size()) ? row[size_t(col - 1)] : PaneCell{};
            if (got.ch != want || got.attr != wantAttr) {
                char text[160];
                std::snprintf(text, sizeof text, "row %d column %d: pane U+%04X attribute %02X, door U+%04X attribute %02X",
                              r, col, unsigned(got.ch), got.attr, unsigned(want), wantAttr);
                return text;
            }
        }
    }
    return {};
}

struct Host {
    pid_t pid = -1;
    ~Host() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }
};

class TmuxCall : public testing::TestWithParam<const char*> {};

TEST_P(TmuxCall, PagesInTheTerminalAreTheDoorsScreenCellByCell) {
    SKIP_WITHOUT_PSEUDO_TERMINALS();
    // Both are test packages (scripts/install-deps.sh): a machine without them fails here, never skips.
    ASSERT_EQ(access(TELNET_PROGRAM, X_OK), 0) << "no telnet client (apt-get install telnet)";
    ASSERT_EQ(access(TMUX_PROGRAM, X_OK), 0) << "no tmux (apt-get install tmux)";
    const std::string setting = GetParam();

    char pattern[] = "/tmp/tmuxcall-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const fs::path root = pattern;
    ASSERT_EQ(system((std::string(MKBBS_PROGRAM) + " " + (root / "bbs").string() + " > /dev/null").c_str()), 0);
    const fs::path dumpPath = root / "screen.txt";
    const fs::path hostLog = root / "host.log";

    Host host;
    testsupport::Launch launch;
    launch.program = DOORHOST_PROGRAM;
    launch.args = {(root / "bbs").string(), "--port", "0", "--nodes", "1", "--door", DOOR_PROGRAM};
    launch.inheritEnvironment = true;
    launch.env = {setting == "auto" ? std::string("DOOR_TERMINAL") : "DOOR_TERMINAL=" + setting,
                  "DOOR_SCREEN_DUMP=" + dumpPath.string()};
    launch.outPath = hostLog.string();
    host.pid = testsupport::Start(launch);
    std::string port;
    for (int i = 0; i < 500 && port.empty(); ++i) {
        std::string log = doortest::ReadFile(hostLog);
        size_t at = log.find("127.0.0.1:");
        if (at != std::string::npos && log.find('\n', at) != std::string::npos)
            port = std::to_string(std::stoi(log.substr(at + 10)));
        else
            usleep(10000);
    }
    ASSERT_FALSE(port.empty()) << doortest::ReadFile(hostLog);

    // A tmux server of the test's own, on its own socket.
    const std::string tmux = std::string("LC_ALL=C.UTF-8 ") + TMUX_PROGRAM + " -u -L tmuxcall" +
                             std::to_string(getpid()) + "-" + setting + " -f /dev/null";
    const testsupport::TmuxServer server{tmux};
    Shell(tmux + " new-session -d -x 80 -y 24 'env TERM=xterm-256color LC_ALL=C.UTF-8 " + TELNET_PROGRAM +
        " 127.0.0.1 " + port + "'");

    // doorhost asks the caller's name first: Enter calls as a guest.
    {
        auto start = Clock::now();
        while (SecondsSince(start) < 10 && Shell(tmux + " capture-pane -p").find("Your name") == std::string::npos)
            usleep(20000);
        ASSERT_NE(Shell(tmux + " capture-pane -p").find("Your name"), std::string::npos) << Shell(tmux + " capture-pane -p");
        Shell(tmux + " send-keys Enter");
    }

    // The pane and the door's screen agree once the door waits at the page's prompt.
    doortest::Dump page1;
    auto agree = [&](const std::function<bool(const doortest::Dump&)>& pageShown, std::string& why,
                     doortest::Dump& dump) {
        auto start = Clock::now();
        while (SecondsSince(start) < 20) {
            dump = doortest::Dump::Parse(doortest::ReadFile(dumpPath));
            std::vector<PaneRow> pane;
            std::string problem;
            if (dump.valid && pageShown(dump)) {
                if (!ParsePane(Shell(tmux + " capture-pane -e -p -N"), pane, problem)) {
                    why = problem;
                    return false;
                }
                why = Difference(dump, pane);
                if (why.empty()) return true;
            }
            usleep(50000);
        }
        return false;
    };
    std::string why;
    ASSERT_TRUE(agree([](const doortest::Dump& d) { return d.Contains("you have to press"); }, why, page1))
        << why << "\n" << Shell(tmux + " capture-pane -p");
    // The box is drawn in Unicode's box characters, from row 1.
    EXPECT_NE(page1.Row(1).find("┌"), std::string::npos);
    const std::string pane1 = Shell(tmux + " capture-pane -p");
    EXPECT_EQ(pane1.substr(0, pane1.find('\n')), page1.Row(1));

    Shell(tmux + " send-keys ' '");
    doortest::Dump page2;
    ASSERT_TRUE(agree([&](const doortest::Dump& d) { return d.Contains("you have to press") && d.rows != page1.rows; },
                      why, page2))
        << why << "\n" << Shell(tmux + " capture-pane -p");
    Shell(tmux + " send-keys ' '");
    fs::remove_all(root);
}

INSTANTIATE_TEST_SUITE_P(Settings, TmuxCall, testing::Values("utf8", "auto"));

// The sysop locks a UTF-8 telnet caller out with a lockout text that holds
// ANSI music: the pane shows the text around the tune in its place, nothing
// of the music sequence (whose ESC [ M would delete lines on a VT terminal),
// and the terminal's bell is never rung.
TEST(TmuxLockout, ATuneInTheLockoutTextLeavesNothingOnTheTerminal) {
    SKIP_WITHOUT_PSEUDO_TERMINALS();
    ASSERT_EQ(access(TELNET_PROGRAM, X_OK), 0) << "no telnet client (apt-get install telnet)";
    ASSERT_EQ(access(TMUX_PROGRAM, X_OK), 0) << "no tmux (apt-get install tmux)";
    char pattern[] = "/tmp/tmuxlockout-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const fs::path root = pattern;
    const fs::path bbs = root / "bbs";
    ASSERT_EQ(system((std::string(MKBBS_PROGRAM) + " " + bbs.string() + " --baud 38400 --ansi > /dev/null").c_str()), 0);
    // Tunes inside a line, between lines and split by a colour change.
    const std::string lockout =
        "\x1b[2J\x1b[1;1HLocked out.\x1b[MT120L16CDE\x0e The rest of the line.\r\n"
        "\x1b[MMBO4L32C#D-P32\x03Second line\r\n"
        "\x1b[1;33mThird\x1b[MMFL32>C<C\x0e line\x1b[0m\r\n";
    for (const char* name : {"LOCKOUT.ANS", "LOCKOUT.ASC"}) {
        FILE* f = std::fopen((bbs / "ra" / "txt" / name).c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(lockout.data(), 1, lockout.size(), f);
        std::fclose(f);
    }

    int port = 0;
    const int listener = testsupport::ListenLoopback(port);
    ASSERT_GE(listener, 0);

    const std::string tmux = std::string("LC_ALL=C.UTF-8 ") + TMUX_PROGRAM + " -u -L tmuxlockout" +
                             std::to_string(getpid()) + " -f /dev/null";
    const testsupport::TmuxServer server{tmux};
    Shell(tmux + " new-session -d -x 80 -y 24 'env TERM=xterm-256color LC_ALL=C.UTF-8 " + TELNET_PROGRAM +
          " 127.0.0.1 " + std::to_string(port) + "; sleep 30'");
    Shell(tmux + " set-option -g monitor-bell on");
    Shell(tmux + " set-option -g bell-action any");
    pollfd ready{listener, POLLIN, 0};
    ASSERT_EQ(poll(&ready, 1, 10000), 1) << Shell(tmux + " capture-pane -p");
    const int line = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(line, 0);
    close(listener);

    const fs::path fifo = root / "keys";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const int keys = open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(keys, 0);
    DoorProcess door;
    StartDoorIn(door, (bbs / "node1").string(),
                {"RA=" + (bbs / "ra").string(), "DOS_DRIVE_C=" + bbs.string(), "DOOR_KEYS=" + fifo.string(),
                 "DOOR_LINE=telnet:3", "DOOR_TERMINAL=utf8"},
                {{line, 3}}, (root / "err.txt").string());
    close(line);

    auto waitPane = [&](const std::string& text) {
        auto start = Clock::now();
        while (SecondsSince(start) < 20 && Shell(tmux + " capture-pane -p").find(text) == std::string::npos)
            usleep(20000);
        return Shell(tmux + " capture-pane -p");
    };
    ASSERT_NE(waitPane("SPACE").find("SPACE"), std::string::npos) << doortest::ReadFile(root / "err.txt");
    ASSERT_EQ(write(keys, "\0\x26", 2), 2);  // Alt-L
    const std::string pane = waitPane("Third line");
    ASSERT_TRUE(door.Wait(20)) << doortest::ReadFile(root / "err.txt");
    std::vector<std::string> rows;
    for (size_t at = 0; at <= pane.size();) {
        size_t end = pane.find('\n', at);
        if (end == std::string::npos) end = pane.size();
        rows.push_back(pane.substr(at, end - at));
        at = end + 1;
    }
    ASSERT_GE(rows.size(), 3u) << pane;
    EXPECT_EQ(rows[0], "Locked out. The rest of the line.") << pane;
    EXPECT_EQ(rows[1], "Second line") << pane;
    EXPECT_EQ(rows[2], "Third line") << pane;
    for (const char* leftover : {"T120", "CDE", "MB", "O4", "P32", "[M", "\u2666", "\u266b", "\u2665"})
        EXPECT_EQ(pane.find(leftover), std::string::npos) << leftover << " in\n" << pane;
    // Third's colour and its line's rest stay together (the tune took no cell).
    std::vector<PaneRow> cells;
    std::string problem;
    ASSERT_TRUE(ParsePane(Shell(tmux + " capture-pane -e -p -N"), cells, problem)) << problem;
    ASSERT_GE(cells.size(), 3u);
    for (int col = 0; col < 10; ++col) EXPECT_EQ(cells[2][size_t(col)].attr, 0x0E) << "column " << col + 1;
    EXPECT_EQ(Shell(tmux + " display -p '#{window_bell_flag}'"), "0\n");
    close(keys);
    fs::remove_all(root);
}

}  // namespace
}  // namespace linetest
