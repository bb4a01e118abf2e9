// Key latency over loopback telnet: a caller's Space at a page prompt to the
// first byte of the next page, through doorhost and the real door, beside a
// plain echo round trip over loopback TCP measured in the same run.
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
#include "bench/keylatency/telnetcaller.h"

namespace {

double Percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    size_t i = std::min(v.size() - 1, static_cast<size_t>(p * (v.size() - 1) + 0.5));
    return v[i];
}

// Round trips of one byte to an echo server over loopback TCP.
std::vector<double> EchoRoundTrips(int count) {
    int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(listener, 1);
    getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    std::thread server([listener] {
        int fd = accept(listener, nullptr, nullptr);
        int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        char c;
        while (read(fd, &c, 1) == 1)
            if (write(fd, &c, 1) != 1) break;
        close(fd);
    });
    int fd = bench::ConnectLoopback(ntohs(address.sin_port));
    std::vector<double> ms;
    for (int i = 0; i < count; ++i) {
        auto t = bench::Clock::now();
        char c = ' ';
        if (write(fd, &c, 1) != 1 || read(fd, &c, 1) != 1) break;
        ms.push_back(std::chrono::duration<double, std::milli>(bench::Clock::now() - t).count());
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    close(fd);
    server.join();
    close(listener);
    return ms;
}

}  // namespace

int main(int argc, char** argv) {
    const int calls = argc > 1 ? std::atoi(argv[1]) : 60;
    const int atOnce = 10;
    bench::DemoHost host;
    if (!bench::StartDemoHost("keylatency", atOnce, host)) return 1;
    std::string hostText;
    while (hostText.find("node directories") == std::string::npos) {
        char buffer[4096];
        ssize_t n = read(host.out, buffer, sizeof buffer);
        if (n <= 0) return 1;
        hostText.append(buffer, size_t(n));
    }
    const int port = std::atoi(hostText.c_str() + hostText.find("127.0.0.1:") + 10);
    // doorhost's further lines are not needed; keep its pipe from filling.
    std::thread drain([fd = host.out] {
        char buffer[4096];
        while (read(fd, buffer, sizeof buffer) > 0) {
        }
    });

    std::vector<double> door;
    for (int done = 0; done < calls; done += atOnce) {
        std::vector<std::unique_ptr<bench::TelnetCaller>> batch;
        for (int i = 0; i < atOnce && done + i < calls; ++i)
            batch.push_back(std::make_unique<bench::TelnetCaller>(bench::ConnectLoopback(port)));
        auto start = bench::Clock::now();
        for (;;) {
            std::vector<pollfd> polls;
            bool left = false;
            for (auto& c : batch) {
                polls.push_back(pollfd{c->ended ? -1 : c->fd, POLLIN, 0});
                left |= !c->ended;
            }
            if (!left || std::chrono::duration<double>(bench::Clock::now() - start).count() > 60) break;
            if (poll(polls.data(), polls.size(), 100) <= 0) continue;
            for (size_t i = 0; i < polls.size(); ++i)
                if (polls[i].revents) batch[i]->Readable(true);
        }
        for (auto& c : batch) door.insert(door.end(), c->latenciesMs.begin(), c->latenciesMs.end());
    }
    std::vector<double> echo = EchoRoundTrips(500);
    kill(host.pid, SIGTERM);
    waitpid(host.pid, nullptr, 0);
    drain.join();
    std::system(("rm -rf " + host.root).c_str());

    if (std::getenv("KEYLATENCY_ALL")) for (double d : door) std::printf("%.3f\n", d);
    std::printf("key latency over loopback telnet (%zu page prompts, %d calls at a time)\n", door.size(), atOnce);
    std::printf("  Space at a page prompt to the next page's first byte: median %.3f ms, 99th percentile %.3f ms\n",
                Percentile(door, 0.5), Percentile(door, 0.99));
    std::printf("  plain echo round trip over loopback TCP (%zu):         median %.3f ms, 99th percentile %.3f ms\n",
                echo.size(), Percentile(echo, 0.5), Percentile(echo, 0.99));
    return 0;
}
