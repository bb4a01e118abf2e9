// doorwatch against a running door: what it draws on a terminal (read back
// through a terminal emulator) equals the door's screen dump, its keys act
// as the sysop's, several watch at once, a watcher that never reads does
// not hold the door up, and nobody but the door's user gets in.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <vterm.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/cp437.h"
#include "platform/watch/watchframe.h"
#include "platform/watch/watchserver.h"
#include "ptydoor.h"
#include "tests/support/launch.h"
#include "tools/hostlib/nodelist.h"
#include "tests/support/pty.h"
#include "tests/support/terminal.h"

namespace doortest {
namespace {

// A terminal emulator fed with what a watcher writes.
class Emulator {
public:
    void Feed(const std::string& bytes) {
        if (bytes.size() > fed_) terminal_.Write(bytes.data() + fed_, bytes.size() - fed_);
        fed_ = bytes.size();
    }
    // Row from 1 as UTF-8, trailing blanks removed, as the dump has it.
    std::string Row(int row) const { return terminal_.Row(row); }
    // The cell's colours as a PC attribute.
    int Attr(int row, int col) const {
        static const int kPc[8] = {0, 4, 2, 6, 1, 5, 3, 7};  // ANSI colour to PC colour
        const VTermScreenCell cell = terminal_.Cell(row, col);
        int fg = 7, bg = 0;
        if (VTERM_COLOR_IS_INDEXED(&cell.fg) && !VTERM_COLOR_IS_DEFAULT_FG(&cell.fg)) {
            int i = cell.fg.indexed.idx;
            fg = kPc[i & 7] + (i >= 8 ? 8 : 0);
        }
        if (VTERM_COLOR_IS_INDEXED(&cell.bg) && !VTERM_COLOR_IS_DEFAULT_BG(&cell.bg)) bg = kPc[cell.bg.indexed.idx & 7];
        return fg | (bg << 4) | (cell.attrs.blink ? 0x80 : 0);
    }
    // What differs from the dump, empty when the two are the same.
    std::string DifferenceFrom(const Dump& dump) const {
        for (int row = 1; row <= 25; ++row) {
            if (Row(row) != dump.Row(row)) return "row " + std::to_string(row) + ": \"" + Row(row) + "\" vs \"" + dump.Row(row) + "\"";
            for (int col = 1; col <= 80; ++col)
                if (Attr(row, col) != dump.Attr(row, col))
                    return "attribute at " + std::to_string(row) + "," + std::to_string(col) + ": " +
                           std::to_string(Attr(row, col)) + " vs " + std::to_string(dump.Attr(row, col));
        }
        return "";
    }

private:
    testsupport::Terminal terminal_;
    size_t fed_ = 0;
};

// The door, headless, with keys from a FIFO, in the background.
class BackgroundDoor {
public:
    BackgroundDoor(const Bbs& bbs, const std::string& keys) {
        testsupport::Launch launch = HeadlessDoor(bbs, bbs.root / "door-output.txt");
        launch.env.push_back("DOOR_KEYS=" + keys);
        pid_ = testsupport::Start(launch);
    }
    ~BackgroundDoor() {
        if (exitCode_ < 0 && pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    // The exit code once it has ended within the time, else -1.
    int Wait(double seconds) {
        auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < until) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                exitCode_ = testsupport::ExitCode(status);
                return exitCode_;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return -1;
    }

private:
    pid_t pid_ = -1;
    int exitCode_ = -1;
};

Dump CurrentDump(const Bbs& bbs) { return Dump::Parse(ReadFile(bbs.Dump())); }

bool WaitUntil(const std::function<bool()>& pred, double seconds) {
    auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < until) {
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return pred();
}

// A raw connection to the door's socket, from the test process.
int ConnectRaw(const fs::path& node) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::string path = (node / platform::kWatchSocketName).string();
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Runs f in a child process as the user nobody; its exit code.
int AsNobody(const std::function<int()>& f) {
    pid_t pid = fork();
    if (pid == 0) {
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(99);
        _exit(f());
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class DoorWatchTest : public ::testing::Test {
protected:
    void SetUp() override { SKIP_WITHOUT_PSEUDO_TERMINALS(); }
};

TEST_F(DoorWatchTest, TheWatcherDrawsTheDoorsScreenAndItsKeysAreTheSysops) {
    Bbs bbs("watch");
    bbs.Write();
    KeyFifo keys(bbs.root / "keys");
    BackgroundDoor door(bbs, keys.Path());
    ASSERT_TRUE(WaitUntil([&] {
        Dump d = CurrentDump(bbs);
        return d.valid && d.Contains("for the next page");
    }, 20));
    const fs::path socketPath = bbs.node / platform::kWatchSocketName;
    struct stat st {};
    ASSERT_EQ(lstat(socketPath.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // Two sysops watch at once, and one program connects and never reads.
    int stalled = ConnectRaw(bbs.node);
    ASSERT_GE(stalled, 0);
    PtyDoor first(bbs, {}, -1, DOORWATCH_PROGRAM, {bbs.node.string()});
    PtyDoor second(bbs, {}, -1, DOORWATCH_PROGRAM, {bbs.node.string()});
    Emulator firstView, secondView;
    auto shows = [&](PtyDoor& w, Emulator& view) {
        return w.WaitFor([&] {
            view.Feed(w.Output());
            return view.DifferenceFrom(CurrentDump(bbs)).empty();
        }, 10);
    };
    EXPECT_TRUE(shows(first, firstView)) << firstView.DifferenceFrom(CurrentDump(bbs));
    EXPECT_TRUE(shows(second, secondView)) << secondView.DifferenceFrom(CurrentDump(bbs));

    // F2 typed at a watcher switches the door's bar; both watchers follow.
    first.Type("\x1bOQ");
    ASSERT_TRUE(WaitUntil([&] { return CurrentDump(bbs).Row(24).rfind("Voice#", 0) == 0; }, 10));
    EXPECT_TRUE(shows(first, firstView)) << firstView.DifferenceFrom(CurrentDump(bbs));
    EXPECT_TRUE(shows(second, secondView)) << secondView.DifferenceFrom(CurrentDump(bbs));

    // Lots of changes while one connection never reads: the door goes on.
    for (int i = 0; i < 300; ++i) second.Type(i % 2 ? "\x1bOP" : "\x1bOQ");  // F2, F1, ...
    second.Type("\x1bOP");
    ASSERT_TRUE(WaitUntil([&] { return CurrentDump(bbs).Row(24).rfind("Zeke", 0) == 0; }, 10));

    // The security box through a watcher: the sysop's text goes to its edit.
    // The bar shows the user page at every other key of the flood, so keys
    // of it may still wait before this one: the door takes them all first
    // (slow in the sanitizer build on a loaded machine).
    first.Type("\x1bs");
    ASSERT_TRUE(WaitUntil([&] { return CurrentDump(bbs).Contains("Security: " + Utf8("\xCD\xCD\xCD\xBB")); }, 40));
    EXPECT_TRUE(shows(first, firstView)) << firstView.DifferenceFrom(CurrentDump(bbs));
    first.Type("\x7f\x7f\x7f" "42\r");
    ASSERT_TRUE(WaitUntil([&] { return CurrentDump(bbs).Row(25).rfind("Security: 42 ", 0) == 0; }, 10))
        << CurrentDump(bbs).Row(25);

    // Ctrl-] leaves; the call goes on.
    second.Type("\x1d");
    EXPECT_EQ(second.Wait(), 0);
    EXPECT_TRUE(second.OutputHas("the call goes on"));
    EXPECT_EQ(door.Wait(0.2), -1);

    // Alt-H from the other watcher ends the call.
    first.Type("\x1bh");
    EXPECT_EQ(door.Wait(10), 0);
    EXPECT_EQ(first.Wait(), 0);
    EXPECT_TRUE(first.OutputHas("has ended"));
    EXPECT_FALSE(fs::exists(socketPath));
    doorlayer::ExitInfoRecord written;
    std::string drop = bbs.DropFile();
    ASSERT_EQ(drop.size(), size_t(doorlayer::ExitInfoRecord::kSize));
    std::copy(drop.begin(), drop.end(), reinterpret_cast<char*>(written.data()));
    EXPECT_NE(written.WriteTime(), "--:--");
    EXPECT_EQ(written.Security(), 42);
    close(stalled);
}

// Alt-J at a watcher: the door has no console, so no shell runs; the
// watcher sees a box that says so, and then the screen as it was.
TEST_F(DoorWatchTest, AltJAtAWatcherSaysThereIsNoShellHere) {
    Bbs bbs("watch-shell");
    bbs.Write();
    KeyFifo keys(bbs.root / "keys");
    BackgroundDoor door(bbs, keys.Path());
    ASSERT_TRUE(WaitUntil([&] {
        Dump d = CurrentDump(bbs);
        return d.valid && d.Contains("for the next page");
    }, 20));
    // The door's screen as its dump has it now (the status bar's minutes may
    // tick while the test runs, so it is read again each time).
    PtyDoor watcher(bbs, {}, -1, DOORWATCH_PROGRAM, {bbs.node.string()});
    Emulator view;
    auto showsTheDoorsScreen = [&] {
        const Dump now = CurrentDump(bbs);
        return now.valid && view.DifferenceFrom(now).empty();
    };
    ASSERT_TRUE(watcher.WaitFor([&] {
        view.Feed(watcher.Output());
        return showsTheDoorsScreen();
    }, 10));
    const std::string callRow12 = view.Row(12);
    watcher.Type("\x1bj");
    EXPECT_TRUE(watcher.WaitFor([&] {
        view.Feed(watcher.Output());
        return view.Row(12).find("No shell here: this door has no local console") != std::string::npos;
    }, 10)) << view.Row(12);
    // Two seconds later the screen is the call's again.
    EXPECT_TRUE(watcher.WaitFor([&] {
        view.Feed(watcher.Output());
        return view.Row(12) == callRow12 && showsTheDoorsScreen();
    }, 10)) << view.DifferenceFrom(CurrentDump(bbs));
    watcher.Type("\x1bh");
    EXPECT_EQ(door.Wait(10), 0);
}

TEST_F(DoorWatchTest, NobodyButTheDoorsUserGetsIn) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to act as a second user";
    Bbs bbs("watch-user");
    bbs.Write();
    fs::permissions(bbs.root, fs::perms::all);  // the other user can reach the node directory
    fs::permissions(bbs.node, fs::perms::all);
    KeyFifo keys(bbs.root / "keys");
    BackgroundDoor door(bbs, keys.Path());
    const fs::path socketPath = bbs.node / platform::kWatchSocketName;
    ASSERT_TRUE(WaitUntil([&] { return CurrentDump(bbs).valid && fs::exists(socketPath); }, 20));

    // The socket's mode keeps the other user out.
    EXPECT_EQ(AsNobody([&] { return ConnectRaw(bbs.node) < 0 ? 0 : 1; }), 0);
    // With the mode opened up, the door still sends the other user nothing
    // and takes no key: it checks who is on the other end.
    ASSERT_EQ(chmod(socketPath.c_str(), 0666), 0);
    EXPECT_EQ(AsNobody([&] {
        int fd = ConnectRaw(bbs.node);
        if (fd < 0) return 2;
        std::string altH("\0\x23", 2);
        ssize_t ignored = write(fd, altH.data(), altH.size());
        (void)ignored;
        char b;
        return recv(fd, &b, 1, 0) <= 0 ? 0 : 1;  // closed (or reset) without a frame
    }), 0);
    EXPECT_EQ(door.Wait(0.5), -1);  // the key did nothing
    // doorwatch run by the other user says why it cannot watch.
    const fs::path said = bbs.root / "doorwatch-said.txt";
    WriteFile(said, "");
    fs::permissions(said, fs::perms::all);
    EXPECT_EQ(AsNobody([&] {
        int out = open(said.c_str(), O_WRONLY);
        dup2(out, 1);
        dup2(out, 2);
        execl(DOORWATCH_PROGRAM, DOORWATCH_PROGRAM, bbs.node.c_str(), static_cast<char*>(nullptr));
        return 127;
    }), 1);
    EXPECT_NE(ReadFile(said).find("runs as another user (uid 0)"), std::string::npos) << ReadFile(said);
    // The door's own user is let in.
    int mine = ConnectRaw(bbs.node);
    ASSERT_GE(mine, 0);
    char frame[4];
    EXPECT_EQ(recv(mine, frame, 4, MSG_WAITALL), 4);
    EXPECT_EQ(std::string(frame, 4), "DWF1");
    std::string altH("\0\x23", 2);
    ASSERT_EQ(write(mine, altH.data(), altH.size()), 2);
    EXPECT_EQ(door.Wait(10), 0);
    close(mine);
}

TEST_F(DoorWatchTest, TheNodesOfARunDirectoryWithTheirCallersAndMinutesLeft) {
    // A run directory: node1 with a door at work, node2 whose door has gone.
    Bbs bbs("watch-list");
    bbs.Write();
    fs::create_directories(bbs.root / "node2");
    fs::copy_file(bbs.node / "EXITINFO.BBS", bbs.root / "node2" / "EXITINFO.BBS");
    EXPECT_EQ(hostlib::NodeCallLines(hostlib::ListNodeCalls(bbs.root.string())),
              (std::vector<std::string>{"node 1: Zeke Longername-Smith, no door answering",
                                        "node 2: Zeke Longername-Smith, no door answering"}));
    KeyFifo keys(bbs.root / "keys");
    BackgroundDoor door(bbs, keys.Path());
    ASSERT_TRUE(WaitUntil([&] { return CurrentDump(bbs).Contains("for the next page"); }, 20));
    keys.Send(std::string("\0\x48", 2));  // cursor up: a minute more
    ASSERT_TRUE(WaitUntil([&] { return CurrentDump(bbs).Row(25).find("Time: 61 mins") != std::string::npos; }, 10));
    EXPECT_EQ(hostlib::NodeCallLines(hostlib::ListNodeCalls(bbs.root.string())),
              (std::vector<std::string>{"node 1: Zeke Longername-Smith, 61 min left",
                                        "node 2: Zeke Longername-Smith, no door answering"}));
    EXPECT_EQ(hostlib::NodeCallLines(hostlib::ListNodeCalls((bbs.root / "ra").string())),
              (std::vector<std::string>{"no calls"}));
}

TEST_F(DoorWatchTest, WatchingNoDoorSaysSo) {
    Bbs bbs("watch-none");
    bbs.Write();
    PtyDoor watcher(bbs, {}, -1, DOORWATCH_PROGRAM, {bbs.node.string()});
    EXPECT_EQ(watcher.Wait(), 1);
    EXPECT_TRUE(watcher.OutputHas("no door is running")) << watcher.Output();
}

}  // namespace
}  // namespace doortest

namespace doortest {
namespace {

// The server in this process: a watcher that never reads, then reads all.
TEST(WatchServerTest, AWatcherThatDoesNotReadSkipsFramesButNeverGetsATornOne) {
    Bbs bbs("watch-server");
    const fs::path old = fs::current_path();
    fs::current_path(bbs.node);
    platform::TextScreen screen;
    std::string error;
    auto server = platform::WatchServer::Open(screen, &error);
    ASSERT_TRUE(server) << error;
    EXPECT_EQ(server->Watchers(), 0u);
    int fd = ConnectRaw(bbs.node);
    ASSERT_GE(fd, 0);
    server->Service();
    ASSERT_EQ(server->Watchers(), 1u);

    // Many more pictures than the socket holds, none read meanwhile.
    for (int i = 0; i < 2000; ++i) {
        screen.GotoXY(1, 1);
        for (char c : "picture " + std::to_string(i)) screen.WriteGlyph(static_cast<uint8_t>(c));
        server->Publish(screen);
    }
    // The watcher catches up: whole frames only, and the last is the newest.
    std::string got;
    char buffer[65536];
    for (;;) {
        server->Service();
        ssize_t n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0) {
            got.append(buffer, static_cast<size_t>(n));
            continue;
        }
        if (got.size() % platform::kWatchFrameBytes == 0 && !got.empty()) {
            platform::TextScreen last;
            ASSERT_TRUE(platform::DecodeWatchFrame(got.data() + got.size() - platform::kWatchFrameBytes,
                                                   platform::kWatchFrameBytes, last));
            std::string row;
            for (int col = 0; col < 12; ++col) row += static_cast<char>(last.At(0, col).ch);
            if (row == "picture 1999") break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_LT(got.size(), 2000 * platform::kWatchFrameBytes);  // frames were skipped
    for (size_t at = 0; at < got.size(); at += platform::kWatchFrameBytes)
        EXPECT_EQ(got.compare(at, 4, "DWF1"), 0) << at;

    // A watcher that goes is forgotten; the socket goes with the server.
    close(fd);
    server->Service();
    EXPECT_EQ(server->Watchers(), 0u);
    server.reset();
    EXPECT_FALSE(fs::exists(bbs.node / platform::kWatchSocketName));
    fs::current_path(old);
}

TEST(WatchServerTest, FramesTellTheCallsMinutesLeft) {
    platform::TextScreen screen;
    int minutes = 0;
    EXPECT_FALSE(platform::WatchFrameMinutesLeft(platform::EncodeWatchFrame(screen).data(),
                                                 platform::kWatchFrameBytes, &minutes));
    for (int left : {60, 0, -3, 1234}) {
        const std::string frame = platform::EncodeWatchFrame(screen, &left);
        ASSERT_TRUE(platform::WatchFrameMinutesLeft(frame.data(), frame.size(), &minutes));
        EXPECT_EQ(minutes, left);
    }
    // A watcher that connects gets them at once.
    Bbs bbs("watch-minutes");
    const fs::path old = fs::current_path();
    fs::current_path(bbs.node);
    std::string error;
    auto server = platform::WatchServer::Open(screen, &error);
    ASSERT_TRUE(server) << error;
    server->SetMinutesLeft([] { return 17; });
    int fd = ConnectRaw(bbs.node);
    ASSERT_GE(fd, 0);
    server->Service();
    std::string frame(platform::kWatchFrameBytes, '\0');
    ASSERT_EQ(recv(fd, frame.data(), frame.size(), MSG_WAITALL), static_cast<ssize_t>(frame.size()));
    ASSERT_TRUE(platform::WatchFrameMinutesLeft(frame.data(), frame.size(), &minutes));
    EXPECT_EQ(minutes, 17);
    close(fd);
    server.reset();
    fs::current_path(old);
}

// Keys sent to the server in this process, read back as the door reads them.
struct WatchKeys {
    Bbs bbs{"watch-keys"};
    fs::path old = fs::current_path();
    platform::TextScreen screen;
    std::unique_ptr<platform::WatchServer> server;
    int fd = -1;
    WatchKeys() {
        fs::current_path(bbs.node);
        std::string error;
        server = platform::WatchServer::Open(screen, &error);
        EXPECT_TRUE(server) << error;
        fd = ConnectRaw(bbs.node);
        EXPECT_GE(fd, 0);
        server->Service();
    }
    ~WatchKeys() {
        close(fd);
        server.reset();
        fs::current_path(old);
    }
    void Send(const std::string& bytes) const {
        ASSERT_EQ(send(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
    }
    std::string Keys() const {
        std::string keys;
        while (server->KeyWaiting()) keys += static_cast<char>(server->ReadKey());
        return keys;
    }
};

TEST(WatchServerTest, AnExtendedKeySplitAcrossTwoReadsArrivesWhole) {
    WatchKeys w;
    ASSERT_TRUE(w.server);
    w.Send(std::string("a\0", 2));
    EXPECT_EQ(w.Keys(), "a");  // the 0 waits for its code
    w.Send("\x3b" "b");
    EXPECT_EQ(w.Keys(), std::string("\0\x3b" "b", 3));
}

TEST(WatchServerTest, KeysBeyondTheBufferAreDroppedWholeAndTheFloodIsReadAway) {
    WatchKeys w;
    ASSERT_TRUE(w.server);
    // Up to the limit, then an extended key that does not fit: it goes whole.
    w.Send(std::string(platform::kWatchKeyLimit - 1, 'x') + std::string("\0\x3b", 2));
    w.server->Service();
    EXPECT_EQ(w.Keys(), std::string(platform::kWatchKeyLimit - 1, 'x'));
    w.Send(std::string("\0\x3b", 2));
    EXPECT_EQ(w.Keys(), std::string("\0\x3b", 2));

    // 30 MB of keys while the door reads none: the socket is read away and
    // at most the limit is kept; once the door has read those, keys arrive.
    std::atomic<bool> done{false};
    std::thread flood([&] {
        const std::string block(1 << 20, 'y');
        for (int i = 0; i < 30; ++i) {
            for (size_t at = 0; at < block.size();) {
                ssize_t n = send(w.fd, block.data() + at, block.size() - at, 0);
                if (n <= 0) break;
                at += static_cast<size_t>(n);
            }
        }
        done = true;
    });
    while (!done) {
        w.server->Service();
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    flood.join();
    for (int i = 0; i < 100; ++i) w.server->Service();
    EXPECT_EQ(w.Keys(), std::string(platform::kWatchKeyLimit, 'y'));
    w.Send("z");
    EXPECT_EQ(w.Keys(), "z");
}

TEST(WatchServerTest, TheNameIsTakenOnlyFromAStaleSocket) {
    Bbs bbs("watch-name");
    const fs::path old = fs::current_path();
    fs::current_path(bbs.node);
    platform::TextScreen screen;
    std::string error;
    // A file (or a link) in the way is left alone.
    WriteFile(platform::kWatchSocketName, "not a socket");
    EXPECT_FALSE(platform::WatchServer::Open(screen, &error));
    EXPECT_NE(error.find("not a socket"), std::string::npos) << error;
    EXPECT_EQ(ReadFile(platform::kWatchSocketName), "not a socket");
    fs::remove(platform::kWatchSocketName);
    fs::create_symlink("/etc/passwd", platform::kWatchSocketName);
    EXPECT_FALSE(platform::WatchServer::Open(screen, &error));
    EXPECT_TRUE(fs::is_symlink(platform::kWatchSocketName));
    fs::remove(platform::kWatchSocketName);
    // A live door's socket is not taken; a stale one is.
    {
        auto first = platform::WatchServer::Open(screen, &error);
        ASSERT_TRUE(first) << error;
        EXPECT_FALSE(platform::WatchServer::Open(screen, &error));
        EXPECT_NE(error.find("another door"), std::string::npos) << error;
        first.reset();
        // Left behind as a door killed outright would leave it.
        int s = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, platform::kWatchSocketName, sizeof address.sun_path - 1);
        ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        close(s);
    }
    auto again = platform::WatchServer::Open(screen, &error);
    EXPECT_TRUE(again) << error;
    again.reset();
    fs::current_path(old);
}

}  // namespace
}  // namespace doortest

#ifdef DOORHOST_PROGRAM
#include <arpa/inet.h>
#include <netinet/in.h>

namespace doortest {
namespace {

// doorwatch --host PORT N finds node N of the doorhost that listens on PORT.
TEST_F(DoorWatchTest, ANodeOfADoorhostFoundByItsPort) {
    Bbs bbs("watch-host");
    bbs.Write();
    int report[2];
    ASSERT_EQ(pipe2(report, O_CLOEXEC), 0);
    testsupport::Launch launch;
    launch.program = DOORHOST_PROGRAM;
    launch.args = {bbs.root.string(), "--port", "0", "--nodes", "2", "--no-login", "--door", DOOR_PROGRAM};
    launch.inheritEnvironment = true;
    launch.descriptors = {{report[1], 1}, {report[1], 2}};
    pid_t host = testsupport::Start(launch);
    close(report[1]);
    // "doorhost: listening on 127.0.0.1:PORT ..."
    std::string said;
    int port = 0;
    ASSERT_TRUE(WaitUntil([&] {
        char buffer[512];
        pollfd p{report[0], POLLIN, 0};
        if (poll(&p, 1, 10) > 0) {
            ssize_t n = read(report[0], buffer, sizeof buffer);
            if (n > 0) said.append(buffer, static_cast<size_t>(n));
        }
        size_t at = said.find("listening on 127.0.0.1:");
        if (at != std::string::npos) port = std::atoi(said.c_str() + at + 23);
        return port > 0;
    }, 10)) << said;

    int caller = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(caller, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    bool callerEnded = false;
    auto pumpCaller = [&] {
        char buffer[8192];
        ssize_t n;
        while ((n = recv(caller, buffer, sizeof buffer, MSG_DONTWAIT)) > 0) {
        }
        if (n == 0) callerEnded = true;
    };
    const fs::path node = bbs.root / "doorhost" / "node1";
    ASSERT_TRUE(WaitUntil([&] {
        pumpCaller();
        return fs::exists(node / platform::kWatchSocketName);
    }, 20));

    PtyDoor watcher(bbs, {}, -1, DOORWATCH_PROGRAM, {"--host", std::to_string(port), "1"});
    EXPECT_TRUE(watcher.WaitFor([&] {
        pumpCaller();
        return watcher.OutputHas("(Node 1)");
    }, 20)) << watcher.Output();
    // The doorhost's calls, listed by doorwatch and by doorhost itself.
    for (const std::string& command :
         {std::string(DOORWATCH_PROGRAM) + " --host " + std::to_string(port),
          std::string(DOORHOST_PROGRAM) + " --list --port " + std::to_string(port)}) {
        SCOPED_TRACE(command);
        FILE* list = popen(command.c_str(), "r");
        ASSERT_NE(list, nullptr);
        std::string listed;
        char buffer[256];
        while (fgets(buffer, sizeof buffer, list)) listed += buffer;
        EXPECT_EQ(pclose(list), 0);
        EXPECT_NE(listed.find("node 1: Zeke Longername-Smith, "), std::string::npos) << listed;
        EXPECT_NE(listed.find(" min left"), std::string::npos) << listed;
    }
    watcher.Type("\x1bh");  // Alt-H: the caller is hung up
    EXPECT_TRUE(WaitUntil([&] {
        pumpCaller();
        return callerEnded;
    }, 20));
    EXPECT_EQ(watcher.Wait(), 0);
    EXPECT_TRUE(watcher.OutputHas("has ended"));
    close(caller);
    kill(host, SIGTERM);
    waitpid(host, nullptr, 0);
    close(report[0]);
}

}  // namespace
}  // namespace doortest
#endif
