// A local keyboard: PC key bytes, an extended key being 0 then its scan code.
#pragma once

#include <cstdint>

namespace platform {

class KeySource {
public:
    virtual ~KeySource() = default;
    // True when a key byte can be read without waiting.
    virtual bool KeyWaiting() = 0;
    // The next key byte; only called after KeyWaiting() said true.
    virtual uint8_t ReadKey() = 0;
    // A descriptor that becomes readable when keys may be waiting, or -1.
    virtual int PollDescriptor() const { return -1; }
    // True for keys a watcher types from elsewhere (doorwatch, the web
    // console), not at the door's own console.
    virtual bool FromWatcher() const { return false; }
};

}  // namespace platform
