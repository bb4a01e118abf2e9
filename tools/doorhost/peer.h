// A caller's address as doorhost names it in its log and in CALLER.TXT, the
// source its per-source limits count it under, and a listening socket of a
// callers' side.
#pragma once

#include <sys/socket.h>

#include <map>
#include <string>

namespace doorhost {

// ADDRESS:PORT of an IPv4 or IPv6 socket address; "?:0" for anything else.
std::string PeerName(const sockaddr_storage& peer);

// A non-blocking TCP socket listening on bind (a numeric IPv4 or IPv6
// address) and port (0: a free one, put in *actual), or -1 with *error
// naming the option's side, the address, the port and the reason.
int ListenOn(const std::string& option, const std::string& bind, int port, int* actual, std::string* error);

// The source of a peer named as PeerName names it: the IPv4 address (an
// IPv4-mapped IPv6 address as IPv4), or an IPv6 address's /64 ("2001:db8::/64"),
// where one subscriber's many addresses live.
std::string PeerSource(const std::string& peerName);

// Connections counted by source, for a limit on each.
class SourceCount {
public:
    explicit SourceCount(int most) : most_(most) {}
    // True and counted when the source has fewer than the limit.
    bool Take(const std::string& source) {
        int& n = counts_[source];
        if (n >= most_) return false;
        ++n;
        return true;
    }
    void Give(const std::string& source) {
        auto it = counts_.find(source);
        if (it != counts_.end() && --it->second <= 0) counts_.erase(it);
    }
    int Of(const std::string& source) const {
        auto it = counts_.find(source);
        return it == counts_.end() ? 0 : it->second;
    }
    int Most() const { return most_; }

private:
    int most_;
    std::map<std::string, int> counts_;
};

}  // namespace doorhost
