/*
 * Fills, extends and resizes the fixed buffer of a ShortString, limiting the count to the capacity
 * before copying so that the length fits its single byte.
 */
#include "common/shortstring.h"

#include <algorithm>

namespace common {

void ShortString::Assign(std::string_view text) {
    len_ = static_cast<uint8_t>(std::min(text.size(), kCapacity));
    std::copy_n(text.data(), len_, data_.data());
}

ShortString& ShortString::operator+=(std::string_view text) {
    // With 200 characters held, adding 100 stores 55.
    size_t room = kCapacity - len_;
    size_t n = std::min(room, text.size());
    std::copy_n(text.data(), n, data_.data() + len_);
    len_ = static_cast<uint8_t>(len_ + n);
    return *this;
}

void ShortString::Resize(size_t n, char fill) {
    n = std::min(n, kCapacity);
    for (size_t i = len_; i < n; ++i) data_[i] = fill;
    len_ = static_cast<uint8_t>(n);
}

}  // namespace common
