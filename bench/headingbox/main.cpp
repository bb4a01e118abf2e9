// How soon a telnet caller sees the door: the time from the door's start to
// the heading box reaching the caller, and to the end of page 1, on a
// userbase of many users that the door scans between the two. The caller
// refuses the terminal questions at once, reads, and hangs up after page 1.
//
//   headingbox [--cold] [--door PATH] [USERS] [RUNS]   (default 100000 users, 9 runs)
//
// --cold drops the page cache before each run (root only), as for the first
// call of the day; --door runs another build of the door on the same BBS.
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/loopback.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

struct Run {
    double boxMs = -1, pageMs = -1;
};

Run CallOnce(const std::string& door, const fs::path& node, const std::vector<std::pair<std::string, std::string>>& env) {
    Run run;
    int doorEnd = -1, caller = -1;
    if (!testsupport::LoopbackPair(doorEnd, caller, true)) return run;
    const auto start = Clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        if (chdir(node.c_str()) != 0) _exit(127);
        dup2(doorEnd, 3);
        for (int fd = 4; fd < 64; ++fd) close(fd);
        for (const auto& [key, value] : env) setenv(key.c_str(), value.c_str(), 1);
        setenv("DOOR_LINE", "telnet:3", 1);
        setenv("DOOR_SCREEN", "headless", 1);
        setenv("DOOR_WATCH", "off", 1);
        setenv("DOOR_SPEAKER", "off", 1);
        const int null = open("/dev/null", O_RDWR);
        const int log = open("../door.log", O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(null, 0), dup2(log, 1), dup2(log, 2);
        execl(door.c_str(), door.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(doorEnd);
    // A terminal that will not say its type or size.
    (void)!write(caller, "\xff\xfc\x18\xff\xfc\x1f", 6);
    std::string got;
    char buffer[65536];
    const auto ms = [&] { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); };
    while (run.pageMs < 0 && ms() < 30000) {
        pollfd p{caller, POLLIN, 0};
        if (poll(&p, 1, 1000) <= 0) continue;
        const ssize_t n = read(caller, buffer, sizeof buffer);
        if (n <= 0) break;
        got.append(buffer, size_t(n));
        // The box's middle row holds the program's name and "  ...".
        if (run.boxMs < 0 && got.find("  ...") != std::string::npos) run.boxMs = ms();
        // Page 1 ends with its prompt for the next page.
        if (run.boxMs >= 0 && got.find("next page") != std::string::npos) run.pageMs = ms();
    }
    close(caller);
    int status = 0;
    waitpid(pid, &status, 0);
    return run;
}

}  // namespace

int main(int argc, char** argv) {
    bool cold = false;
    std::string door = DOOR_PROGRAM;
    std::vector<std::string> numbers;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--cold") cold = true;
        else if (a == "--door" && i + 1 < argc) door = argv[++i];
        else if (!a.empty() && a[0] != '-') numbers.push_back(a);
        else {
            std::fprintf(stderr, "usage: headingbox [--cold] [--door PATH] [USERS] [RUNS]\n");
            return 2;
        }
    }
    const int users = numbers.size() > 0 ? std::max(1, std::atoi(numbers[0].c_str())) : 100000;
    const int runs = numbers.size() > 1 ? std::max(1, std::atoi(numbers[1].c_str())) : 9;
    char pattern[] = "/tmp/headingbox-XXXXXX";
    if (mkdtemp(pattern) == nullptr) return 1;
    const fs::path bbs = fs::path(pattern) / "bbs";
    // mkbbs writes at most 65,535 users: a larger userbase repeats its
    // records (the scan reads every record the same way).
    const int made = std::min(users, 50000);
    const std::string make = std::string(MKBBS_PROGRAM) + " " + bbs.string() + " --users " + std::to_string(made) +
                             " --baud 38400 >/dev/null 2>&1";
    if (std::system(make.c_str()) != 0) {
        std::fprintf(stderr, "headingbox: mkbbs failed\n");
        return 1;
    }
    // What bbs.env sets for a demo BBS.
    const std::vector<std::pair<std::string, std::string>> env = {{"RA", (bbs / "ra").string()},
                                                                  {"DOS_DRIVE_C", bbs.string()}};
    const fs::path userbase = bbs / "ra" / "USERS.BBS";
    if (users > made) {
        std::ifstream in(userbase, std::ios::binary);
        const std::string records((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const size_t record = records.size() / size_t(made);
        std::ofstream out(userbase, std::ios::binary | std::ios::app);
        for (int written = made; written < users; written += made)
            out.write(records.data(), std::streamsize(record * size_t(std::min(made, users - written))));
    }
    std::vector<double> box, page;
    for (int i = 0; i < runs; ++i) {
        if (cold) {
            sync();
            std::ofstream("/proc/sys/vm/drop_caches") << "3\n";
        }
        const Run run = CallOnce(door, bbs / "node1", env);
        if (run.boxMs < 0 || run.pageMs < 0) {
            std::ifstream log(bbs / "door.log");
            const std::string said((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
            std::fprintf(stderr, "headingbox: run %d: the caller did not get %s; the door said:\n%s\n", i + 1,
                         run.boxMs < 0 ? "the heading box" : "page 1", said.c_str());
            continue;
        }
        box.push_back(run.boxMs);
        page.push_back(run.pageMs);
    }
    std::printf("%d users, %s cache, %zu runs (median):\n", users, cold ? "cold" : "warm", box.size());
    std::printf("  heading box at the caller: %8.1f ms after the door's start\n", Median(box));
    std::printf("  page 1 at the caller:      %8.1f ms\n", Median(page));
    std::printf("  (goal: the box before the scan, well before page 1)\n");
    fs::remove_all(pattern);
    return box.empty() ? 1 : 0;
}
