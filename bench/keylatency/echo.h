// What the key-latency benchmarks put beside their figures: a percentile of
// their samples, and a plain echo's round trip over loopback TCP in the same
// run, so that the machine's own cost is seen.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include "bench/keylatency/telnetcaller.h"

namespace bench {

inline double Percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    size_t i = std::min(v.size() - 1, static_cast<size_t>(p * (v.size() - 1) + 0.5));
    return v[i];
}

// Round trips of one byte to an echo server over loopback TCP, in ms.
inline std::vector<double> EchoRoundTrips(int count) {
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
    int fd = ConnectLoopback(ntohs(address.sin_port));
    std::vector<double> ms;
    for (int i = 0; i < count; ++i) {
        auto t = Clock::now();
        char c = ' ';
        if (write(fd, &c, 1) != 1 || read(fd, &c, 1) != 1) break;
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t).count());
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    close(fd);
    server.join();
    close(listener);
    return ms;
}

}  // namespace bench
