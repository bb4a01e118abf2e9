// The door's screen and local keys offered to the sysop's watchers
// (doorwatch) on a Unix socket in the node directory. Only the door's own
// user may connect: the socket is made with mode 0600 and every peer's
// credentials are checked. Unwatched, the server costs a descriptor in the
// key waits and nothing else; a watcher that stops reading loses frames,
// never the door's time.
#pragma once

#include <sys/types.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/terminal/keyboard.h"
#include "platform/terminal/screen.h"

namespace platform {

// The watchers' keys not yet read by the door, at most; more are dropped.
constexpr size_t kWatchKeyLimit = 4096;
// Bytes read from one watcher in one pass at most.
constexpr size_t kWatchReadPerPass = 64 * 1024;

class WatchServer : public KeySource, public ScreenObserver {
public:
    // Listens on kWatchSocketName in the current directory for watchers of
    // screen. Null, with the reason in error, when the name is taken by
    // something that is not a stale socket of ours, or the socket cannot be
    // made. The socket is removed at exit.
    static std::unique_ptr<WatchServer> Open(const TextScreen& screen, std::string* error);
    ~WatchServer() override;
    WatchServer(const WatchServer&) = delete;
    WatchServer& operator=(const WatchServer&) = delete;

    // The watchers' keys, whole keys only (an extended key's two bytes
    // together), in the order they came.
    bool KeyWaiting() override;
    bool FromWatcher() const override { return true; }
    uint8_t ReadKey() override;
    // Readable when a watcher connects, types or can take more of a frame.
    int PollDescriptor() const override { return epoll_; }

    // Sends the screen to every watcher; does nothing without watchers.
    void Publish(const TextScreen& screen) override;
    // Accepts, reads and writes whatever is ready, without waiting.
    void Service();
    size_t Watchers() const { return clients_.size(); }
    // What the frames tell of the call: its minutes left, read as each
    // frame is made.
    void SetMinutesLeft(std::function<int()> minutesLeft) { minutesLeft_ = std::move(minutesLeft); }

private:
    struct Client {
        int fd = -1;
        std::string out;      // the rest of the frame being sent
        size_t sent = 0;
        std::string latest;   // the newest frame, once the one being sent is done
        std::string in;       // key bytes not yet a whole key
        bool wantsWrite = false;
        bool gone = false;    // the watcher has gone: dropped at the end of the pass
    };

    WatchServer(int listener, int epoll, const TextScreen& screen, dev_t dev, ino_t ino);
    void Accept();
    void Read(Client& c);
    void TakeKeys(Client& c);
    bool Flush(Client& c);
    void Queue(Client& c, const std::string& frame);
    bool WatchWrites(Client& c, bool on);
    void Drop(size_t index);
    Client* Find(int fd);

    int listener_;
    int epoll_;
    const TextScreen& screen_;
    std::vector<std::unique_ptr<Client>> clients_;
    std::string Frame(const TextScreen& screen) const;

    std::string keys_;
    size_t nextKey_ = 0;
    std::function<int()> minutesLeft_;
    int restorerId_ = 0;
    int dir_ = -1;
    dev_t dev_;
    ino_t ino_;
};

}  // namespace platform
