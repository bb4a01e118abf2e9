// A caller's address as doorhost names it in its log and in CALLER.TXT.
#pragma once

#include <sys/socket.h>

#include <string>

namespace doorhost {

// ADDRESS:PORT of an IPv4 or IPv6 socket address; "?:0" for anything else.
std::string PeerName(const sockaddr_storage& peer);

}  // namespace doorhost
