// TCP on the loopback address for tests that call a server they started:
// a connection to a port, and a port nobody listens on now.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

namespace testsupport {

// A connected socket to 127.0.0.1:port, or -1.
inline int ConnectLoopback(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// A socket listening on 127.0.0.1 at a port of the kernel's choice, put in
// port; -1 when there is none.
inline int ListenLoopback(int& port) {
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener < 0) return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(listener, 1) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        close(listener);
        return -1;
    }
    port = ntohs(address.sin_port);
    return listener;
}

// A connected TCP pair over 127.0.0.1, as a caller's connection: the
// accepting (door's) end and the calling end; with noDelay both send at once
// (TCP_NODELAY), as doorhost's and the door's sockets do.
inline bool LoopbackPair(int& door, int& caller, bool noDelay) {
    door = caller = -1;
    int port = 0;
    const int listener = ListenLoopback(port);
    if (listener < 0) return false;
    caller = ConnectLoopback(port);
    if (caller >= 0) door = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    close(listener);
    if (door < 0) return false;
    if (noDelay) {
        int one = 1;
        setsockopt(door, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        setsockopt(caller, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    return true;
}

// A port of 127.0.0.1 that nobody listens on now (the kernel's choice).
inline int FreeLoopbackPort() {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    return ntohs(address.sin_port);
}

}  // namespace testsupport
