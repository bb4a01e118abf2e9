/*
 * Turns socket addresses into text, opens listening sockets, and reduces a peer's text to the key
 * its connections are counted under. PeerName writes the text; ListenOn and PeerSource take it
 * apart again at the last colon. IPv6 hosts stand there without brackets, so the format and both
 * readers have to change together.
 */
#include "tools/doorhost/peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace doorhost {

std::string PeerName(const sockaddr_storage& peer) {
    // These defaults stay for a family that is neither IPv4 nor IPv6.
    char host[INET6_ADDRSTRLEN] = "?";
    int port = 0;
    if (peer.ss_family == AF_INET) {
        auto* a = reinterpret_cast<const sockaddr_in*>(&peer);
        inet_ntop(AF_INET, &a->sin_addr, host, sizeof host);
        port = ntohs(a->sin_port);
    } else if (peer.ss_family == AF_INET6) {
        auto* a = reinterpret_cast<const sockaddr_in6*>(&peer);
        inet_ntop(AF_INET6, &a->sin6_addr, host, sizeof host);
        port = ntohs(a->sin6_port);
    }
    return std::string(host) + ":" + std::to_string(port);
}

int ListenOn(const std::string& option, const std::string& bind, int port, int* actual, std::string* error) {
    const bool six = bind.find(':') != std::string::npos;
    sockaddr_storage address{};
    socklen_t length = 0;
    if (six) {
        auto* a = reinterpret_cast<sockaddr_in6*>(&address);
        a->sin6_family = AF_INET6;
        a->sin6_port = htons(static_cast<uint16_t>(port));
        if (inet_pton(AF_INET6, bind.c_str(), &a->sin6_addr) != 1) length = 0; else length = sizeof *a;
    } else {
        auto* a = reinterpret_cast<sockaddr_in*>(&address);
        a->sin_family = AF_INET;
        a->sin_port = htons(static_cast<uint16_t>(port));
        if (inet_pton(AF_INET, bind.c_str(), &a->sin_addr) != 1) length = 0; else length = sizeof *a;
    }
    // A length of 0 marks text that inet_pton did not take; a host name ends here too, since
    // nothing is looked up.
    if (length == 0) {
        *error = "--bind: not an address: " + bind;
        return -1;
    }
    const int fd = socket(six ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    int yes = 1;
    // Has to come before bind: it lets a restart take the port while old connections linger in
    // TIME_WAIT.
    if (fd >= 0) setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || listen(fd, 256) != 0) {
        *error = option + ": cannot listen on " + bind + " port " + std::to_string(port) + ": " + std::strerror(errno);
        // Closed after the message is built, as close may change errno.
        if (fd >= 0) close(fd);
        return -1;
    }
    // getsockname reads length as the room it has, so it is set back to the full size. For port 0
    // the answer holds the port the kernel chose.
    length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    const std::string where = PeerName(address);
    *actual = std::atoi(where.c_str() + where.rfind(':') + 1);
    return fd;
}

std::string PeerSource(const std::string& peerName) {
    // The last colon, not the first: "::1:2323" gives the host "::1".
    const size_t colon = peerName.rfind(':');
    const std::string host = colon == std::string::npos ? peerName : peerName.substr(0, colon);
    in6_addr six{};
    // An IPv4 host or "?" has no colon and is its own source.
    if (host.find(':') == std::string::npos || inet_pton(AF_INET6, host.c_str(), &six) != 1) return host;
    char text[INET6_ADDRSTRLEN] = "?";
    if (IN6_IS_ADDR_V4MAPPED(&six)) {
        inet_ntop(AF_INET, &six.s6_addr[12], text, sizeof text);
        return text;
    }
    // Clears the lower 64 bits, so 2001:db8::1 and 2001:db8::2 share one count.
    std::memset(&six.s6_addr[8], 0, 8);
    inet_ntop(AF_INET6, &six, text, sizeof text);
    return std::string(text) + "/64";
}

}  // namespace doorhost
