/*
 * Turns the environment of socket activation into one checked descriptor, or into a text saying
 * why there is none. TakeActivatedListener parses the variables, removes them, decides whether
 * they are meant for this process, and only then touches descriptors: it closes the surplus ones,
 * has NotAListener judge the first and moves that one out of the low numbers. The caller sees one
 * of three outcomes: none still true, error filled, or listener set.
 */
#include "tools/doorhost/activation.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/descriptors.h"

namespace doorhost {

namespace {

constexpr int kFirstHandedOver = 3;

// A decimal number of the whole text, or -1.
long Decimal(const char* text) {
    // strtol makes 0 of an empty text and stops at its end, so without this check it would pass as
    // the number 0.
    if (text == nullptr || *text == '\0') return -1;
    char* end = nullptr;
    errno = 0;
    long v = std::strtol(text, &end, 10);
    if (errno != 0 || *end != '\0' || v < 0) return -1;
    return v;
}

std::string Text(const char* value) { return value == nullptr ? std::string("unset") : "'" + std::string(value) + "'"; }

// Why fd is not a listening TCP stream socket; empty when it is one.
std::string NotAListener(int fd) {
    struct stat st{};
    if (fstat(fd, &st) != 0) return "descriptor 3 is not open";
    if (!S_ISSOCK(st.st_mode)) return "descriptor 3 is not a socket";
    int value = 0;
    socklen_t length = sizeof value;
    if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &value, &length) != 0 || value != SOCK_STREAM)
        return "descriptor 3 is not a stream socket (use ListenStream= in the .socket unit)";
    // getsockopt writes the length back, so it is set anew before each call.
    length = sizeof value;
    if (getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &value, &length) != 0 || (value != AF_INET && value != AF_INET6))
        return "descriptor 3 is not a TCP socket (ListenStream= needs a port or an address and port)";
    length = sizeof value;
    if (getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &value, &length) != 0 || value == 0)
        return "descriptor 3 is not listening (the .socket unit needs Accept=no)";
    return "";
}

}  // namespace

Activation TakeActivatedListener() {
    const char* pidText = std::getenv("LISTEN_PID");
    const char* fdsText = std::getenv("LISTEN_FDS");
    Activation a;
    if (pidText == nullptr && fdsText == nullptr) return a;
    // Copied now, since the texts from getenv may not outlive unsetenv.
    const std::string pidShown = Text(pidText), fdsShown = Text(fdsText);
    const long pid = Decimal(pidText);
    const long fds = Decimal(fdsText);
    unsetenv("LISTEN_PID");
    unsetenv("LISTEN_FDS");
    unsetenv("LISTEN_FDNAMES");
    // LISTEN_PID=abc gives -1 and goes on to the error below; only a well-formed number of another
    // process leaves here.
    if (pidText != nullptr && pid >= 0 && pid != static_cast<long>(getpid())) return a;
    a.none = false;
    if (pid < 0) {
        a.error = "socket activation: LISTEN_PID=" + pidShown + " is not a process number";
        return a;
    }
    if (fds < 1) {
        a.error = "socket activation: LISTEN_FDS=" + fdsShown + " names no socket";
        return a;
    }
    // LISTEN_FDS=3 closes descriptors 4 and 5; the bound of 1024 keeps a huge number from looping
    // for long.
    for (long extra = 1; extra < fds && extra < 1024; ++extra) close(kFirstHandedOver + static_cast<int>(extra));
    a.error = NotAListener(kFirstHandedOver);
    if (!a.error.empty()) {
        a.error = "socket activation: " + a.error;
        return a;
    }
    fcntl(kFirstHandedOver, F_SETFD, FD_CLOEXEC);
    a.listener = platform::LiftDescriptor(kFirstHandedOver);
    return a;
}

}  // namespace doorhost
