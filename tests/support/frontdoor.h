// Callers and floods of doorhost's three sides from chosen loopback
// addresses (127.0.0.2, 127.0.0.3, ...: a client socket bound to one before
// it connects to 127.0.0.1), for the flood tests and frontdoorbench: an
// honest telnet, web (websocket, "binary") and SSH caller who waits for the
// name question, and floods that hold a number of idle connections of one
// kind, opening a new one whenever doorhost lets one go, until stopped.
// Header only; its includer links libssh.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <libssh/libssh.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

using FrontClock = std::chrono::steady_clock;

inline double FrontSecondsSince(FrontClock::time_point start) {
    return std::chrono::duration<double>(FrontClock::now() - start).count();
}

// A TCP socket bound to source (an address of 127.0.0.0/8) and connected,
// or connecting when nonblocking, to 127.0.0.1:port; -1 on failure. With
// receiveBuffer, its receive buffer is that small (set before the
// connection, when the window is chosen).
inline int ConnectFrom(const std::string& source, int port, bool nonblocking = false, int receiveBuffer = 0) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | (nonblocking ? SOCK_NONBLOCK : 0), 0);
    if (fd < 0) return -1;
    if (receiveBuffer > 0) setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    // The port is chosen at the connection, for its destination: a flood's
    // closed connections (TIME_WAIT) never use up the source's ports.
    const int one = 1;
    setsockopt(fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &one, sizeof one);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Only loopback addresses: a flood never leaves this machine.
    if (inet_pton(AF_INET, source.c_str(), &from.sin_addr) != 1 || (ntohl(from.sin_addr.s_addr) >> 24) != 127 ||
        bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
        (connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0 && errno != EINPROGRESS)) {
        close(fd);
        return -1;
    }
    return fd;
}

// Reads into bytes until done(bytes), the peer hangs up or the time is up;
// what done says at the end.
template <typename Done>
bool ReadUntil(int fd, double seconds, std::string& bytes, Done done) {
    const auto start = FrontClock::now();
    while (!done(bytes)) {
        const double left = seconds - FrontSecondsSince(start);
        pollfd p{fd, POLLIN, 0};
        if (left <= 0 || poll(&p, 1, static_cast<int>(left * 1000) + 1) <= 0) break;
        char buffer[4096];
        const ssize_t n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) break;
        if (n > 0) bytes.append(buffer, static_cast<size_t>(n));
    }
    return done(bytes);
}

// Reads until the bytes hold what, the peer hangs up or the time is up.
inline bool ReadFor(int fd, const std::string& what, double seconds, std::string* got = nullptr) {
    std::string text;
    const bool found =
        ReadUntil(fd, seconds, text, [&what](const std::string& t) { return t.find(what) != std::string::npos; });
    if (got != nullptr) *got = text;
    return found;
}

// A websocket's opening request for subprotocol (with the fixed key of
// RFC 6455's example; the server's answer is not checked beyond its 101).
inline std::string WebSocketRequest(const std::string& subprotocol) {
    return "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
           "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n"
           "Sec-WebSocket-Protocol: " + subprotocol + "\r\n\r\n";
}

// The payloads of the server's (unmasked) frames in bytes, from after the
// answer's header: what has come whole so far, appended to payload.
inline void WebSocketPayloads(const std::string& bytes, std::string& payload) {
    size_t at = 0;
    while (at + 2 <= bytes.size()) {
        uint64_t size = static_cast<uint8_t>(bytes[at + 1]) & 0x7F;
        size_t header = 2;
        if (size == 126 || size == 127) {
            const size_t extra = size == 126 ? 2 : 8;
            if (at + 2 + extra > bytes.size()) return;
            size = 0;
            for (size_t i = 0; i < extra; ++i) size = size << 8 | static_cast<uint8_t>(bytes[at + 2 + i]);
            header += extra;
        }
        if (at + header + size > bytes.size()) return;
        payload.append(bytes, at + header, static_cast<size_t>(size));
        at += header + static_cast<size_t>(size);
    }
}

