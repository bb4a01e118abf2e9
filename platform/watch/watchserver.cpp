#include "platform/watch/watchserver.h"

#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/descriptors.h"
#include "platform/exit.h"
#include "platform/watch/watchclient.h"
#include "platform/watch/watchframe.h"

namespace platform {

namespace {

constexpr int kListenBacklog = 8;
// The server's descriptors are kept at or above this number: the low ones
// are where a BBS hands the door its caller (telnet:N), and a number the BBS
// names but did not hand over must not find one of ours.
// Removes the socket's name in dir, if it still is the socket we made.
void RemoveIfOurs(int dir, dev_t dev, ino_t ino) {
    struct stat now {};
    if (dir >= 0 && fstatat(dir, kWatchSocketName, &now, AT_SYMLINK_NOFOLLOW) == 0 && S_ISSOCK(now.st_mode) &&
        now.st_dev == dev && now.st_ino == ino)
        unlinkat(dir, kWatchSocketName, 0);
}

sockaddr_un SocketAddress() {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, kWatchSocketName, sizeof address.sun_path - 1);
    return address;
}

// True when a door listens on the socket at the name.
bool SomeoneListens() {
    const WatchConnection c = ConnectToWatch(kWatchSocketName, geteuid());
    if (c.fd >= 0) close(c.fd);
    return c.connected;
}

}  // namespace

std::unique_ptr<WatchServer> WatchServer::Open(const TextScreen& screen, std::string* error) {
    auto fail = [&](const std::string& why) -> std::unique_ptr<WatchServer> {
        if (error) *error = std::string(kWatchSocketName) + ": " + why;
        return nullptr;
    };
    // A socket left by a door that has gone is ours to replace; anything
    // else there (a live door, a file, a link) is left alone.
    struct stat st {};
    if (lstat(kWatchSocketName, &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) return fail("the name is taken by something that is not a socket; not watched");
        if (st.st_uid != geteuid()) return fail("a socket of another user is in the way; not watched");
        if (SomeoneListens()) return fail("another door is watched in this directory; not watched");
        if (unlink(kWatchSocketName) != 0) return fail(std::string("cannot remove the stale socket: ") + std::strerror(errno));
    }
    int listener = LiftDescriptor(socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (listener < 0) return fail(std::strerror(errno));
    sockaddr_un address = SocketAddress();
    // Made for the door's user alone, from the start.
    mode_t oldMask = umask(0177);
    int bound = bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
    int bindErrno = errno;
    umask(oldMask);
    if (bound != 0 || listen(listener, kListenBacklog) != 0 || lstat(kWatchSocketName, &st) != 0) {
        close(listener);
        return fail(std::string("cannot listen here (") + std::strerror(bound != 0 ? bindErrno : errno) +
                    "); not watched");
    }
    int epoll = LiftDescriptor(epoll_create1(EPOLL_CLOEXEC));
    if (epoll < 0) {
        close(listener);
        unlink(kWatchSocketName);
        return fail(std::strerror(errno));
    }
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = listener;
    if (epoll_ctl(epoll, EPOLL_CTL_ADD, listener, &ev) != 0) {
        const int why = errno;
        close(epoll);
        close(listener);
        unlink(kWatchSocketName);
        return fail(std::strerror(why));
    }
    return std::unique_ptr<WatchServer>(new WatchServer(listener, epoll, screen, st.st_dev, st.st_ino));
}

WatchServer::WatchServer(int listener, int epoll, const TextScreen& screen, dev_t dev, ino_t ino)
    : listener_(listener), epoll_(epoll), screen_(screen), dev_(dev), ino_(ino) {
    // At exit the name goes, if it is still our socket. The directory is
    // held open so that a change of directory does not matter.
    dir_ = LiftDescriptor(open(".", O_PATH | O_DIRECTORY | O_CLOEXEC));
    const int dir = dir_;
    restorerId_ = AddExitRestorer([dir, dev, ino] { RemoveIfOurs(dir, dev, ino); });
}

WatchServer::~WatchServer() {
    for (auto& c : clients_) close(c->fd);
    close(epoll_);
    close(listener_);
    // The socket goes with the server.
    RemoveExitRestorer(restorerId_);
    RemoveIfOurs(dir_, dev_, ino_);
    if (dir_ >= 0) close(dir_);
}

void WatchServer::Accept() {
    for (;;) {
        int fd = LiftDescriptor(accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
        if (fd < 0) return;
        // Only the door's own user watches it, whatever the socket's mode.
        ucred peer{};
        socklen_t size = sizeof peer;
        if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.uid != geteuid()) {
            close(fd);
            continue;
        }
        auto client = std::make_unique<Client>();
        client->fd = fd;
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.fd = fd;
        // A watcher the server cannot wait for is not let in.
        if (epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &ev) != 0) {
            close(fd);
            continue;
        }
        clients_.push_back(std::move(client));
        // A new watcher sees the screen at once.
        Queue(*clients_.back(), Frame(screen_));
    }
}

