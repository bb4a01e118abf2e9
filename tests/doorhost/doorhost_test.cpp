// doorhost run as a sysop runs it, with callers on plain sockets: the log
// lines of a call, the door's descriptors and settings, a second call after
// the first, SIGTERM with calls running, a restart while a call of the
// killed doorhost still runs, --list, and the errors it reports.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/launch.h"
#include "tests/support/scratch.h"

namespace {

namespace fs = std::filesystem;
using testsupport::ReadFile;
using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

bool WaitUntil(const std::function<bool()>& condition, double seconds) {
    const auto start = Clock::now();
    while (!condition()) {
        if (SecondsSince(start) > seconds) return false;
        poll(nullptr, 0, 10);
    }
    return true;
}

// A demo BBS in a scratch directory.
struct Bbs {
    testsupport::ScratchDir dir{"doorhost"};
    std::string root = dir / "bbs";
    Bbs() {
        const std::string command = std::string(MKBBS_PROGRAM) + " " + root + " > /dev/null";
        if (std::system(command.c_str()) != 0) ADD_FAILURE() << "mkbbs failed";
    }
};

// doorhost with its standard output and its log on one pipe.
class Host {
public:
    // extraFd: a descriptor doorhost inherits (not close-on-exec), as from a careless parent.
    Host(const std::vector<std::string>& args, const std::vector<std::string>& env = {}, bool extraFd = false) {
        int out[2];
        if (pipe2(out, O_CLOEXEC) != 0) return;
        testsupport::Launch launch;
        launch.program = DOORHOST_PROGRAM;
        launch.args = args;
        launch.inheritEnvironment = true;
        launch.env = env;
        launch.descriptors = {{out[1], 1}, {out[1], 2}};
        int stray = extraFd ? open("/dev/null", O_RDONLY) : -1;  // not close-on-exec
        if (extraFd) launch.descriptors.push_back({stray, 9});
        pid_ = testsupport::Start(launch);
        if (stray >= 0) close(stray);
        close(out[1]);
        out_ = out[0];
    }
    ~Host() {
        if (pid_ > 0 && status_ < 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0) close(out_);
    }
    // Reads what doorhost wrote until it holds what, or the time is up.
    bool ReadUntil(const std::string& what, double seconds = 20) {
        return WaitUntil([&] { Read(); return text_.find(what) != std::string::npos; }, seconds);
    }
    int Count(const std::string& what) {
        Read();
        int n = 0;
        for (size_t at = text_.find(what); at != std::string::npos; at = text_.find(what, at + 1)) ++n;
        return n;
    }
    // The port from "listening on 127.0.0.1:PORT".
    int Port() {
        if (!ReadUntil("node directories")) return 0;
        const size_t at = text_.find("listening on 127.0.0.1:");
        return at == std::string::npos ? 0 : std::atoi(text_.c_str() + at + 23);
    }
    // The exit code once doorhost has ended within the time, else -1.
    int Wait(double seconds = 20) {
        WaitUntil([&] {
            Read();
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) != pid_) return false;
            status_ = testsupport::ExitCode(status);
            return true;
        }, seconds);
        Read();
        return status_;
    }
    void Signal(int signal) const { kill(pid_, signal); }
    void Killed() {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        status_ = 137;
    }
    const std::string& Text() {
        Read();
        return text_;
    }

private:
    void Read() {
        pollfd p{out_, POLLIN, 0};
        while (out_ >= 0 && poll(&p, 1, 0) > 0) {
            char buffer[8192];
            ssize_t n = read(out_, buffer, sizeof buffer);
            if (n <= 0) break;
            text_.append(buffer, static_cast<size_t>(n));
        }
    }
    pid_t pid_ = -1;
    int out_ = -1;
    int status_ = -1;
    std::string text_;
};

// A caller on a plain socket; what it received.
class Caller {
public:
    explicit Caller(int port) {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) ADD_FAILURE() << "connect";
    }
    ~Caller() { HangUp(); }
    bool ReadUntil(const std::string& what, double seconds = 20) {
        return WaitUntil([&] { Read(); return data_.find(what) != std::string::npos || ended_; }, seconds) &&
               data_.find(what) != std::string::npos;
    }
    bool WaitForEnd(double seconds = 20) {
        return WaitUntil([&] { Read(); return ended_; }, seconds);
    }
    void HangUp() {
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
    }
    const std::string& Data() const { return data_; }