// An honest web caller: a websocket of subprotocol binary from source, which
// reads the line until what comes. Seconds it took, or -1.
inline double WebCallerReaches(const std::string& source, int port, const std::string& what, double seconds) {
    const auto start = FrontClock::now();
    const int fd = ConnectFrom(source, port);
    if (fd < 0) return -1;
    const std::string request = WebSocketRequest("binary");
    std::string got;
    bool reached = send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size()) &&
                   ReadFor(fd, "\r\n\r\n", seconds, &got) && got.rfind("HTTP/1.1 101", 0) == 0;
    if (reached) {
        std::string frames = got.substr(got.find("\r\n\r\n") + 4);
        const double left = seconds - FrontSecondsSince(start);
        reached = ReadUntil(fd, left, frames, [&what](const std::string& bytes) {
            std::string payload;
            WebSocketPayloads(bytes, payload);
            return payload.find(what) != std::string::npos;
        });
    }
    close(fd);
    return reached ? FrontSecondsSince(start) : -1;
}

// An honest telnet caller from source: seconds until what came, or -1.
inline double TelnetCallerReaches(const std::string& source, int port, const std::string& what, double seconds) {
    const auto start = FrontClock::now();
    const int fd = ConnectFrom(source, port);
    if (fd < 0) return -1;
    const bool reached = ReadFor(fd, what, seconds);
    close(fd);
    return reached ? FrontSecondsSince(start) : -1;
}

// An SSH session from source through libssh (any host key), authenticated
// with "none"; null on failure. With receiveBuffer, the socket's receive
// buffer is that small (a caller who stops reading takes little in flight).
inline ssh_session SshFrom(const std::string& source, int port, double seconds, int receiveBuffer = 0) {
    const int socket = ConnectFrom(source, port, false, receiveBuffer);
    if (socket < 0) return nullptr;
    ssh_session session = ssh_new();
    const int verbosity = SSH_LOG_NOLOG;
    const long timeout = static_cast<long>(seconds) + 1;
    ssh_options_set(session, SSH_OPTIONS_FD, &socket);
    ssh_options_set(session, SSH_OPTIONS_HOST, "127.0.0.1");
    ssh_options_set(session, SSH_OPTIONS_USER, "bbs");
    ssh_options_set(session, SSH_OPTIONS_LOG_VERBOSITY, &verbosity);
    ssh_options_set(session, SSH_OPTIONS_KNOWNHOSTS, "/dev/null");
    ssh_options_set(session, SSH_OPTIONS_TIMEOUT, &timeout);
    if (ssh_connect(session) != SSH_OK || ssh_userauth_none(session, nullptr) != SSH_AUTH_SUCCESS) {
        ssh_free(session);  // closes the socket it was given
        return nullptr;
    }
    return session;
}

// A terminal session's channel on an SSH session; null on failure.
inline ssh_channel SshShell(ssh_session session) {
    ssh_channel channel = ssh_channel_new(session);
    if (channel == nullptr) return nullptr;
    if (ssh_channel_open_session(channel) != SSH_OK || ssh_channel_request_pty_size(channel, "ansi", 80, 24) != SSH_OK ||
        ssh_channel_request_shell(channel) != SSH_OK) {
        ssh_channel_free(channel);
        return nullptr;
    }
    return channel;
}

