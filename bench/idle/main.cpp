// bench_idle: the CPU an idle door uses. Makes a demo BBS with mkbbs, starts
// the door on it (headless, and on a pseudo-terminal with the terminal
// screen), waits until it sits at the first page prompt, and measures the
// CPU time and wake-ups of the waiting door over a stretch of time.
//
//   bench_idle [--seconds N] [--keep]
#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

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

namespace fs = std::filesystem;

namespace {

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// utime + stime of a process, in clock ticks.
long CpuTicks(pid_t pid) {
    std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
    size_t close = stat.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream in(stat.substr(close + 2));
    std::string field;
    long utime = 0, stime = 0;
    // Fields after the name, from field 3 (state) on; utime is 14, stime 15.
    for (int i = 3; i <= 15 && in >> field; ++i) {
        if (i == 14) utime = std::stol(field);
        if (i == 15) stime = std::stol(field);
    }
    return utime + stime;
}

// Time on a CPU in nanoseconds, from the scheduler's own count (finer than
// the clock ticks of /proc/PID/stat); -1 when the kernel does not keep it.
long long CpuNanoseconds(pid_t pid) {
    std::istringstream in(ReadFile("/proc/" + std::to_string(pid) + "/schedstat"));
    long long ns = -1;
    if (!(in >> ns)) return -1;
    return ns;
}

// Voluntary context switches: how often the process went to sleep.
long Wakeups(pid_t pid) {
    std::istringstream in(ReadFile("/proc/" + std::to_string(pid) + "/status"));
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0) return std::stol(line.substr(24));
    return -1;
}

struct Result {
    bool ok = false;
    double cpuPercent = 0;
    double wakeupsPerSecond = 0;
    int exitCode = -1;
    std::string error;
};

// Runs one idle door. With terminal set, the door's standard input and
// output are a pseudo-terminal whose output the bench reads and drops.
Result Measure(const fs::path& bbs, bool terminal, int seconds) {
    Result r;
    const fs::path fifo = bbs / (terminal ? "keys-terminal" : "keys-headless");
    const fs::path dump = bbs / (terminal ? "dump-terminal.txt" : "dump-headless.txt");
    fs::remove(fifo);
    fs::remove(dump);
    if (mkfifo(fifo.c_str(), 0600) != 0) {
        r.error = "mkfifo failed";
        return r;
    }
    int keys = open(fifo.c_str(), O_RDWR | O_NONBLOCK);

    std::vector<std::string> env = {"PATH=/usr/bin:/bin", "TERM=xterm", "LANG=C.UTF-8",
                                    "RA=" + (bbs / "ra").string(), "DOS_DRIVE_C=" + bbs.string(), "DOOR_KEYS=" + fifo.string(),
                                    "DOOR_SCREEN_DUMP=" + dump.string(),
                                    std::string("DOOR_SCREEN=") + (terminal ? "terminal" : "headless")};
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    char* argv[] = {const_cast<char*>(DOOR_PROGRAM), nullptr};

    int master = -1;
    pid_t pid;
    if (terminal) {
        struct winsize size {};
        size.ws_row = 25;
        size.ws_col = 80;
        pid = forkpty(&master, nullptr, nullptr, &size);
    } else {
        pid = fork();
    }
    if (pid == 0) {
        if (chdir((bbs / "node1").c_str()) != 0) _exit(127);
        if (!terminal) {
            int null = open("/dev/null", O_RDWR);
            dup2(null, 0);
            dup2(null, 1);
            dup2(null, 2);
        }
        execve(DOOR_PROGRAM, argv, envp.data());
        _exit(127);
    }
    if (pid < 0) {
        r.error = "could not start the door";
        return r;
    }
    auto drain = [&] {
        if (master < 0) return;
        char buffer[4096];
        while (read(master, buffer, sizeof buffer) > 0) {
        }
    };
    if (master >= 0) fcntl(master, F_SETFL, O_NONBLOCK);

    // Wait for the first page prompt.
    auto start = std::chrono::steady_clock::now();
    bool waiting = false;
    while (std::chrono::steady_clock::now() - start < std::chrono::seconds(20)) {
        drain();
        if (ReadFile(dump).find("for the next page") != std::string::npos) {
            waiting = true;
            break;
        }
        int status;
        if (waitpid(pid, &status, WNOHANG) == pid) {
            r.error = "the door ended before its first prompt";
            return r;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (waiting) {
        // Let the first refresh pass, then measure.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        drain();
        long ticks0 = CpuTicks(pid), wake0 = Wakeups(pid);
        long long ns0 = CpuNanoseconds(pid);
        auto t0 = std::chrono::steady_clock::now();
        auto until = t0 + std::chrono::seconds(seconds);
        while (std::chrono::steady_clock::now() < until) {
            drain();
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        long ticks1 = CpuTicks(pid), wake1 = Wakeups(pid);
        long long ns1 = CpuNanoseconds(pid);
        double passed = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        double cpuSeconds = ns0 >= 0 && ns1 >= 0 ? double(ns1 - ns0) / 1e9
                                                 : double(ticks1 - ticks0) / double(sysconf(_SC_CLK_TCK));
        r.cpuPercent = 100.0 * cpuSeconds / passed;
        r.wakeupsPerSecond = double(wake1 - wake0) / passed;
        r.ok = ticks0 >= 0 && ticks1 >= 0;
    } else {
        r.error = "the door did not reach its first prompt";
    }
    kill(pid, SIGTERM);
    int status = 0;
    for (int i = 0; i < 500; ++i) {
        drain();
        if (waitpid(pid, &status, WNOHANG) == pid) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (waitpid(pid, &status, WNOHANG) == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (master >= 0) close(master);
    close(keys);
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    int seconds = 10;
    bool keep = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--seconds" && i + 1 < argc) {
            seconds = std::max(1, std::atoi(argv[++i]));
        } else if (arg == "--keep") {
            keep = true;
        } else {
            std::fprintf(stderr, "usage: bench_idle [--seconds N] [--keep]\n");
            return 2;
        }
    }
    const fs::path bbs = fs::temp_directory_path() / ("bench-idle-" + std::to_string(getpid()));
    fs::remove_all(bbs);
    const std::string make = std::string(MKBBS_PROGRAM) + " '" + bbs.string() + "' > /dev/null";
    if (std::system(make.c_str()) != 0) {
        std::fprintf(stderr, "bench_idle: mkbbs failed\n");
        return 1;
    }
    std::printf("idle door at its first page prompt, %d s each (goal: below 1%% of one core)\n", seconds);
    int failures = 0;
    for (bool terminal : {false, true}) {
        Result r = Measure(bbs, terminal, seconds);
        const char* name = terminal ? "terminal screen" : "headless";
        if (!r.ok) {
            std::printf("%-16s  failed: %s\n", name, r.error.c_str());
            ++failures;
            continue;
        }
        std::printf("%-16s  cpu %7.4f %% of one core   %6.2f wake-ups/s   exit after SIGTERM: %d\n", name,
                    r.cpuPercent, r.wakeupsPerSecond, r.exitCode);
    }
    if (!keep) fs::remove_all(bbs);
    return failures == 0 ? 0 : 1;
}
