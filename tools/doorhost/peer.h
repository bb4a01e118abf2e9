// A caller's address as doorhost names it in its log and in CALLER.TXT,
// and a listening socket of a callers' side.
#pragma once

#include <sys/socket.h>

#include <string>

namespace doorhost {

// ADDRESS:PORT of an IPv4 or IPv6 socket address; "?:0" for anything else.
std::string PeerName(const sockaddr_storage& peer);

// A non-blocking TCP socket listening on bind (a numeric IPv4 or IPv6
// address) and port (0: a free one, put in *actual), or -1 with *error
// naming the option's side, the address, the port and the reason.
int ListenOn(const std::string& option, const std::string& bind, int port, int* actual, std::string* error);

}  // namespace doorhost
