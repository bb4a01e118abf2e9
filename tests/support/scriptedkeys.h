// A keyboard for tests: the test queues PC key bytes, the door reads them.
#pragma once

#include <cstdint>
#include <deque>
#include <string_view>

#include "platform/terminal/keyboard.h"

namespace platform {

class ScriptedKeys : public KeySource {
public:
    ScriptedKeys() = default;
    explicit ScriptedKeys(std::string_view bytes) { Push(bytes); }

    void Push(std::string_view bytes) {
        for (char c : bytes) keys_.push_back(static_cast<uint8_t>(c));
    }
    void Push(uint8_t key) { keys_.push_back(key); }
    // An extended key: 0 and the scan code.
    void PushExtended(uint8_t scanCode) {
        keys_.push_back(0);
        keys_.push_back(scanCode);
    }
    size_t Pending() const { return keys_.size(); }

    bool KeyWaiting() override { return !keys_.empty(); }
    bool FromWatcher() const override { return fromWatcher; }
    // The keys stand for a watcher's (doorwatch, the web console).
    bool fromWatcher = false;
    // Only after KeyWaiting(); an empty queue gives 0 rather than failing.
    uint8_t ReadKey() override {
        if (keys_.empty()) return 0;
        uint8_t k = keys_.front();
        keys_.pop_front();
        return k;
    }

private:
    std::deque<uint8_t> keys_;
};

}  // namespace platform
