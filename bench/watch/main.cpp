// bench_watch: the time from a key a watcher sends to the door until the
// watcher holds the picture that shows its effect (the status bar switching
// between its F1 and F2 pages), with and without a second watcher that never
// reads. Makes a demo BBS with mkbbs and runs the door on it headless.
//
//   bench_watch [--rounds N]
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/terminal/screen.h"
#include "platform/watch/watchframe.h"

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

// A file that can't be opened gives an empty string, so main can poll for the dump before it has
// been written.
std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Returns a connected stream socket that the caller must close, or -1 when the connect fails. The
// address starts zeroed and the copy stops one byte short of the array, so the path stays
// terminated.
int Connect(const fs::path& node) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, (node / platform::kWatchSocketName).c_str(), sizeof address.sun_path - 1);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Reads frames until one's row 24 starts with the text; false after 5 s.
bool AwaitRow24(int fd, std::string& pending, const std::string& text) {
    // The socket is a byte stream, so one read may end in the middle of a frame. The remainder
    // stays in pending, which the caller keeps from one call to the next; starting with an empty
    // string each time would lose the frame boundary.
    auto until = Clock::now() + std::chrono::seconds(5);
    platform::TextScreen screen;
    while (Clock::now() < until) {
        pollfd p{fd, POLLIN, 0};
        // Waits at most 100 ms at a time, so the deadline is checked again even when nothing
        // arrives.
        if (poll(&p, 1, 100) <= 0) continue;
        char buffer[65536];
        ssize_t n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        // After poll reported the socket, zero bytes means the other end closed it; that and an
        // error both end the wait early as a failure.
        if (n <= 0) return false;
        pending.append(buffer, static_cast<size_t>(n));
        while (pending.size() >= platform::kWatchFrameBytes) {
            platform::DecodeWatchFrame(pending.data(), platform::kWatchFrameBytes, screen);
            pending.erase(0, platform::kWatchFrameBytes);
            std::string row;
            // Rows and columns count from 0, so 23 is row 24; only as many columns as the text has
            // are compared.
            for (size_t c = 0; c < text.size(); ++c) row += static_cast<char>(screen.At(23, static_cast<int>(c)).ch);
            if (row == text) return true;
        }
    }
    return false;
}

// Times are in milliseconds over the rounds that succeeded and stay 0 if none did; failed counts
// the rest.
struct Figures {
    double median = 0, p95 = 0, max = 0;
    int failed = 0;
};

// Even rounds ask for the F2 page and odd ones for F1, so the row awaited changes every round and
// a picture of the page just left doesn't end the wait.
Figures Measure(const fs::path& node, int rounds, bool stalledWatcher, const std::string& f1Row,
                const std::string& f2Row) {
    Figures f;
    // Connected first and held open through all rounds, but nothing here ever receives from it.
    int stalled = stalledWatcher ? Connect(node) : -1;
    int fd = Connect(node);
    std::string pending;
    std::vector<double> ms;
    for (int i = 0; i < rounds; ++i) {
        const bool f2 = i % 2 == 0;
        // The length is given because the key begins with a zero byte, at which a plain C string
        // would end.
        const std::string key = f2 ? std::string("\0\x3C", 2) : std::string("\0\x3B", 2);
        auto t0 = Clock::now();
        // MSG_NOSIGNAL turns a closed connection into a failed round instead of a SIGPIPE that
        // would kill the bench. A failed send skips the wait.
        if (send(fd, key.data(), key.size(), MSG_NOSIGNAL) != 2 || !AwaitRow24(fd, pending, f2 ? f2Row : f1Row)) {
            ++f.failed;
            continue;
        }
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    close(fd);
    if (stalled >= 0) close(stalled);
    if (!ms.empty()) {
        std::sort(ms.begin(), ms.end());
        // With 200 samples the median is the one at index 100 and the 95% figure the one at index
        // 190.
        f.median = ms[ms.size() / 2];
        f.p95 = ms[std::min(ms.size() - 1, ms.size() * 95 / 100)];
        f.max = ms.back();
    }
    return f;
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = 200;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--rounds" && i + 1 < argc) {
            // At least two rounds, so that both pages are asked for; text that isn't a number
            // counts as 0 and becomes 2 as well.
            rounds = std::max(2, std::atoi(argv[++i]));
        } else {
            std::fprintf(stderr, "usage: bench_watch [--rounds N]\n");
            return 2;
        }
    }
    const fs::path bbs = fs::temp_directory_path() / ("bench-watch-" + std::to_string(getpid()));
    fs::remove_all(bbs);
    const std::string make = std::string(MKBBS_PROGRAM) + " '" + bbs.string() + "' > /dev/null";
    if (std::system(make.c_str()) != 0) {
        std::fprintf(stderr, "bench_watch: mkbbs failed\n");
        return 1;
    }
    const fs::path node = bbs / "node1", fifo = bbs / "keys", dump = bbs / "dump.txt";
    mkfifo(fifo.c_str(), 0600);
    // Opened for both reading and writing, so the open doesn't wait for another end, and a reader
    // sees no end of file while this descriptor lives.
    int keys = open(fifo.c_str(), O_RDWR | O_NONBLOCK);
    std::vector<std::string> env = {"PATH=/usr/bin:/bin", "LANG=C.UTF-8", "RA=" + (bbs / "ra").string(), "DOS_DRIVE_C=" + bbs.string(),
                                    "DOOR_KEYS=" + fifo.string(), "DOOR_SCREEN_DUMP=" + dump.string(),
                                    "DOOR_SCREEN=headless"};
    // These pointers lead into env's strings, so env must not change or go away before execve.
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        if (chdir(node.c_str()) != 0) _exit(127);
        int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        char* argv0[] = {const_cast<char*>(DOOR_PROGRAM), nullptr};
        execve(DOOR_PROGRAM, argv0, envp.data());
        _exit(127);
    }
    auto start = Clock::now();
    // Gives up after 20 s and carries on with whatever the dump holds.
    while (ReadFile(dump).find("for the next page") == std::string::npos && Clock::now() - start < std::chrono::seconds(20))
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // The two bar pages' first row, as the demo caller's record gives them.
    std::string f1Row;
    {
        std::istringstream rows(ReadFile(dump));
        // Each getline overwrites the last, which leaves the 24th line; its first 10 characters
        // are the text to await.
        for (int r = 0; r < 24; ++r) std::getline(rows, f1Row);
        f1Row = f1Row.substr(0, 10);
    }
    std::printf("a watcher's key to the picture showing it, %d rounds (goal: within 100 ms)\n", rounds);
    int failures = 0;
    for (bool stalled : {false, true}) {
        Figures f = Measure(node, rounds, stalled, f1Row, "Voice#: ");
        std::printf("%-34s median %6.2f ms   95%% %6.2f ms   max %6.2f ms   missed %d\n",
                    stalled ? "with a watcher that never reads" : "one watcher", f.median, f.p95, f.max, f.failed);
        failures += f.failed;
    }
    // The door is reaped before its directory is removed, so the files don't vanish under a
    // running process.
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    close(keys);
    fs::remove_all(bbs);
    // Only missed rounds fail the run; a median above the 100 ms goal is printed but doesn't
    // change the exit status.
    return failures == 0 ? 0 : 1;
}
