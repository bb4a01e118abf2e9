#include "tools/doorhost/clientframes.h"

// No <sys/socket.h> here: this file defines recv(2) itself, which the
// header may declare as an inline wrapper.
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <mutex>
#include <unordered_map>

namespace doorhost {

namespace {

// Where the client's byte stream is in its frames.
struct FrameScan {
    enum class Part : uint8_t { Head, Length, Extended, Key, Payload };
    Part part = Part::Head;
    unsigned need = 0;  // bytes still to come of the extended length or the key
    uint64_t left = 0;  // the extended length so far, then the payload still to come
    ClientFrames seen;
    const void* owner = nullptr;
};

// Follows bytes through the frames; false at a frame header without a mask.
bool Scan(FrameScan& s, const unsigned char* at, size_t size) {
    const unsigned char* end = at + size;
    while (at < end) {
        switch (s.part) {
        case FrameScan::Part::Head:
            ++at;
            s.part = FrameScan::Part::Length;
            break;
        case FrameScan::Part::Length: {
            const unsigned char c = *at++;
            if ((c & 0x80) == 0) return false;
            const unsigned length = c & 0x7F;
            s.left = length < 126 ? length : 0;
            s.need = length == 126 ? 2 : length == 127 ? 8 : 4;
            s.part = length < 126 ? FrameScan::Part::Key : FrameScan::Part::Extended;
            break;
        }
        case FrameScan::Part::Extended:
            s.left = s.left << 8 | *at++;
            if (--s.need == 0) {
                s.need = 4;
                s.part = FrameScan::Part::Key;
            }
            break;
        case FrameScan::Part::Key:
            ++at;
            if (--s.need == 0) s.part = s.left > 0 ? FrameScan::Part::Payload : FrameScan::Part::Head;
            break;
        case FrameScan::Part::Payload: {
            const uint64_t take = std::min<uint64_t>(s.left, static_cast<uint64_t>(end - at));
            at += take;
            s.left -= take;
            if (s.left == 0) s.part = FrameScan::Part::Head;
            break;
        }
        }
    }
    return true;
}

// The watched descriptors. A descriptor's scan is touched only by the
// thread that reads it (the web library's loop of its server); the map's
// nodes stay where they are while others come and go.
std::mutex watchedMutex;
std::unordered_map<int, FrameScan> watched;
std::atomic<size_t> watchedCount{0};

FrameScan* Find(int fd) {
    if (watchedCount.load(std::memory_order_acquire) == 0) return nullptr;
    std::lock_guard<std::mutex> lock(watchedMutex);
    auto it = watched.find(fd);
    return it == watched.end() ? nullptr : &it->second;
}

}  // namespace

void WatchClientFrames(int fd, const void* owner) {
    std::lock_guard<std::mutex> lock(watchedMutex);
    watched[fd] = FrameScan{};
    watched[fd].owner = owner;
    watchedCount.store(watched.size(), std::memory_order_release);
}

ClientFrames ClientFramesOf(int fd) {
    const FrameScan* s = Find(fd);
    return s != nullptr ? s->seen : ClientFrames{};
}

ClientFrames ForgetClientFrames(const void* owner) {
    std::lock_guard<std::mutex> lock(watchedMutex);
    auto it = std::find_if(watched.begin(), watched.end(), [&](const auto& w) { return w.second.owner == owner; });
    if (it == watched.end()) return {};
    const ClientFrames seen = it->second.seen;
    watched.erase(it);
    watchedCount.store(watched.size(), std::memory_order_release);
    return seen;
}

}  // namespace doorhost

extern "C" ssize_t recv(int fd, void* buffer, size_t size, int flags);

// recv(2) for the whole program, as the C library's (through the system
// call), with the frames of a watched descriptor followed on the way.
extern "C" ssize_t recv(int fd, void* buffer, size_t size, int flags) {
    constexpr int kPeek = 2;  // MSG_PEEK
    doorhost::FrameScan* scan = doorhost::Find(fd);
    if (scan != nullptr && scan->seen.unmasked) {
        errno = ECONNRESET;
        return -1;
    }
    const ssize_t n = syscall(SYS_recvfrom, fd, buffer, size, flags, nullptr, nullptr);
    if (n <= 0 || scan == nullptr || (flags & kPeek) != 0) return n;
    scan->seen.read = true;
    if (!doorhost::Scan(*scan, static_cast<const unsigned char*>(buffer), static_cast<size_t>(n))) {
        scan->seen.unmasked = true;
        errno = ECONNRESET;
        return -1;
    }
    return n;
}