WatchServer::Client* WatchServer::Find(int fd) {
    for (auto& c : clients_)
        if (c->fd == fd) return c.get();
    return nullptr;
}

void WatchServer::Drop(size_t index) {
    // Closing the descriptor takes it out of the set as well, so a failed
    // removal leaves nothing behind.
    (void)epoll_ctl(epoll_, EPOLL_CTL_DEL, clients_[index]->fd, nullptr);
    close(clients_[index]->fd);
    clients_.erase(clients_.begin() + static_cast<std::ptrdiff_t>(index));
}

bool WatchServer::WatchWrites(Client& c, bool on) {
    if (c.wantsWrite == on) return true;
    c.wantsWrite = on;
    epoll_event ev{};
    ev.events = EPOLLIN | (on ? EPOLLOUT : 0u);
    ev.data.fd = c.fd;
    // A watcher whose socket can no longer be waited for is dropped rather
    // than left with a frame that would never be sent.
    return epoll_ctl(epoll_, EPOLL_CTL_MOD, c.fd, &ev) == 0;
}

// Sends what the socket takes now. False when the watcher has gone.
bool WatchServer::Flush(Client& c) {
    for (;;) {
        if (c.sent == c.out.size()) {
            c.out.clear();
            c.sent = 0;
            if (c.latest.empty()) break;
            c.out.swap(c.latest);
        }
        ssize_t n = send(c.fd, c.out.data() + c.sent, c.out.size() - c.sent, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0) {
            c.sent += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        return false;
    }
    return WatchWrites(c, !c.out.empty());
}

void WatchServer::Queue(Client& c, const std::string& frame) {
    // A frame not yet started is replaced by the newer one: a slow watcher
    // skips pictures and the door never waits for it.
    if (c.out.empty())
        c.out = frame;
    else
        c.latest = frame;
    if (!Flush(c)) {
        c.out.clear();
        c.gone = true;
    }
}

void WatchServer::Read(Client& c) {
    char buffer[512];
    // A flood of keys is read a bounded amount at a time (the socket stays
    // readable for the next pass), so the door goes on with its work.
    for (size_t taken = 0; taken < kWatchReadPerPass;) {
        ssize_t n = recv(c.fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0) {
            taken += static_cast<size_t>(n);
            c.in.append(buffer, static_cast<size_t>(n));
            TakeKeys(c);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        c.gone = true;
        break;
    }
}

void WatchServer::TakeKeys(Client& c) {
    // Whole keys only: an extended key's 0 waits for its code.
    size_t whole = c.in.size();
    for (size_t i = 0; i < c.in.size(); ++i) {
        if (c.in[i] == '\0') {
            if (i + 1 >= c.in.size()) {
                whole = i;
                break;
            }
            ++i;
        }
    }
    // Keys already read go, so the buffer holds only those still waiting.
    if (nextKey_ > 0) {
        keys_.erase(0, nextKey_);
        nextKey_ = 0;
    }
    // Keys beyond what a keyboard buffer could sensibly hold are dropped,
    // whole keys at a time, as a full type-ahead buffer drops them.
    const size_t waiting = keys_.size() - nextKey_;
    size_t keep = 0;
    while (keep < whole && waiting + keep < kWatchKeyLimit) keep += c.in[keep] == '\0' ? 2 : 1;
    if (waiting + keep > kWatchKeyLimit) keep -= 2;  // an extended key that does not fit whole
    keys_.append(c.in, 0, keep);
    c.in.erase(0, whole);
}

void WatchServer::Service() {
    epoll_event events[16];
    int n = epoll_wait(epoll_, events, 16, 0);
    for (int i = 0; i < n; ++i) {
        int fd = events[i].data.fd;
        if (fd == listener_) {
            Accept();
            continue;
        }
        Client* c = Find(fd);
        if (!c) continue;
        if (events[i].events & (EPOLLIN | EPOLLHUP | EPOLLERR)) Read(*c);
        if (!c->gone && (events[i].events & EPOLLOUT) && !Flush(*c)) c->gone = true;
    }
    for (size_t i = clients_.size(); i-- > 0;)
        if (clients_[i]->gone) Drop(i);
}

bool WatchServer::KeyWaiting() {
    if (nextKey_ >= keys_.size()) Service();
    return nextKey_ < keys_.size();
}

uint8_t WatchServer::ReadKey() {
    if (nextKey_ >= keys_.size()) return 0;
    return static_cast<uint8_t>(keys_[nextKey_++]);
}

std::string WatchServer::Frame(const TextScreen& screen) const {
    if (!minutesLeft_) return EncodeWatchFrame(screen);
    const int minutes = minutesLeft_();
    return EncodeWatchFrame(screen, &minutes);
}

void WatchServer::Publish(const TextScreen& screen) {
    Service();
    if (clients_.empty()) return;
    const std::string frame = Frame(screen);
    for (size_t i = clients_.size(); i-- > 0;) {
        Queue(*clients_[i], frame);
        if (clients_[i]->gone) Drop(i);
    }
}

}  // namespace platform
