// Many nodes at once: scripted telnet callers all calling doorhost on one
// demo BBS at the same instant. Every caller must reach its prompts, read
// both pages and the banner, and get its drop file written back; with all
// of them idle at their first prompt, the doors' processor time and one
// door's private memory (RssAnon) are measured.
//
//   manynodes [CALLERS] [cp437|utf8]    (default 200, cp437: the doors'
//   terminal kind, DOOR_TERMINAL; a utf8 caller's screen is drawn in VT sequences)
//
// CALLERS is also doorhost's --nodes: past its limit manynodes stops with
// doorhost's own message.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/keylatency/demohost.h"
#include "bench/keylatency/telnetcaller.h"

namespace {

std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Processor time of a process so far, in nanoseconds (the scheduler's own
// count, finer than the clock ticks of /proc/PID/stat).
double CpuNanoseconds(pid_t pid) {
    std::string schedstat = ReadFile("/proc/" + std::to_string(pid) + "/schedstat");
    return std::atof(schedstat.c_str());
}

// A size in kB from /proc/PID/status ("RssAnon:", "VmRSS:").
long StatusKb(pid_t pid, const std::string& field) {
    std::string status = ReadFile("/proc/" + std::to_string(pid) + "/status");
    size_t at = status.find("\n" + field);
    return at == std::string::npos ? -1 : std::atol(status.c_str() + at + 1 + field.size());
}

}  // namespace

int main(int argc, char** argv) {
    const int callers = argc > 1 ? std::atoi(argv[1]) : 200;
    const std::string kind = argc > 2 ? argv[2] : "cp437";
    if (callers < 1 || (kind != "cp437" && kind != "utf8")) {
        std::fprintf(stderr, "usage: manynodes [CALLERS] [cp437|utf8]\n");
        return 2;
    }
    const bool utf8 = kind == "utf8";
    bench::DemoHost host;
    if (!bench::StartDemoHost("manynodes", callers, host, {"DOOR_TERMINAL=" + kind})) return 1;
    // doorhost's log, read as it comes: a log left unread fills the pipe and
    // stops doorhost at its next line (with some 280 callers connecting).
    std::string hostText;
    bool hostEnded = false;
    auto readHost = [&](int ms) {
        pollfd p{host.out, POLLIN, 0};
        for (int ready; !hostEnded && (ready = poll(&p, 1, ms)) != 0;) {
            if (ready < 0) {
                if (errno == EINTR) continue;
                break;
            }
            char buffer[65536];
            ssize_t n = read(host.out, buffer, sizeof buffer);
            if (n <= 0) {
                hostEnded = true;
                break;
            }
            hostText.append(buffer, size_t(n));
            ms = 0;
        }
    };
    while (hostText.find("node directories") == std::string::npos && !hostEnded) readHost(100);
    if (hostText.find("node directories") == std::string::npos) {
        // doorhost refused the options (more nodes than it takes) or failed: its own words.
        int status = 0;
        waitpid(host.pid, &status, 0);
        std::system(("rm -rf " + host.root).c_str());
        std::fprintf(stderr, "manynodes: doorhost --nodes %d ended before it listened (status %d):\n%s", callers,
                     WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), hostText.c_str());
        return 1;
    }
    const int port = std::atoi(hostText.c_str() + hostText.find("127.0.0.1:") + 10);

    // Everybody calls at once.
    auto start = bench::Clock::now();
    std::vector<std::unique_ptr<bench::TelnetCaller>> all;
    for (int i = 0; i < callers; ++i) {
        all.push_back(std::make_unique<bench::TelnetCaller>(bench::ConnectLoopback(port)));
        all.back()->utf8 = utf8;
        readHost(0);
    }
    auto pump = [&](bool answer, int ms) {
        readHost(0);
        std::vector<pollfd> polls;
        for (auto& c : all) polls.push_back(pollfd{c->ended ? -1 : c->fd, POLLIN, 0});
        if (poll(polls.data(), polls.size(), ms) > 0) {
            for (size_t i = 0; i < polls.size(); ++i)
                if (polls[i].revents) all[i]->Readable(answer);
        }
        // A utf8 caller's prompt is the end of a picture, after a quiet spell.
        if (answer && utf8)
            for (auto& c : all) c->AnswerPrompt();
    };
    auto allAtFirstPrompt = [&] {
        for (auto& c : all)
            if (!c->AtPrompt()) return false;
        return true;
    };
    while (!allAtFirstPrompt() && std::chrono::duration<double>(bench::Clock::now() - start).count() < 60) pump(false, 50);
    const double toPrompts = std::chrono::duration<double>(bench::Clock::now() - start).count();
    int atPrompt = 0;
    for (auto& c : all) atPrompt += c->AtPrompt() ? 1 : 0;
    readHost(200);

