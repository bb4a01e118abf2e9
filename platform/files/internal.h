// Internal to the files layer: the write loop shared by handles and record
// files, what a name that is not a regular file is, and the sync seam.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform::files_detail {

// Writes all n bytes, at offset (or at the file position when offset < 0),
// retrying after a signal. A failure is noted for path.
int WriteAll(int fd, const uint8_t* p, size_t n, int64_t offset, const std::string& path);

// "is a directory", "is a FIFO (named pipe)", ... for what is not a regular file.
std::string KindText(mode_t mode);

// fsync through the seam that tests may replace (replace.h).
int Sync(int fd, bool directory);

}  // namespace platform::files_detail
