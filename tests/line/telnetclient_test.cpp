// A real telnet client (Debian's telnet) on a pseudo-terminal calls the
// door through doorhost, as a person would.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "tests/line/caller.h"
#include "tests/support/launch.h"
#include "tests/support/pty.h"

namespace linetest {
namespace {

namespace fs = std::filesystem;

// A program with its standard output and error read through a pipe.
struct Program {
    // Stays -1 until a start succeeds. The destructor signals only a positive pid, because kill
    // with -1 would reach every process this user may signal.
    pid_t pid = -1;
    int out = -1;
    std::string text;
    // Searches all the output kept so far, so a phrase split over two reads is found and one that
    // came earlier returns at once. False means the time ran out, the program closed its output or
    // the read failed.
    bool ReadUntil(const std::string& what, double seconds) {
        auto start = Clock::now();
        while (text.find(what) == std::string::npos) {
            if (SecondsSince(start) > seconds) return false;
            pollfd p{out, POLLIN, 0};
            if (poll(&p, 1, 20) > 0) {
                char buffer[4096];
                ssize_t n = read(out, buffer, sizeof buffer);
                if (n <= 0) return false;
                text.append(buffer, size_t(n));
            }
        }
        return true;
    }
    // The pipe is closed only after the program has been reaped, so what it logs while stopping
    // still has a reader.
    ~Program() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
        if (out >= 0) close(out);
    }
};

TEST(TelnetClient, ARealTelnetClientPassesEachPagePromptWithOneSpaceAndNoEnter) {
    SKIP_WITHOUT_PSEUDO_TERMINALS();
    // telnet is one of the test packages (scripts/install-deps.sh): without it this test fails, never skips.
    ASSERT_EQ(access(TELNET_PROGRAM, X_OK), 0) << "no telnet client at " TELNET_PROGRAM " (apt-get install telnet)";
    char pattern[] = "/tmp/telnetcall-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const fs::path root = pattern;
    ASSERT_EQ(system((std::string(MKBBS_PROGRAM) + " " + (root / "bbs").string() + " > /dev/null").c_str()), 0);

    Program host;
    int pipeFds[2];
    // Close-on-exec keeps these two descriptors out of the programs started later; the host gets
    // its copies as 1 and 2 through the launch.
    ASSERT_EQ(pipe2(pipeFds, O_CLOEXEC), 0);
    testsupport::Launch launch;
    launch.program = DOORHOST_PROGRAM;
    launch.args = {(root / "bbs").string(), "--port", "0", "--nodes", "1", "--no-login", "--door", DOOR_PROGRAM};
    launch.inheritEnvironment = true;
    launch.descriptors = {{pipeFds[1], 1}, {pipeFds[1], 2}};  // the log too
    host.pid = testsupport::Start(launch);
    // With this copy of the write end closed, the host's exit shows as end of file and ReadUntil
    // need not wait out its time.
    close(pipeFds[1]);
    host.out = pipeFds[0];
    ASSERT_TRUE(host.ReadUntil("node directories", 10)) << host.text;
    const size_t at = host.text.find("127.0.0.1:");
    ASSERT_NE(at, std::string::npos);
    const std::string port = std::to_string(std::stoi(host.text.substr(at + 10)));

    int master = -1;
    pid_t client = testsupport::StartTelnet(TELNET_PROGRAM, port, "ansi", master);
    ASSERT_GT(client, 0);
    std::string data;
    CallerScreen screen;
    // Pumps the client's terminal until the condition holds, for at most 20 seconds. Each chunk
    // goes both to data, for searches in the raw bytes, and to screen, for what a person would
    // see. When the terminal closes, the condition alone decides.
    auto waitFor = [&](const std::function<bool()>& condition) {
        auto start = Clock::now();
        while (!condition()) {
            if (SecondsSince(start) > 20) return false;
            pollfd p{master, POLLIN, 0};
            if (poll(&p, 1, 20) > 0) {
                char buffer[65536];
                ssize_t n = read(master, buffer, sizeof buffer);
                if (n <= 0) return condition();
                data.append(buffer, size_t(n));
                screen.Feed(std::string(buffer, size_t(n)));
            }
        }
        return true;
    };
    // Counts over the whole call, so the number never falls: 1 at the first page, 2 once the
    // second has its prompt.
    auto prompts = [&] {
        int count = 0;
        for (size_t a = data.find("you have to press"); a != std::string::npos; a = data.find("you have to press", a + 1))
            ++count;
        return count;
    };
    // The extra caller below must wait for this: only then does the telnet client surely hold the
    // single node.
    ASSERT_TRUE(waitFor([&] { return prompts() == 1; })) << data;
    {
        // A caller beyond the nodes is told so in one line and let go.
        int extra = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(std::stoi(port)));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(connect(extra, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        // The read loop ends when the host closes the connection, so the comparison covers the
        // whole reply and the hang-up as well.
        std::string refused;
        char buffer[256];
        ssize_t n;
        while ((n = read(extra, buffer, sizeof buffer)) > 0) refused.append(buffer, size_t(n));
        close(extra);
        EXPECT_EQ(refused, "All 1 nodes are busy; please call again later.\r\n");
    }
    // One byte and no line end: a terminal still collecting lines would hold it back, and the
    // second prompt would never come.
    ASSERT_EQ(write(master, " ", 1), 1);
    ASSERT_TRUE(waitFor([&] { return prompts() == 2; })) << data;
    EXPECT_TRUE(screen.Contains(doortest::Utf8("Trivolozenda  ...")));
    ASSERT_EQ(write(master, " ", 1), 1);
    // This is telnet's own message, so the door's last output is already in data when the checks
    // below search it.
    ASSERT_TRUE(waitFor([&] { return data.find("Connection closed") != std::string::npos; })) << data;
    EXPECT_NE(data.find("Trivolozenda ...  (v1.0)"), std::string::npos);
    EXPECT_NE(data.find("\x1b[0;36;40m"), std::string::npos);
    int status = 0;
    waitpid(client, &status, 0);
    close(master);
    ASSERT_TRUE(host.ReadUntil("drop file", 10)) << host.text;
    EXPECT_NE(host.text.find("exit code 0, drop file written back"), std::string::npos) << host.text;
    // The node directory went with the call.
    EXPECT_FALSE(fs::exists(root / "bbs" / "doorhost" / "node1"));
    fs::remove_all(root);
}

}  // namespace
}  // namespace linetest
