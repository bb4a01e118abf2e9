// Random terminal bytes through the key decoder. The first byte picks UTF-8
// or not and how time passes; the rest arrive in pieces, some after a pause.
// Every input must be taken without a crash and every byte accounted for:
// never more key bytes than input bytes (a NUL is two); every 0 key byte begins a pair with
// a scan code; an Escape waits no longer than its time-out; nothing is held
// once the input has ended, and the decoder takes plain text again after it;
// each plain byte (no Escape in the input) gives its key, in order, and a
// NUL its own extended key rather than the first byte of another.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/terminal/keydecoder.h"

namespace {

constexpr size_t kMaxInput = 4096;

[[noreturn]] void Broken(const char* what, const std::string& keys) {
    std::fprintf(stderr, "%s; keys:", what);
    for (unsigned char k : keys) std::fprintf(stderr, " %02X", k);
    std::fprintf(stderr, "\n");
    std::abort();
}

// Every 0 is an extended key's first byte, followed by a scan code.
void CheckPairs(const std::string& keys) {
    for (size_t i = 0; i < keys.size(); ++i) {
        if (keys[i] != '\0') continue;
        if (i + 1 == keys.size() || keys[i + 1] == '\0') Broken("a 0 key byte without its scan code", keys);
        ++i;
    }
}

// The key a plain byte gives outside any sequence.
std::string PlainKey(uint8_t b) {
    if (b == 127) return "\b";
    if (b == 0) return std::string(1, '\0') + '\x03';
    return std::string(1, static_cast<char>(b));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint8_t setup = data[0];
    const bool utf8 = (setup & 1) != 0;
    const unsigned pauseUnit = (setup >> 1) & 0x1F;  // ms a piece's pause byte counts
    std::string_view input(reinterpret_cast<const char*>(data + 1), std::min(size - 1, kMaxInput));

    platform::KeyDecoder decoder(utf8);
    const unsigned timeout = platform::KeyDecoder::kDefaultEscTimeoutMs;
    std::string keys;
    uint64_t now = 1000;
    // Pieces of 1 to 8 bytes; after each, the clock moves on by a multiple
    // of pauseUnit picked from the piece's first byte, with a tick.
    for (size_t i = 0; i < input.size();) {
        const auto first = static_cast<uint8_t>(input[i]);
        const size_t length = std::min<size_t>(1 + (first % 8), input.size() - i);
        decoder.Feed(input.substr(i, length), now);
        i += length;
        const int due = decoder.MsUntilTimeout(now);
        if (due > static_cast<int>(timeout)) Broken("an Escape waits longer than its time-out", keys);
        if (due < 0 && decoder.InSequence() && utf8 == false) Broken("a sequence waits without a time-out", keys);
        now += (first >> 3) * pauseUnit;
        decoder.Tick(now);
        keys += decoder.TakeKeys();
    }
    decoder.Tick(now + timeout);
    if (decoder.MsUntilTimeout(now + timeout) != -1) Broken("an Escape outlives its time-out", keys);
    decoder.Flush();
    keys += decoder.TakeKeys();
    if (decoder.InSequence()) Broken("a byte is held after the input ended", keys);
    // Only a NUL gives two key bytes (the PC's Ctrl-@, 0 and 3); every
    // other byte gives at most one.
    const size_t nuls = static_cast<size_t>(std::count(input.begin(), input.end(), '\0'));
    if (keys.size() > input.size() + nuls) Broken("more key bytes than input bytes", keys);
    CheckPairs(keys);

    decoder.Feed("\r", now + timeout);
    if (decoder.TakeKeys() != "\r") Broken("plain text is not taken after the input ended", keys);

    // Without an Escape there are no extended keys: a 0 key byte is only
    // ever a NUL's, with its 3. Every byte below 128 gives its own key, in
    // order; without UTF-8 so does every other byte, and nothing else comes.
    if (input.find('\x1b') == std::string_view::npos) {
        for (size_t i = 0; i < keys.size(); i += 2) {
            i = keys.find('\0', i);
            if (i == std::string::npos) break;
            if (i + 1 == keys.size() || keys[i + 1] != '\x03') Broken("a 0 key byte that no NUL gave", keys);
        }
        std::string expected;
        for (char c : input) {
            if (!utf8 || static_cast<uint8_t>(c) < 0x80) expected += PlainKey(static_cast<uint8_t>(c));
        }
        if (!utf8 && keys != expected) Broken("a plain byte went missing or changed", keys);
        size_t found = 0;
        for (size_t k = 0; k < keys.size() && found < expected.size(); ++k) {
            if (keys[k] == expected[found]) ++found;
        }
        if (found != expected.size()) Broken("a plain byte went missing", keys);
    }
    return 0;
}
