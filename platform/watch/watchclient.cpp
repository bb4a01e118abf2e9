/*
 * Makes one connection attempt and reports how far it got. Every exit but the last leaves fd at -1
 * with any socket already closed, so a caller has a descriptor to close only when the user
 * matched.
 */
#include "platform/watch/watchclient.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform {

WatchConnection ConnectToWatch(const std::string& path, uid_t user) {
    WatchConnection result;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) {
        result.error = ENAMETOOLONG;
        return result;
    }
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        result.error = errno;
        return result;
    }
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        result.error = errno;
        close(fd);
        return result;
    }
    // Set before the credentials are checked, so a caller asking only whether someone listens gets
    // its answer even from another user's server.
    result.connected = true;
    ucred peer{};
    socklen_t size = sizeof peer;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0) {
        result.error = errno;
        close(fd);
        return result;
    }
    result.serverUid = peer.uid;
    if (peer.uid != user) {
        result.otherUser = true;
        close(fd);
        return result;
    }
    result.fd = fd;
    return result;
}

}  // namespace platform
