// ShortString: a text of 0 to 255 code-page-437 characters, as stored in the
// BBS files (a length byte followed by the characters).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace common {

// A value type with its characters inside the object, so copying allocates nothing. Only the first
// len_ characters count; a zero byte is a character like any other and no terminator is kept.
class ShortString {
public:
    static constexpr size_t kCapacity = 255;

    ShortString() = default;
    ShortString(std::string_view text) { Assign(text); }  // cut at 255
    // Stops at the first zero byte and needs a non-null pointer; text that contains zeros must
    // come as a string_view.
    ShortString(const char* text) : ShortString(std::string_view(text)) {}

    size_t size() const { return len_; }
    bool empty() const { return len_ == 0; }
    // Characters by index counted from 0.
    char operator[](size_t i) const { return data_[i]; }
    // Where char is signed, code 254 reads as -2; this gives 254, fit for table lookups.
    unsigned char Byte(size_t i) const { return static_cast<unsigned char>(data_[i]); }
    // The index is not checked, and writing at or beyond size() does not lengthen the text.
    char& operator[](size_t i) { return data_[i]; }

    // Refers to this object's own buffer, so it must not outlive it.
    std::string_view view() const { return {data_.data(), len_}; }
    std::string str() const { return std::string(view()); }

    // Appending drops whatever does not fit in 255 characters.
    void push_back(char c) {
        if (len_ < kCapacity) data_[len_++] = c;
    }
    ShortString& operator+=(std::string_view text);
    ShortString& operator+=(const ShortString& other) { return *this += other.view(); }
    ShortString& operator+=(const char* text) { return *this += std::string_view(text); }
    ShortString& operator+=(char c) {
        push_back(c);
        return *this;
    }
    void Resize(size_t n, char fill = ' ');

    // The left side is taken by value, so the caller's text stays unchanged.
    friend ShortString operator+(ShortString a, std::string_view b) { return a += b; }
    friend ShortString operator+(ShortString a, const ShortString& b) { return a += b.view(); }
    friend ShortString operator+(ShortString a, const char* b) { return a += std::string_view(b); }
    friend ShortString operator+(ShortString a, char b) { return a += b; }
    bool operator==(const ShortString& other) const { return view() == other.view(); }
    bool operator==(std::string_view other) const { return view() == other; }
    bool operator==(const char* other) const { return view() == std::string_view(other); }

private:
    void Assign(std::string_view text);

    uint8_t len_ = 0;
    std::array<char, kCapacity> data_{};
};

}  // namespace common
