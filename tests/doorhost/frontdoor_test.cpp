// doorhost under the floods of the open internet, from 127.0.0.2 (floods)
// and 127.0.0.3 and on (honest callers): a flood from one address never
// keeps an honest caller from the name question on any side; a log nobody
// reads stops nothing; an SSH caller who stops reading makes doorhost hold
// little; and a call's node directory is the caller's alone, whatever the
// umask. Every flood is bounded in count and time.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/frontdoor.h"
#include "tests/support/launch.h"
#include "tests/support/scratch.h"

namespace {

namespace fs = std::filesystem;
using testsupport::FrontSecondsSince;
using testsupport::ReadFile;
using Clock = testsupport::FrontClock;

const char kQuestion[] = "Your name (Enter for a guest): ";
// What an honest caller waits at most (the sanitizer build is slow).
constexpr double kHonestSeconds = 5;

// doorhost on a demo BBS with 1,024 descriptors at most, its log in a
// file (or on a descriptor of the test's), and the ports it listens on.
class FrontDoor {
public:
    explicit FrontDoor(const std::vector<std::string>& options, int logFd = -1) {
        const std::string command = std::string(MKBBS_PROGRAM) + " " + bbs_ + " > /dev/null";
        if (std::system(command.c_str()) != 0) ADD_FAILURE() << "mkbbs failed";
        testsupport::Launch launch;
        launch.program = DOORHOST_PROGRAM;
        launch.args = {bbs_, "--port", "0", "--door", DOOR_PROGRAM};
        launch.args.insert(launch.args.end(), options.begin(), options.end());
        launch.inheritEnvironment = true;
        // In the sanitizer build freed memory is held for a while (the
        // quarantine), which a resident size would count: none is held.
        const char* asan = std::getenv("ASAN_OPTIONS");
        launch.env = {std::string("ASAN_OPTIONS=") + (asan != nullptr ? std::string(asan) + ":" : "") +
                      "quarantine_size_mb=0:thread_local_quarantine_size_kb=0"};
        launch.outPath = log_;
        if (logFd >= 0) launch.descriptors = {{logFd, 2}};
        launch.inChild = [] {
            // 1,024 and no more: doorhost cannot raise its limit.
            const rlimit limit{1024, 1024};
            setrlimit(RLIMIT_NOFILE, &limit);
            umask(022);
        };
        pid_ = testsupport::Start(launch);
    }
    ~FrontDoor() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    // The port of the line in doorhost's log that matches pattern's (\d+),
    // waited for.
    int Port(const std::string& pattern) {
        const std::regex re(pattern);
        const auto start = Clock::now();
        while (FrontSecondsSince(start) < 20) {
            std::smatch m;
            const std::string log = Log();
            if (std::regex_search(log, m, re)) return std::stoi(m[1]);
            poll(nullptr, 0, 20);
        }
        ADD_FAILURE() << "no " << pattern << " in " << Log();
        return 0;
    }
    int Telnet() { return Port(R"(listening on 127\.0\.0\.1:(\d+))"); }
    int Web() { return Port(R"(caller page on http://127\.0\.0\.1:(\d+)/)"); }
    int Ssh() { return Port(R"(ssh callers on 127\.0\.0\.1 port (\d+))"); }
    std::string Log() const { return ReadFile(log_); }
    std::string Bbs() const { return bbs_; }
    std::string Dir() const { return dir_.Path(); }
    // doorhost's resident size in KB.
    long RssKb() const {
        std::istringstream status(ReadFile("/proc/" + std::to_string(pid_) + "/status"));
        for (std::string line; std::getline(status, line);)
            if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
        return 0;
    }

private:
    testsupport::ScratchDir dir_{"frontdoor"};
    std::string bbs_ = dir_ / "bbs";
    std::string log_ = dir_ / "doorhost.log";
    pid_t pid_ = -1;
};

// The test's own descriptors up to the hard limit, for floods of 1,500.
bool EnoughDescriptors(rlim_t want) {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_max < want) return false;
    limit.rlim_cur = limit.rlim_max;
    return setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

TEST(DoorhostFrontDoor, AFloodFromOneAddressKeepsNoHonestCallerFromTheNameQuestion) {
    if (!EnoughDescriptors(4096)) GTEST_SKIP() << "fewer than 4,096 descriptors for the floods";
    FrontDoor host({"--web", "0", "--ssh", "0"});
    const int telnet = host.Telnet(), web = host.Web(), ssh = host.Ssh();
    ASSERT_TRUE(telnet > 0 && web > 0 && ssh > 0);
    enum Side { Telnet, Web, Ssh };
    struct Case {
        const char* flood;
        Side side;
        int count;
        const char* subprotocol;  // a websocket's, or none
    };
    const Case cases[] = {
        {"1,500 idle connections to the web port", Web, 1500, ""},
        {"200 silent telnet callers at the name question", Telnet, 200, ""},
        {"20 idle websockets at the name question", Web, 20, "binary"},
        {"500 silent SSH connections", Ssh, 500, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flood);
        const int port = c.side == Telnet ? telnet : c.side == Web ? web : ssh;
        testsupport::Flood flood("127.0.0.2", port, c.count, 60, c.subprotocol);
        // The flood at its size, or doorhost letting it go as fast as it comes.
        const auto start = Clock::now();
        while (flood.Opened() < c.count && FrontSecondsSince(start) < 5) poll(nullptr, 0, 20);
        poll(nullptr, 0, 500);
        EXPECT_GE(testsupport::TelnetCallerReaches("127.0.0.3", telnet, kQuestion, kHonestSeconds), 0) << "telnet";
        EXPECT_GE(testsupport::WebCallerReaches("127.0.0.3", web, kQuestion, kHonestSeconds), 0) << "web";
        EXPECT_GE(testsupport::SshCallerReaches("127.0.0.3", ssh, kQuestion, kHonestSeconds), 0) << "ssh";
        flood.Stop();
    }
    // One line a refusal would be megabytes: repeats are told in summaries,
    // when their interval ends.
    const std::string summary = "from 127.0.0.2 in the last 10 s";
    const auto start = Clock::now();
    while (host.Log().find(summary) == std::string::npos && FrontSecondsSince(start) < 15) poll(nullptr, 0, 100);
    const std::string log = host.Log();
    EXPECT_LT(log.size(), 200u * 1024) << log.substr(0, 4000);
    EXPECT_NE(log.find(summary), std::string::npos) << log.substr(0, 4000);
}

TEST(DoorhostFrontDoor, ALogNobodyReadsStopsNoCaller) {
    int pipeFds[2];
    ASSERT_EQ(pipe2(pipeFds, O_CLOEXEC), 0);
    // Each caller hangs up after the question; a slow build may not have
    // seen the last few go yet, so the name question's own limit is out of
    // the way: the log is what this test is about.
    FrontDoor host({"--most-waiting", "600"}, pipeFds[1]);
    close(pipeFds[1]);
    // The port from the first lines, then the pipe is left unread.
    std::string head;
    std::smatch m;
    const std::regex listening(R"(listening on 127\.0\.0\.1:(\d+))");
    while (!std::regex_search(head, m, listening)) {
        char buffer[4096];
        const ssize_t n = read(pipeFds[0], buffer, sizeof buffer);
        ASSERT_GT(n, 0) << head;
        head.append(buffer, static_cast<size_t>(n));
    }
    const int port = std::stoi(m[1]);
    // 500 callers from 250 addresses, one at a time: some 100 KB of log,
    // more than the pipe holds.
    int answered = 0;
    for (int i = 0; i < 500; ++i) {
        const std::string source = "127.0.0." + std::to_string(2 + i % 250);
        // A connection this machine could not make (beside other tests'
        // floods) is tried again: only doorhost's answer counts.
        int fd = -1;
        for (int attempt = 0; attempt < 3 && fd < 0; ++attempt) fd = testsupport::ConnectFrom(source, port);
        ASSERT_GE(fd, 0) << "caller " << i << " from " << source << ": " << std::strerror(errno);
        std::string got;
        if (testsupport::ReadFor(fd, kQuestion, kHonestSeconds, &got)) ++answered;
        else ADD_FAILURE() << "caller " << i << " from " << source << " got no name question but \"" << got << "\"";
        close(fd);
        if (answered <= i - 3) break;  // stuck: no need to wait out the rest
    }
    EXPECT_EQ(answered, 500);
    // The log was kept meanwhile, and arrives whole once read.
    std::string log;
    const auto start = Clock::now();
    while (log.find("connection from 127.0.0.251:") == std::string::npos && FrontSecondsSince(start) < 10) {
        pollfd p{pipeFds[0], POLLIN, 0};
        char buffer[65536];
        if (poll(&p, 1, 100) > 0) {
            const ssize_t n = read(pipeFds[0], buffer, sizeof buffer);
            if (n <= 0) break;
            log.append(buffer, static_cast<size_t>(n));
        }
    }
    EXPECT_NE(log.find("connection from 127.0.0.2:"), std::string::npos);
    EXPECT_NE(log.find("connection from 127.0.0.251:"), std::string::npos);
    EXPECT_EQ(log.find("log lines dropped"), std::string::npos);
    close(pipeFds[0]);
}

// An SSH caller from 127.0.0.2 with a terminal session, hung up at the end.
struct SshCall {
    ssh_session session = nullptr;
    ssh_channel channel = nullptr;
    SshCall(int port, int receiveBuffer = 0) {
        session = testsupport::SshFrom("127.0.0.2", port, 10, receiveBuffer);
        if (session != nullptr) channel = testsupport::SshShell(session);
    }
    ~SshCall() {
        if (channel != nullptr) ssh_channel_free(channel);
        if (session != nullptr) {
            ssh_disconnect(session);
            ssh_free(session);
        }
    }
};

TEST(DoorhostFrontDoor, AnSshCallerWhoStopsReadingMakesDoorhostHoldLittle) {
    testsupport::ScratchDir dir{"frontdoor-door"};
    const std::string door = testsupport::WritingDoor(dir.Path(), 256);  // 8 MB
    FrontDoor host({"--ssh", "0", "--line", "socket", "--no-login", "--nodes", "1", "--door", door});
    const int ssh = host.Ssh();
    ASSERT_GT(ssh, 0);
    // The caller takes the shell, opens its window to 3.75 GiB and then
    // reads nothing, with a small socket buffer: what the door could write
    // is what doorhost holds for it.
    SshCall caller(ssh, 4096);
    ASSERT_NE(caller.channel, nullptr);
    ASSERT_TRUE(testsupport::SshWindowWideOpen(caller.channel));
    const std::string counter = dir.Path() + "/blocks";
    std::string last;
    auto still = Clock::now();
    const auto start = Clock::now();
    while (FrontSecondsSince(start) < 20 && FrontSecondsSince(still) < 2) {
        poll(nullptr, 0, 100);
        const std::string now = ReadFile(counter);
        if (now != last) {
            last = now;
            still = Clock::now();
        }
    }
    const long written = std::atol(last.c_str()) * 32 * 1024;
    // The bridge's 256 KB, the library's 128 KB and the sockets' buffers; a
    // window-sized buffer in the library would let the door write megabytes.
    EXPECT_GT(written, 0);
    EXPECT_LT(written, 1536 * 1024) << host.Log();
}

// The bridge echoes what an SSH caller types until the door takes the echo
// over; a caller who types and never reads gets no more echo queued than
// the door's output may be.
TEST(DoorhostFrontDoor, AnSshCallerWhoTypesAndNeverReadsHoldsNoEchoWithoutBound) {
    testsupport::ScratchDir dir{"frontdoor-door"};
    const std::string door = dir / "door";
    std::ofstream(door) << "#!/bin/sh\nexec sleep 60\n";  // never reads, never takes the echo
    fs::permissions(door, fs::perms::owner_all);
    FrontDoor host({"--ssh", "0", "--no-login", "--nodes", "1", "--door", door});
    const int ssh = host.Ssh();
    ASSERT_GT(ssh, 0);
    SshCall caller(ssh);
    ASSERT_NE(caller.channel, nullptr);
    poll(nullptr, 0, 500);
    const long before = host.RssKb();
    // 32 MB of typing; the caller's window (never read) stays shut meanwhile.
    const std::string typing(64 * 1024, 'a');
    for (int i = 0; i < 512; ++i)
        ASSERT_EQ(ssh_channel_write(caller.channel, typing.data(), static_cast<uint32_t>(typing.size())),
                  static_cast<int>(typing.size()));
    poll(nullptr, 0, 500);
    EXPECT_LT(host.RssKb() - before, 8 * 1024) << "KB more after 32 MB typed";
}

TEST(DoorhostFrontDoor, TheNodeDirectoryIsTheCallersAloneWhateverTheUmask) {
    testsupport::ScratchDir dir{"frontdoor-door"};
    const std::string door = dir / "door";
    std::ofstream(door) << "#!/bin/sh\necho made > BYDOOR.TXT\n";
    fs::permissions(door, fs::perms::owner_all);
    FrontDoor host({"--no-login", "--keep", "--door", door});  // doorhost runs with umask 022
    const int telnet = host.Telnet();
    ASSERT_GT(telnet, 0);
    const int fd = testsupport::ConnectFrom("127.0.0.2", telnet);
    ASSERT_GE(fd, 0);
    std::string got;
    testsupport::ReadFor(fd, "\x01never", 5, &got);  // until the door has ended and hung up
    close(fd);
    const fs::path node = fs::path(host.Bbs()) / "doorhost" / "node1";
    struct Case {
        fs::path path;
        unsigned mode;
    };
    for (const Case& c : {Case{node, 0700}, Case{node / "EXITINFO.BBS", 0600}, Case{node / "CALLER.TXT", 0600},
                          Case{node / "BYDOOR.TXT", 0600}}) {
        struct stat st {};
        ASSERT_EQ(stat(c.path.c_str(), &st), 0) << c.path;
        EXPECT_EQ(st.st_mode & 0777, c.mode) << c.path;
    }
}

}  // namespace
