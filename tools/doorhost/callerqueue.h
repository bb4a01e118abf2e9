// The hand-over of callers from a server's own thread (the web side's, the
// SSH side's) to doorhost's loop: a queue under a lock, and an eventfd that
// the loop polls and the server's thread signals for each caller handed on.
#pragma once

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>
#include <mutex>
#include <vector>

namespace doorhost {

// Caller has the connection's descriptor as `connection`.
template <typename Caller>
class CallerQueue {
public:
    CallerQueue() = default;
    CallerQueue(const CallerQueue&) = delete;
    CallerQueue& operator=(const CallerQueue&) = delete;
    ~CallerQueue() { Close(); }

    // Makes the eventfd; false when there is none.
    bool Open() {
        ready_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        return ready_ >= 0;
    }
    // The descriptor doorhost's loop polls: readable while callers wait.
    int Descriptor() const { return ready_; }

    // From the server's thread: the caller waits to be taken.
    void Hand(const Caller& caller) {
        std::lock_guard<std::mutex> lock(mutex_);
        callers_.push_back(caller);
        const uint64_t one = 1;
        [[maybe_unused]] ssize_t n = write(ready_, &one, sizeof one);
    }
    // From doorhost's loop: every caller handed on since the last call.
    std::vector<Caller> Take() {
        std::lock_guard<std::mutex> lock(mutex_);
        uint64_t count = 0;
        [[maybe_unused]] ssize_t n = read(ready_, &count, sizeof count);
        std::vector<Caller> callers;
        callers.swap(callers_);
        return callers;
    }
    // Hangs up the callers nobody took and closes the eventfd.
    void Close() {
        if (ready_ < 0) return;
        for (const Caller& caller : Take()) close(caller.connection);
        close(ready_);
        ready_ = -1;
    }

private:
    int ready_ = -1;
    std::mutex mutex_;
    std::vector<Caller> callers_;
};

}  // namespace doorhost
