// A record of a BBS file is its bytes: typed little-endian accessors at fixed
// offsets over a byte array, so that what a program does not set goes back
// byte for byte. No accessor ever reads or writes outside the record.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/shortstring.h"

namespace common {

template <size_t N>
class FixedRecord {
public:
    static constexpr size_t kSize = N;

    std::array<uint8_t, N> bytes{};

    uint8_t* data() { return bytes.data(); }
    const uint8_t* data() const { return bytes.data(); }

    uint8_t U8(size_t off) const { return off < N ? bytes[off] : 0; }
    void SetU8(size_t off, uint8_t v) {
        if (off < N) bytes[off] = v;
    }
    uint16_t U16(size_t off) const { return static_cast<uint16_t>(U8(off) | (U8(off + 1) << 8)); }
    void SetU16(size_t off, uint16_t v) {
        SetU8(off, static_cast<uint8_t>(v));
        SetU8(off + 1, static_cast<uint8_t>(v >> 8));
    }
    int16_t I16(size_t off) const { return static_cast<int16_t>(U16(off)); }
    void SetI16(size_t off, int16_t v) { SetU16(off, static_cast<uint16_t>(v)); }
    int32_t I32(size_t off) const {
        return static_cast<int32_t>(static_cast<uint32_t>(U16(off)) | (static_cast<uint32_t>(U16(off + 2)) << 16));
    }
    void SetI32(size_t off, int32_t v) {
        SetU16(off, static_cast<uint16_t>(static_cast<uint32_t>(v)));
        SetU16(off + 2, static_cast<uint16_t>(static_cast<uint32_t>(v) >> 16));
    }

    // A ShortString field of the given capacity; a length byte above the
    // capacity reads as the capacity. Capacity 0 means "not fixed by us":
    // up to 255 characters, never past the record's end.
    ShortString Str(size_t off, size_t capacity = 0) const {
        if (off >= N) return {};
        size_t cap = std::min<size_t>(capacity == 0 ? 255 : capacity, N - off - 1);
        size_t len = std::min<size_t>(bytes[off], cap);
        return ShortString(std::string_view(reinterpret_cast<const char*>(bytes.data() + off + 1), len));
    }
    // The same field as a view into the record: for a pass over many
    // records that must not copy each text.
    std::string_view StrView(size_t off, size_t capacity = 0) const {
        if (off >= N) return {};
        size_t cap = std::min<size_t>(capacity == 0 ? 255 : capacity, N - off - 1);
        size_t len = std::min<size_t>(bytes[off], cap);
        return std::string_view(reinterpret_cast<const char*>(bytes.data() + off + 1), len);
    }
    // Stores the length byte and the characters, cut at the capacity; the
    // bytes after the last character keep what they held.
    void SetStr(size_t off, size_t capacity, const ShortString& s) {
        if (off >= N) return;
        size_t cap = std::min<size_t>(capacity == 0 ? 255 : capacity, N - off - 1);
        size_t len = std::min(s.size(), cap);
        bytes[off] = static_cast<uint8_t>(len);
        std::copy_n(s.view().data(), len, bytes.data() + off + 1);
    }

    bool operator==(const FixedRecord&) const = default;
};

}  // namespace common
