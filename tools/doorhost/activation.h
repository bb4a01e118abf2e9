// A listening socket handed over by socket activation: the service manager
// opens the port and starts doorhost with the socket on descriptor 3, named
// by LISTEN_FDS and LISTEN_PID.
#pragma once

#include <string>

namespace doorhost {

struct Activation {
    // No activation: LISTEN_PID and LISTEN_FDS unset, or LISTEN_PID names
    // another process (the variables were meant for someone else).
    bool none = true;
    // The listening socket (close-on-exec, out of the low descriptors), or
    // -1 when the environment names none or a socket that will not do.
    int listener = -1;
    std::string error;  // why there is no listener
};

// Reads and unsets LISTEN_PID, LISTEN_FDS and LISTEN_FDNAMES (so no door
// inherits them) and checks the first socket handed over: it must be a
// listening TCP stream socket. Further sockets are closed.
Activation TakeActivatedListener();

}  // namespace doorhost