private:
    void Read() {
        char buffer[8192];
        ssize_t n;
        while (fd_ >= 0 && (n = recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT)) != 0) {
            if (n < 0) {
                if (errno != EAGAIN && errno != EWOULDBLOCK) ended_ = true;
                return;
            }
            data_.append(buffer, static_cast<size_t>(n));
        }
        if (fd_ >= 0) ended_ = true;
    }
    int fd_ = -1;
    bool ended_ = false;
    std::string data_;
};

constexpr const char* kPrompt = "you have to press";

// The door doorhost starts has its standard descriptors and the caller's
// line, nothing else (not even what doorhost inherited), descriptor 0 on
// /dev/null, and the BBS named on the command line, whatever RA and
// DOS_DRIVE_C doorhost was given; a second call takes the node after the
// first, and the log tells each.
TEST(Doorhost, EachDoorGetsItsDescriptorsAndTheNamedBbsCallAfterCall) {
    Bbs bbs;
    Host host({bbs.root, "--port", "0", "--no-login", "--nodes", "1", "--door", REPORT_DOOR},
              {"RA=/elsewhere/ra", "DOS_DRIVE_C=/elsewhere"}, true);
    const int port = host.Port();
    ASSERT_GT(port, 0) << host.Text();
    for (int call = 1; call <= 2; ++call) {
        SCOPED_TRACE("call " + std::to_string(call));
        Caller caller(port);
        ASSERT_TRUE(caller.ReadUntil("end\n")) << caller.Data() << host.Text();
        EXPECT_EQ(caller.Data(), "fds 0 1 2 3\nstdin /dev/null\nRA=" + bbs.root + "/ra\nDOS_DRIVE_C=" + bbs.root +
                                     "\nend\n");
        ASSERT_TRUE(WaitUntil([&] { return host.Count(" ended after ") == call; }, 20)) << host.Text();
    }
    // Each call: its connection, its node and caller, its end with code and duration.
    const std::string& log = host.Text();
    const std::string time = R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d doorhost: )";
    EXPECT_EQ(host.Count(" doorhost: connection from 127.0.0.1:"), 2) << log;
    EXPECT_TRUE(std::regex_search(log, std::regex(time + R"(node 1: call from 127\.0\.0\.1:\d+, caller )"
                                                         R"([A-Za-z -]+, in .*/doorhost/node1 \(pid \d+\)\n)")))
        << log;
    EXPECT_TRUE(std::regex_search(log, std::regex(time + R"(warning: node 1: call from 127\.0\.0\.1:\d+ ended )"
                                                         R"(after \d+\.\d s, exit code 0, drop file NOT written back\n)")))
        << log;
    EXPECT_FALSE(fs::exists(bbs.root + "/doorhost/node1"));
    host.Signal(SIGTERM);
    EXPECT_EQ(host.Wait(), 0) << host.Text();
}

// SIGTERM with calls running: every door is hung up, writes its drop file
// back and ends; doorhost logs each end, removes the node directories and
// ends with 0. --list showed both calls before.
TEST(Doorhost, SigtermHangsUpEveryRunningCallAndEndsWhenTheyHaveEnded) {
    Bbs bbs;
    Host host({bbs.root, "--port", "0", "--no-login", "--nodes", "3", "--door", DOOR_PROGRAM});
    const int port = host.Port();
    ASSERT_GT(port, 0) << host.Text();
    Caller first(port), second(port);
    ASSERT_TRUE(first.ReadUntil(kPrompt)) << first.Data() << host.Text();
    ASSERT_TRUE(second.ReadUntil(kPrompt)) << second.Data() << host.Text();

    FILE* list = popen((std::string(DOORHOST_PROGRAM) + " --list " + bbs.root).c_str(), "r");
    ASSERT_NE(list, nullptr);
    std::string listed;
    char buffer[512];
    while (fgets(buffer, sizeof buffer, list)) listed += buffer;
    EXPECT_EQ(pclose(list), 0);
    const std::string line = R"(node [12]: [A-Za-z -]+, from 127\.0\.0\.1:\d+ since )"
                             R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d, \d+ min left\n)";
    EXPECT_TRUE(std::regex_match(listed, std::regex(line + line))) << listed;

    host.Signal(SIGTERM);
    EXPECT_EQ(host.Wait(), 0) << host.Text();
    EXPECT_EQ(host.Count("ending; hanging up 2 calls"), 1) << host.Text();
    EXPECT_EQ(host.Count("exit code 0, drop file written back"), 2) << host.Text();
    EXPECT_TRUE(first.WaitForEnd());
    EXPECT_TRUE(second.WaitForEnd());
    EXPECT_FALSE(fs::exists(bbs.root + "/doorhost/node1"));
    EXPECT_FALSE(fs::exists(bbs.root + "/doorhost/node2"));
}

