// DOS file handles: access and sharing modes honoured across processes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <sys/types.h>

namespace platform {

struct ResolvedPath;

// DOS open modes: access in bits 0-2, sharing in bits 4-6.
namespace mode {
constexpr uint8_t kRead = 0x00;
constexpr uint8_t kWrite = 0x01;
constexpr uint8_t kReadWrite = 0x02;
constexpr uint8_t kCompatibility = 0x00;
constexpr uint8_t kDenyReadWrite = 0x10;
constexpr uint8_t kDenyWrite = 0x20;
constexpr uint8_t kDenyRead = 0x30;
constexpr uint8_t kDenyNone = 0x40;
}  // namespace mode

// An open DOS file handle. Locks taken for the sharing mode live as long as
// the handle and never block: a conflict is error 5.
class DosFile {
public:
    DosFile() = default;
    DosFile(const DosFile&) = delete;
    DosFile& operator=(const DosFile&) = delete;
    DosFile(DosFile&& other) noexcept;
    DosFile& operator=(DosFile&& other) noexcept;
    ~DosFile();

    // Opens an existing file with a DOS mode byte. Only a regular file opens:
    // anything else (a directory, a FIFO, a device) is error 5, with a line
    // on standard error, and is never waited for.
    int Open(std::string_view name, uint8_t dosMode);
    // Creates or truncates (an existing file of another case keeps its name).
    // A character device or a FIFO there is written in place (a FIFO with no
    // reader takes the output nowhere, with a warning); a directory, a socket
    // or a link to nothing is refused with a line on standard error.
    int Create(std::string_view name, uint8_t dosMode = mode::kReadWrite);
    // Creates the temporary copy at a Linux path: a stale regular file or a
    // link there is removed first, then the file is made new without
    // following links; anything else there is an error and nothing is made.
    int CreateTemporary(const std::string& path, uint8_t dosMode = mode::kReadWrite);
    // Closes; a close that reports an error (a delayed write) gives it.
    int Close();
    bool IsOpen() const { return fd_ >= 0; }
    int Descriptor() const { return fd_; }
    const std::string& Path() const { return path_; }

    // Reads up to n bytes at the current position; *got says how many.
    int Read(void* buf, size_t n, size_t* got);
    int Write(const void* buf, size_t n);
    int Seek(uint64_t pos);
    int64_t Size() const;
    int Sync();
    int Truncate(uint64_t size);

private:
    // The start of Open and Create: the handle closed and the name resolved,
    // its Linux path kept for error reports; an empty name is emptyNameError.
    int Resolve(std::string_view name, int emptyNameError, ResolvedPath* resolved);
    int Finish(int fd, std::string path, uint8_t dosMode);
    int OpenInPlace(const std::string& path, mode_t kind);

    int fd_ = -1;
    std::string path_;
};

}  // namespace platform
