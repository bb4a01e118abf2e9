// doorhost's log lines on standard error and for the journal, and the node
// list's check that a watch socket is served by the door's own user.
#include "tools/doorhost/log.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/terminal/screen.h"
#include "tools/doorhost/peer.h"
#include "platform/watch/watchframe.h"
#include "tests/support/scratch.h"
#include "tools/hostlib/nodelist.h"

namespace {

using doorhost::LogLevel;

TEST(DoorhostLog, LinesOnStandardErrorAndForTheJournal) {
    setenv("TZ", "UTC", 1);
    tzset();
    const timespec when{1798239909, 123456789};  // 2026-12-25T23:05:09.123Z
    struct Case {
        LogLevel level;
        bool journal;
        std::string text, line;
    };
    const Case cases[] = {
        {LogLevel::Info, false, "node 1: call from 127.0.0.1:40122",
         "2026-12-25T23:05:09.123+00:00 doorhost: node 1: call from 127.0.0.1:40122\n"},
        {LogLevel::Warning, false, "caller 10.0.0.2:5 refused: all 4 nodes busy",
         "2026-12-25T23:05:09.123+00:00 doorhost: warning: caller 10.0.0.2:5 refused: all 4 nodes busy\n"},
        {LogLevel::Error, false, "cannot listen", "2026-12-25T23:05:09.123+00:00 doorhost: error: cannot listen\n"},
        {LogLevel::Info, true, "node 1: call from 127.0.0.1:40122", "<6>node 1: call from 127.0.0.1:40122\n"},
        {LogLevel::Warning, true, "all busy", "<4>warning: all busy\n"},
        {LogLevel::Error, true, "cannot listen", "<3>error: cannot listen\n"},
        // A caller's text never ends a line or reaches the terminal raw.
        {LogLevel::Info, true, "caller \x1b[2Jx\ny", "<6>caller \xe2\x86\x90[2Jx\xe2\x97\x99y\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        std::string line = doorhost::LogLine(c.level, c.text, c.journal, when);
        if (c.text.find('\x1b') != std::string::npos) {
            // Under a locale without UTF-8 the substitutes are plain bytes: only one line, no ESC.
            EXPECT_EQ(line.find('\x1b'), std::string::npos);
            EXPECT_EQ(line.find('\n'), line.size() - 1);
            continue;
        }
        EXPECT_EQ(line, c.line);
    }
    setenv("TZ", "CET-1", 1);
    tzset();
    EXPECT_EQ(doorhost::LogLine(LogLevel::Info, "x", false, when), "2026-12-26T00:05:09.123+01:00 doorhost: x\n");
    unsetenv("TZ");
    tzset();
}

// The journal is used only when JOURNAL_STREAM names standard error itself.
TEST(DoorhostLog, TheJournalIsStandardErrorOnlyWhenJournalStreamNamesIt) {
    struct stat st {};
    ASSERT_EQ(fstat(STDERR_FILENO, &st), 0);
    const std::string self = std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
    const std::string other = std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino + 1);
    const std::pair<std::string, bool> cases[] = {
        {self, true}, {other, false}, {"", false}, {"garbage", false}, {self + "x", false}};
    for (const auto& [value, journal] : cases) {
        SCOPED_TRACE(value);
        setenv("JOURNAL_STREAM", value.c_str(), 1);
        EXPECT_EQ(doorhost::StandardErrorIsJournal(), journal);
    }
    unsetenv("JOURNAL_STREAM");
    EXPECT_FALSE(doorhost::StandardErrorIsJournal());
}

// The log's queue keeps what fits and counts the rest; a batch is whole lines.
TEST(DoorhostLog, TheQueueKeepsWhatFitsAndCountsTheRest) {
    doorhost::LogQueue queue(100);
    const std::string line(40, 'x');
    EXPECT_TRUE(queue.Push(line + "\n"));
    EXPECT_TRUE(queue.Push(line + "\n"));
    EXPECT_FALSE(queue.Push(line + "\n"));  // 123 bytes would not fit
    EXPECT_FALSE(queue.Push(line + "\n"));
    EXPECT_EQ(queue.TakeDropped(), 2u);
    EXPECT_EQ(queue.TakeDropped(), 0u);
    EXPECT_EQ(queue.Take(50), line + "\n");  // one whole line, not 50 bytes
    EXPECT_TRUE(queue.Push("short\n"));     // room again
    EXPECT_EQ(queue.Take(4096), line + "\nshort\n");
    EXPECT_TRUE(queue.Empty());
    EXPECT_EQ(queue.Take(10), "");
    EXPECT_FALSE(queue.Push(std::string(200, 'y')));  // a line longer than the queue
}

// A flood's repeated lines: the first of a kind and source in an interval
// are logged, the rest counted and told in one summary when it ends.
TEST(DoorhostLog, RepeatedLinesAreToldInOneSummaryAnInterval) {
    using doorhost::RepeatedLines;
    RepeatedLines lines;
    const auto t0 = RepeatedLines::Clock::now();
    size_t logged = 0;
    for (int i = 0; i < 1244; ++i) logged += lines.Note("10.0.0.5", "dropped", "connections", t0);
    EXPECT_EQ(logged, RepeatedLines::kFullLines);
    EXPECT_TRUE(lines.Note("10.0.0.6", "dropped", "connections", t0));  // another source
    EXPECT_TRUE(lines.Note("10.0.0.5", "refused", "requests", t0));     // another kind
    EXPECT_TRUE(lines.Due(t0 + std::chrono::seconds(9)).empty());
    EXPECT_EQ(lines.MsUntilDue(t0), RepeatedLines::kIntervalSeconds * 1000);
    EXPECT_EQ(lines.Due(t0 + std::chrono::seconds(10)),
              std::vector<std::string>{"dropped 1,234 more connections from 10.0.0.5 in the last 10 s"});
    EXPECT_EQ(lines.MsUntilDue(t0), -1);
    // A new interval logs the first ones again.
    EXPECT_TRUE(lines.Note("10.0.0.5", "dropped", "connections", t0 + std::chrono::seconds(11)));
    EXPECT_EQ(doorhost::Thousands(0), "0");
    EXPECT_EQ(doorhost::Thousands(999), "999");
    EXPECT_EQ(doorhost::Thousands(1234567), "1,234,567");
}

// The source a caller's address counts under for the per-address limits.
TEST(DoorhostPeer, TheSourceOfAnAddressIsItselfOrItsSlash64) {
    const std::pair<const char*, const char*> cases[] = {
        {"10.0.0.5:4000", "10.0.0.5"},
        {"127.0.0.2:1", "127.0.0.2"},
        {"2001:db8:1:2:3:4:5:6:4000", "2001:db8:1:2::/64"},
        {"2001:db8:1:2::9:22", "2001:db8:1:2::/64"},
        {"::ffff:192.0.2.7:80", "192.0.2.7"},
        {"?:0", "?"},
    };
    for (const auto& [peer, source] : cases) EXPECT_EQ(doorhost::PeerSource(peer), source) << peer;
}

// A watch socket in a node directory, served by this process: the node list
// asks it for the minutes left only when its server runs as the door's user
// (the peer's uid, from the kernel), so this runs for every user.
TEST(NodeList, RefusesAWatchSocketServedByAnotherUser) {
    testsupport::ScratchDir run("nodelist");
    const std::string node = run / "node3";
    std::filesystem::create_directory(node);
    int server = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = node + "/" + platform::kWatchSocketName;
    ASSERT_LT(path.size(), sizeof address.sun_path);
    path.copy(address.sun_path, path.size());
    ASSERT_EQ(bind(server, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(server, 8), 0);
    testsupport::WriteFile(node + "/CALLER.TXT", "peer 127.0.0.1:4000\nnode 3\nstart 2026-12-25T23:05:09+00:00\n");
    // Each connection gets one frame, with 42 minutes left.
    std::thread door([server] {
        platform::TextScreen screen;
        const int minutes = 42;
        const std::string frame = platform::EncodeWatchFrame(screen, &minutes);
        for (int i = 0; i < 2; ++i) {
            int c = accept4(server, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) return;
            ssize_t ignored = send(c, frame.data(), frame.size(), MSG_NOSIGNAL);
            (void)ignored;
            char b;
            while (recv(c, &b, 1, 0) > 0) {
            }
            close(c);
        }
    });
    struct Case {
        uid_t doorUser;
        bool answering;
    };
    for (const Case& c : {Case{geteuid(), true}, Case{geteuid() + 1, false}}) {
        SCOPED_TRACE(c.doorUser);
        const auto calls = hostlib::ListNodeCalls(run.Path(), c.doorUser);
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].node, 3);
        EXPECT_EQ(calls[0].answering, c.answering);
        const std::string line = hostlib::NodeCallLines(calls)[0];
        EXPECT_EQ(line, std::string("node 3: (no name), from 127.0.0.1:4000 since 2026-12-25T23:05:09+00:00, ") +
                            (c.answering ? "42 min left" : "no door answering"));
    }
    // The refused connection was closed at once; wake the server's last accept.
    int poke = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(connect(poke, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    close(poke);
    door.join();
    close(server);
}

}  // namespace