// doorhost killed with -9 during a call and started again: the running
// call's node is left to it (the next caller gets another), and that call
// ends with its drop file written back in its own directory. The running
// door is found by its process (with no watch socket, the run directory
// named through a link) and by its watch socket (with no pid in CALLER.TXT,
// as when doorhost was killed before it wrote it).
TEST(Doorhost, ARestartedDoorhostLeavesTheNodeOfACallThatStillRuns) {
    struct Case {
        const char* name;
        bool watch;      // the door listens on doorwatch.sock
        bool keepPid;    // CALLER.TXT names the door's pid
        const char* warning;
    };
    for (const Case& c : {Case{"by its process", false, true, " still holds a running door (pid "},
                          Case{"by its watch socket", true, false, " still holds a running door that"}}) {
        SCOPED_TRACE(c.name);
        Bbs bbs;
        fs::create_directory(bbs.dir / "run");
        fs::create_directory_symlink(bbs.dir / "run", bbs.dir / "link");
        const std::string runDir = c.watch ? bbs.dir / "run" : bbs.dir / "link";
        const std::string node1 = runDir + "/node1";
        std::vector<std::string> env;
        if (!c.watch) env.push_back("DOOR_WATCH=off");
        const std::vector<std::string> args{bbs.root, "--nodes", "2", "--no-login", "--door", DOOR_PROGRAM, "--run-dir", runDir};
        std::vector<std::string> firstArgs = args;
        firstArgs.insert(firstArgs.end(), {"--port", "0"});
        auto first = std::make_unique<Host>(firstArgs, env);
        const int port = first->Port();
        ASSERT_GT(port, 0) << first->Text();
        Caller running(port);
        ASSERT_TRUE(running.ReadUntil(kPrompt)) << running.Data() << first->Text();
        const std::string written = ReadFile(node1 + "/EXITINFO.BBS");
        ASSERT_EQ(written.size(), 2363u);
        first->Killed();
        const std::string firstLog = first->Text();
        ASSERT_EQ(fs::exists(node1 + "/doorwatch.sock"), c.watch);
        if (!c.keepPid) {
            std::string caller = ReadFile(node1 + "/CALLER.TXT");
            ASSERT_NE(caller.find("pid "), std::string::npos);
            testsupport::WriteFile(node1 + "/CALLER.TXT", caller.substr(0, caller.find("pid ")));
        }

        std::vector<std::string> againArgs = args;
        againArgs.insert(againArgs.end(), {"--port", std::to_string(port)});
        Host again(againArgs, env);
        ASSERT_EQ(again.Port(), port) << again.Text();
        {
            Caller next(port);
            ASSERT_TRUE(next.ReadUntil(kPrompt)) << next.Data() << again.Text();
            EXPECT_TRUE(again.ReadUntil("node 2: call from 127.0.0.1:")) << again.Text();
            EXPECT_TRUE(again.ReadUntil("warning: node 1: " + node1 + c.warning)) << again.Text();
            EXPECT_EQ(ReadFile(node1 + "/EXITINFO.BBS"), written);
            // Every node busy now: the next caller is refused.
            Caller third(port);
            EXPECT_TRUE(third.WaitForEnd());
            EXPECT_EQ(third.Data(), "All 2 nodes are busy; please call again later.\r\n");
            EXPECT_TRUE(again.ReadUntil("warning: caller 127.0.0.1:")) << again.Text();
            EXPECT_TRUE(again.ReadUntil("refused: all 2 nodes busy")) << again.Text();
        }
        // The first call ends when its caller hangs up, its drop file written back.
        running.HangUp();
        EXPECT_TRUE(WaitUntil([&] {
            const std::string back = ReadFile(node1 + "/EXITINFO.BBS");
            return back.size() == 2363 && back != written;
        }, 20));
        EXPECT_EQ(again.Text().find("Problems writing"), std::string::npos) << again.Text();
        EXPECT_EQ(firstLog.find("Problems writing"), std::string::npos) << firstLog;
        again.Signal(SIGTERM);
        EXPECT_EQ(again.Wait(), 0) << again.Text();
    }
}

