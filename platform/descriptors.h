// The door's own descriptors live out of the low numbers, where a BBS hands
// the door its caller (telnet:N): a number the BBS names but did not hand
// over must never find one of ours.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

namespace platform {

constexpr int kFirstOwnDescriptor = 64;

// fd moved up to kFirstOwnDescriptor or above (close-on-exec), where the
// limit allows; the same fd otherwise.
inline int LiftDescriptor(int fd) {
    if (fd < 0 || fd >= kFirstOwnDescriptor) return fd;
    int high = fcntl(fd, F_DUPFD_CLOEXEC, kFirstOwnDescriptor);
    if (high < 0) return fd;
    close(fd);
    return high;
}

// Writes all of data to fd, going on after a signal; false when a write
// fails. Only write() itself: safe in a signal handler.
inline bool WriteAllTo(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

}  // namespace platform