// The caller's window made some 3.75 GiB: the client library grows its
// window to what one read asks for, so one read that asks for that much
// (into memory that is only reserved) advertises it. The read takes what has
// come meanwhile; the caller may then read no more.
inline bool SshWindowWideOpen(ssh_channel channel) {
    constexpr uint32_t kWide = 0xF0000000u;
    void* room = mmap(nullptr, kWide, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (room == MAP_FAILED) return false;
    const int n = ssh_channel_read_timeout(channel, room, kWide, 0, 200);
    munmap(room, kWide);
    return n != SSH_ERROR;
}

// An honest SSH caller from source: seconds until what came, or -1.
inline double SshCallerReaches(const std::string& source, int port, const std::string& what, double seconds) {
    const auto start = FrontClock::now();
    ssh_session session = SshFrom(source, port, seconds);
    if (session == nullptr) return -1;
    ssh_channel channel = SshShell(session);
    std::string text;
    while (channel != nullptr && text.find(what) == std::string::npos && FrontSecondsSince(start) < seconds) {
        char buffer[4096];
        const int n = ssh_channel_read_timeout(channel, buffer, sizeof buffer, 0, 100);
        if (n == SSH_ERROR || (n == 0 && ssh_channel_is_eof(channel))) break;
        if (n > 0) text.append(buffer, static_cast<size_t>(n));
    }
    const bool reached = text.find(what) != std::string::npos;
    if (channel != nullptr) ssh_channel_free(channel);
    ssh_disconnect(session);
    ssh_free(session);
    return reached ? FrontSecondsSince(start) : -1;
}

// A door (a shell script in dir) that writes blocks of 32 KB on its line,
// counting them in dir/blocks, and then waits; its path.
inline std::string WritingDoor(const std::string& dir, int blocks) {
    const std::string door = dir + "/writing-door", block = dir + "/block";
    std::ofstream(block) << std::string(32 * 1024, 'x');
    std::ofstream(door) << "#!/bin/sh\ni=0\nwhile [ $i -lt " << blocks << " ]; do\n  cat " << block
                        << " >&3 || exit 0\n  i=$((i+1))\n  echo $i > " << dir << "/blocks\ndone\nexec sleep 60\n";
    chmod(door.c_str(), 0700);
    return door;
}

// A flood: count idle connections to port from source, each opened anew
// (at most `rate` a second) when doorhost lets it go, until Stop or the
// time given. With a subprotocol, each becomes a websocket that then says
// nothing; without, each says nothing at all (a silent telnet or SSH caller,
// or an idle connection to the web port).
class Flood {
public:
    Flood(std::string source, int port, int count, double seconds, std::string subprotocol = "", int rate = 1000)
        : source_(std::move(source)), port_(port), count_(count), seconds_(seconds), subprotocol_(std::move(subprotocol)),
          rate_(rate) {
        thread_ = std::thread([this] { Run(); });
    }
    ~Flood() { Stop(); }
    Flood(const Flood&) = delete;
    Flood& operator=(const Flood&) = delete;
    void Stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    // Connections opened so far, and those open now.
    long Opened() const { return opened_; }
    int Open() const { return open_; }

private:
    struct Held {
        int fd = -1;
        bool asked = false;  // the websocket's request sent
    };
    void Run() {
        std::vector<Held> held(static_cast<size_t>(count_));
        const auto start = FrontClock::now();
        double budget = 0;
        auto last = start;
        while (!stop_ && FrontSecondsSince(start) < seconds_) {
            const auto now = FrontClock::now();
            budget = std::min<double>(rate_, budget + rate_ * std::chrono::duration<double>(now - last).count());
            last = now;
            std::vector<pollfd> polls;
            int open = 0;
            for (Held& h : held) {
                if (h.fd < 0 && budget >= 1) {
                    budget -= 1;
                    h.fd = ConnectFrom(source_, port_, true);
                    h.asked = subprotocol_.empty();
                    if (h.fd >= 0) ++opened_;
                }
                if (h.fd >= 0) ++open;
                polls.push_back({h.fd, static_cast<short>(POLLIN | (h.asked ? 0 : POLLOUT)), 0});
            }
            open_ = open;
            poll(polls.data(), polls.size(), 10);
            for (size_t i = 0; i < held.size(); ++i) {
                Held& h = held[i];
                if (h.fd < 0) continue;
                short events = polls[i].revents;
                if ((events & POLLOUT) && !h.asked) {
                    const std::string request = WebSocketRequest(subprotocol_);
                    h.asked = true;
                    if (send(h.fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size()))
                        events |= POLLHUP;
                }
                if (events & (POLLIN | POLLHUP | POLLERR)) {
                    char buffer[4096];
                    const ssize_t n = recv(h.fd, buffer, sizeof buffer, MSG_DONTWAIT);
                    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
                        close(h.fd);
                        h.fd = -1;
                    }
                }
            }
        }
        for (Held& h : held)
            if (h.fd >= 0) close(h.fd);
        open_ = 0;
    }
    std::string source_;
    int port_, count_;
    double seconds_;
    std::string subprotocol_;
    int rate_;
    std::atomic<bool> stop_{false};
    std::atomic<long> opened_{0};
    std::atomic<int> open_{0};
    std::thread thread_;
};

}  // namespace testsupport
