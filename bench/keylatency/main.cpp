// Key latency over loopback telnet: a caller's Space at a page prompt to the
// first byte of the next page, through doorhost and the real door, for a
// code page 437 and a UTF-8 caller taking turns, beside a plain echo round
// trip over loopback TCP measured in the same run. Both kinds press Space
// after 30 ms of quiet, at a door asleep in its key wait.
//
//   keylatency [CALLS]    (default 60: two prompts a call; ten calls at a time)
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/keylatency/demohost.h"
#include "bench/keylatency/echo.h"
#include "bench/keylatency/telnetcaller.h"

namespace {

// doorhost on a demo BBS with the doors' terminal kind: its port.
int StartHost(const char* kind, bench::DemoHost& host, std::thread& drain) {
    if (!bench::StartDemoHost(std::string("keylatency-") + kind, 10, host,
                              {std::string("DOOR_TERMINAL=") + kind}))
        return -1;
    std::string hostText;
    while (hostText.find("node directories") == std::string::npos) {
        char buffer[4096];
        ssize_t n = read(host.out, buffer, sizeof buffer);
        if (n <= 0) return -1;
        hostText.append(buffer, size_t(n));
    }
    // doorhost's further lines are not needed; keep its pipe from filling.
    drain = std::thread([fd = host.out] {
        char buffer[4096];
        while (read(fd, buffer, sizeof buffer) > 0) {
        }
    });
    return std::atoi(hostText.c_str() + hostText.find("127.0.0.1:") + 10);
}

void StopHost(bench::DemoHost& host, std::thread& drain) {
    kill(host.pid, SIGTERM);
    waitpid(host.pid, nullptr, 0);
    drain.join();
    std::system(("rm -rf " + host.root).c_str());
}

// Calls in batches of atOnce; the latencies of every page prompt.
void Calls(int port, bool utf8, int calls, int atOnce, std::vector<double>& door) {
    std::vector<std::unique_ptr<bench::TelnetCaller>> batch;
    for (int i = 0; i < atOnce && calls > 0; ++i, --calls) {
        batch.push_back(std::make_unique<bench::TelnetCaller>(bench::ConnectLoopback(port)));
        batch.back()->utf8 = utf8;
        batch.back()->waitQuiet = true;
    }
    auto start = bench::Clock::now();
    for (;;) {
        std::vector<pollfd> polls;
        bool left = false;
        for (auto& c : batch) {
            polls.push_back(pollfd{c->ended ? -1 : c->fd, POLLIN, 0});
            left |= !c->ended;
        }
        if (!left || std::chrono::duration<double>(bench::Clock::now() - start).count() > 60) break;
        if (poll(polls.data(), polls.size(), 5) > 0) {
            for (size_t i = 0; i < polls.size(); ++i)
                if (polls[i].revents) batch[i]->Readable(true);
        }
        // A prompt is answered after a quiet spell: looked for after every wait.
        for (auto& c : batch) c->AnswerPrompt();
    }
    for (auto& c : batch) door.insert(door.end(), c->latenciesMs.begin(), c->latenciesMs.end());
}

}  // namespace

int main(int argc, char** argv) {
    const int calls = argc > 1 ? std::atoi(argv[1]) : 60;
    const int atOnce = 10;
    bench::DemoHost cp437Host, utf8Host;
    std::thread cp437Drain, utf8Drain;
    const int cp437Port = StartHost("cp437", cp437Host, cp437Drain);
    const int utf8Port = StartHost("utf8", utf8Host, utf8Drain);
    if (cp437Port <= 0 || utf8Port <= 0) return 1;

    // The two kinds take turns, batch by batch, so both meet the same machine.
    std::vector<double> cp437, utf8;
    for (int done = 0; done < calls; done += atOnce) {
        Calls(cp437Port, false, std::min(atOnce, calls - done), atOnce, cp437);
        Calls(utf8Port, true, std::min(atOnce, calls - done), atOnce, utf8);
    }
    std::vector<double> echo = bench::EchoRoundTrips(500);
    StopHost(cp437Host, cp437Drain);
    StopHost(utf8Host, utf8Drain);

    if (std::getenv("KEYLATENCY_ALL")) for (double d : cp437) std::printf("%.3f\n", d);
    std::printf("key latency over loopback telnet (page prompts: %zu cp437, %zu utf8; %d calls at a time)\n",
                cp437.size(), utf8.size(), atOnce);
    std::printf("  Space at a page prompt to the next page's first byte, cp437 caller: median %.3f ms, 99th percentile %.3f ms\n",
                bench::Percentile(cp437, 0.5), bench::Percentile(cp437, 0.99));
    std::printf("  the same, utf8 caller (the screen drawn in VT sequences):         median %.3f ms, 99th percentile %.3f ms\n",
                bench::Percentile(utf8, 0.5), bench::Percentile(utf8, 0.99));
    std::printf("  utf8 median minus cp437 median: %+.3f ms (goal: within 0.2 ms)\n",
                bench::Percentile(utf8, 0.5) - bench::Percentile(cp437, 0.5));
    std::printf("  plain echo round trip over loopback TCP (%zu):                   median %.3f ms, 99th percentile %.3f ms\n",
                echo.size(), bench::Percentile(echo, 0.5), bench::Percentile(echo, 0.99));
    return 0;
}
