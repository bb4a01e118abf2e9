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