    // The doors, from doorhost's lines "... (pid N)".
    std::vector<pid_t> doors;
    for (size_t at = hostText.find("(pid "); at != std::string::npos; at = hostText.find("(pid ", at + 1))
        doors.push_back(std::atoi(hostText.c_str() + at + 5));
    // Idle at their prompts.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    double before = 0;
    for (pid_t d : doors) before += CpuNanoseconds(d);
    const double idleSeconds = 10;
    auto idleStart = bench::Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(idleSeconds));
    double after = 0;
    for (pid_t d : doors) after += CpuNanoseconds(d);
    const double idleWall = std::chrono::duration<double>(bench::Clock::now() - idleStart).count();
    const double cores = (after - before) / 1e9 / idleWall;
    std::vector<long> rss;
    for (pid_t d : doors) rss.push_back(StatusKb(d, "RssAnon:"));
    std::sort(rss.begin(), rss.end());
    const long hostRss = StatusKb(host.pid, "VmRSS:"), hostAnon = StatusKb(host.pid, "RssAnon:");

    // On through both pages to the end of every call.
    for (auto& c : all) c->AnswerPrompt();
    auto finish = bench::Clock::now();
    auto anyLeft = [&] {
        for (auto& c : all)
            if (!c->ended) return true;
        return false;
    };
    while (anyLeft() && std::chrono::duration<double>(bench::Clock::now() - finish).count() < 60) {
        pump(true, 50);
        readHost(0);
    }
    const auto callsEnded = bench::Clock::now();
    int written = 0;
    if (std::getenv("MANYNODES_LOG")) std::system("ps -e -o stat,comm | grep trivolozenda | sort | uniq -c >&2");
    // Up to 60 s for the reports (each read may bring one line: the tries are counted in time).
    while (!hostEnded && std::chrono::duration<double>(bench::Clock::now() - callsEnded).count() < 60) {
        readHost(100);
        written = 0;
        for (size_t at = hostText.find("drop file written back"); at != std::string::npos;
             at = hostText.find("drop file written back", at + 1))
            ++written;
        if (written >= callers) break;
    }
    const double reportsAfter = std::chrono::duration<double>(bench::Clock::now() - callsEnded).count();
    // Each caller's stream is a whole call of its own: both prompts, one
    // banner, the cyan code last, and the same bytes as the others'.
    int whole = 0, same = 0;
    for (auto& c : all) {
        const std::string& d = c->data;
        size_t banner = d.find("Trivolozenda ...  (v1.0)");
        // A utf8 caller's stream ends with the terminal given back.
        const char* last = utf8 ? "\x1b[?25h" : "\x1b[0;36;40m";
        bool ok = c->Prompts() == 2 && banner != std::string::npos &&
                  d.find("Trivolozenda ...  (v1.0)", banner + 1) == std::string::npos && d.ends_with(last);
        whole += ok ? 1 : 0;
        same += d == all[0]->data ? 1 : 0;
    }
    if (std::getenv("MANYNODES_LOG")) {
        std::fputs(hostText.c_str(), stderr);
        std::system("ps -e -o stat,comm | grep trivolozenda | sort | uniq -c >&2");
    }
    int hostStatus = 0;
    if (hostEnded && waitpid(host.pid, &hostStatus, WNOHANG) == host.pid) {
        std::fprintf(stderr, "manynodes: doorhost ended during the run (%s %d); its last lines:\n%s\n",
                     WIFEXITED(hostStatus) ? "status" : "signal",
                     WIFEXITED(hostStatus) ? WEXITSTATUS(hostStatus) : WTERMSIG(hostStatus),
                     hostText.substr(hostText.size() > 2000 ? hostText.size() - 2000 : 0).c_str());
    } else {
        kill(host.pid, SIGTERM);
        waitpid(host.pid, nullptr, 0);
    }
    std::system(("rm -rf " + host.root).c_str());

    std::printf("%d %s telnet callers at once through doorhost on one demo BBS\n", callers, kind.c_str());
    std::printf("  at their first prompt: %d of %d, all within %.2f s of the first call\n", atPrompt, callers, toPrompts);
    std::printf("  all %zu doors idle at their prompts for %.1f s: %.6f of a core together (goal: under 0.5)\n",
                doors.size(), idleWall, cores);
    if (!rss.empty())
        std::printf("  RssAnon of one door: median %ld kB, largest %ld kB (goal: under 1024 kB)\n", rss[rss.size() / 2],
                    rss.back());
    std::printf("  doorhost with them all: VmRSS %ld kB, RssAnon %ld kB\n", hostRss, hostAnon);
    std::printf("  whole calls (both pages, one banner, %s last): %d of %d; streams identical to the first: %d\n",
                utf8 ? "the terminal given back" : "cyan",
                whole, callers, same);
    std::printf("  drop files written back (doorhost): %d of %d, the last reported %.2f s after the last call ended\n",
                written, callers, reportsAfter);
    return whole == callers && written == callers ? 0 : 1;
}