// What doorhost says when it cannot start, and with which code: run-time
// errors are one log line and 1 (a side whose port is taken is named, with
// the reason; nothing is logged as listening, and nothing of the web
// library's own), usage errors point to --help and 2.
TEST(Doorhost, ErrorsSayWhatIsWrong) {
    Bbs bbs;
    testsupport::WriteFile(bbs.dir / "file", "x");
    fs::create_directory(bbs.dir / "empty");
    fs::create_directories(bbs.dir / "short/node1");
    testsupport::WriteFile(bbs.dir / "short/node1/EXITINFO.BBS", "short");
    // A port that is taken.
    int taken = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(taken, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(taken, 1), 0);
    socklen_t length = sizeof address;
    ASSERT_EQ(getsockname(taken, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const std::string port = std::to_string(ntohs(address.sin_port));
    struct Case {
        std::vector<std::string> args;
        std::string said;
        int code;
    };
    const Case cases[] = {
        {{bbs.dir / "nothing"}, "error: the BBS directory " + (bbs.dir / "nothing") + " does not exist", 1},
        {{bbs.dir / "file"}, "error: " + (bbs.dir / "file") + " is not a directory", 1},
        {{bbs.dir / "empty"}, "error: " + (bbs.dir / "empty") + " holds no drop file node1/EXITINFO.BBS", 1},
        {{bbs.dir / "short"}, "error: " + (bbs.dir / "short/node1/EXITINFO.BBS") + " is not a drop file of 2363", 1},
        {{bbs.root, "--door", bbs.dir / "nodoor"}, "error: cannot run the door " + (bbs.dir / "nodoor"), 1},
        {{bbs.root, "--port", port}, "error: cannot listen on 127.0.0.1 port " + port + ": Address already in use", 1},
        {{bbs.root, "--port", "0", "--web", port},
         "error: --web: cannot listen on 127.0.0.1 port " + port + ": Address already in use", 1},
        {{bbs.root, "--port", "0", "--console", port},
         "error: --console: cannot listen on 127.0.0.1 port " + port + ": Address already in use", 1},
        {{bbs.root, "--port", "0", "--ssh", port},
         "error: --ssh: cannot listen on 127.0.0.1 port " + port + ": Address already in use", 1},
        {{bbs.root, "--bind", "1.2.3.4.5"}, "doorhost: --bind: not an address: 1.2.3.4.5\nTry 'doorhost --help'.", 2},
        {{bbs.root, "--nodes", "0"}, "doorhost: --nodes takes a number from 1 to 1000\nTry 'doorhost --help'.", 2},
        {{"--list", "--port", "1"}, "doorhost: --list: nothing of this user listens on port 1\n", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.said);
        Host host(c.args);
        EXPECT_EQ(host.Wait(), c.code) << host.Text();
        EXPECT_NE(host.Text().find(c.said), std::string::npos) << host.Text();
        if (c.code == 1) {
            EXPECT_EQ(host.Text().find("Try"), std::string::npos) << host.Text();
            EXPECT_EQ(std::count(host.Text().begin(), host.Text().end(), '\n'), 1) << host.Text();
        }
    }
    close(taken);
}

}  // namespace
