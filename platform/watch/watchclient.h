// The watcher's side of a door's watch socket: connect, then make sure the
// process serving it runs as the expected user, so that neither the keys
// sent nor the screen read go to or come from someone else's door.
#pragma once

#include <sys/types.h>

#include <string>

namespace platform {

struct WatchConnection {
    int fd = -1;             // the connected socket, only when the server is the expected user
    bool connected = false;  // connect() succeeded (someone listens there)
    bool otherUser = false;  // connected, but the server runs as serverUid, not the expected user
    uid_t serverUid = 0;
    int error = 0;           // the errno of the call that failed, when not connected or not checked
};

// Connects to the watch socket at path (a name too long for a socket
// address fails with ENAMETOOLONG) and checks the server's credentials
// against user. The caller closes fd.
WatchConnection ConnectToWatch(const std::string& path, uid_t user);

}  // namespace platform
