// Internal to the files layer: the write loop shared by handles and record files.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform::files_detail {

// Writes all n bytes, at offset (or at the file position when offset < 0).
int WriteAll(int fd, const uint8_t* p, size_t n, int64_t offset);

}  // namespace platform::files_detail
