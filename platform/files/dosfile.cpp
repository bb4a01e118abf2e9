#include "platform/files/dosfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/files/errors.h"
#include "platform/files/paths.h"
#include "platform/files/writeall.h"

namespace platform {

// ---------------------------------------------------------------------------
// Handles and sharing modes

namespace {

// Sharing is kept as shared locks on four marker bytes far beyond any data:
// "has read access", "has write access", "denies read", "denies write".
// An open takes its markers first and then looks for a conflicting marker
// of another open file description, so two racing opens both fail rather
// than both succeed. Locks never block.
constexpr off_t kMarkerBase = off_t{1} << 62;
enum Marker { kHasRead = 0, kHasWrite = 1, kDeniesRead = 2, kDeniesWrite = 3 };

bool TakeMarker(int fd, Marker m) {
    struct flock fl {};
    fl.l_type = F_RDLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = kMarkerBase + m;
    fl.l_len = 1;
    return fcntl(fd, F_OFD_SETLK, &fl) == 0;
}

// True when another open file description holds the marker.
bool MarkerHeld(int fd, Marker m) {
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = kMarkerBase + m;
    fl.l_len = 1;
    if (fcntl(fd, F_OFD_GETLK, &fl) != 0) return false;
    return fl.l_type != F_UNLCK;
}

// Returns 0, or 5 when the sharing mode conflicts with another open.
int ApplySharing(int fd, uint8_t dosMode) {
    int access = dosMode & 7;
    int sharing = (dosMode >> 4) & 7;
    bool reads = access == 0 || access == 2;
    bool writes = access == 1 || access == 2;
    // Compatibility mode counts as deny-read-write towards other processes.
    bool denyRead = sharing == 0 || sharing == 1 || sharing == 3;
    bool denyWrite = sharing == 0 || sharing == 1 || sharing == 2;

    int lockFd = fd;
    bool ok = true;
    if (reads) ok = ok && TakeMarker(lockFd, kHasRead);
    if (writes) ok = ok && TakeMarker(lockFd, kHasWrite);
    if (denyRead) ok = ok && TakeMarker(lockFd, kDeniesRead);
    if (denyWrite) ok = ok && TakeMarker(lockFd, kDeniesWrite);
    if (!ok) {
        // A file system without locks: sharing cannot be honoured there.
        if (errno == EINVAL || errno == ENOLCK || errno == EOPNOTSUPP) return kNoError;
        if (errno == EBADF) return kNoError;
        return kAccessDenied;
    }
    if ((reads && MarkerHeld(lockFd, kDeniesRead)) || (writes && MarkerHeld(lockFd, kDeniesWrite)) ||
        (denyRead && MarkerHeld(lockFd, kHasRead)) || (denyWrite && MarkerHeld(lockFd, kHasWrite))) {
        return kAccessDenied;
    }
    return kNoError;
}

int OpenFlags(uint8_t dosMode) {
    switch (dosMode & 7) {
        case 0: return O_RDONLY;
        // Write-only opens are made read/write so that the sharing locks,
        // which need a readable descriptor, can be taken; nothing is read.
        case 1: return O_RDWR;
        case 2: return O_RDWR;
        default: return -1;
    }
}

}  // namespace

namespace files_detail {

// Writes all n bytes, at offset (or at the file position when offset < 0).
// A full disk, a file too large or a device error is the run time's 101.
int WriteAll(int fd, const uint8_t* p, size_t n, int64_t offset) {
    size_t done = 0;
    while (done < n) {
        ssize_t w = offset < 0 ? ::write(fd, p + done, n - done)
                               : pwrite(fd, p + done, n - done, static_cast<off_t>(offset + static_cast<int64_t>(done)));
        if (w < 0) {
            if (errno == EINTR) continue;
            return errno == ENOSPC || errno == EDQUOT || errno == EFBIG || errno == EIO ? kWriteFailed
                                                                                        : DosErrorFromErrno(errno);
        }
        if (w == 0) return kWriteFailed;
        done += static_cast<size_t>(w);
    }
    return kNoError;
}

}  // namespace files_detail

using files_detail::WriteAll;

DosFile::DosFile(DosFile&& other) noexcept : fd_(other.fd_), path_(std::move(other.path_)) { other.fd_ = -1; }

DosFile& DosFile::operator=(DosFile&& other) noexcept {
    if (this != &other) {
        Close();
        fd_ = other.fd_;
        path_ = std::move(other.path_);
        other.fd_ = -1;
    }
    return *this;
}

DosFile::~DosFile() { Close(); }

int DosFile::Finish(int fd, std::string path, uint8_t dosMode) {
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(fd);
        return kAccessDenied;
    }
    // A file nobody may write is DOS's read-only file: no open for writing,
    // not even for root, whom the permission bits would not stop.
    if ((dosMode & 7) != 0 && (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
        ::close(fd);
        return kAccessDenied;
    }
    int error = ApplySharing(fd, dosMode);
    if (error != kNoError) {
        ::close(fd);
        return error;
    }
    fd_ = fd;
    path_ = std::move(path);
    return kNoError;
}

int DosFile::Open(std::string_view name, uint8_t dosMode) {
    Close();
    if (name.empty()) return kFileNotFound;
    ResolvedPath resolved = ResolvePath(name);
    path_ = resolved.path;
    if (resolved.error != kNoError) return resolved.error;
    int flags = OpenFlags(dosMode);
    if (flags < 0) return kAccessDenied;
    int fd = ::open(resolved.path.c_str(), flags | O_CLOEXEC);
    if (fd < 0) return DosErrorFromErrno(errno);
    return Finish(fd, resolved.path, dosMode);
}

int DosFile::Create(std::string_view name, uint8_t dosMode) {
    Close();
    if (name.empty()) return kPathNotFound;
    ResolvedPath resolved = ResolvePath(name);
    path_ = resolved.path;
    if (resolved.error != kNoError) return resolved.error;
    int flags = OpenFlags(dosMode);
    if (flags < 0) return kAccessDenied;
    // Truncate only once the sharing mode allows it, so a file another
    // process holds is never cut short under it.
    int fd = ::open(resolved.path.c_str(), flags | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return DosErrorFromErrno(errno);
    int error = Finish(fd, resolved.path, dosMode);
    if (error != kNoError) return error;
    if (ftruncate(fd_, 0) != 0) {
        error = DosErrorFromErrno(errno);
        Close();
        return error;
    }
    return kNoError;
}

void DosFile::Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

int DosFile::Read(void* buf, size_t n, size_t* got) {
    *got = 0;
    if (fd_ < 0) return kFileNotOpen;
    auto* p = static_cast<uint8_t*>(buf);
    while (*got < n) {
        ssize_t r = ::read(fd_, p + *got, n - *got);
        if (r < 0) {
            if (errno == EINTR) continue;
            return DosErrorFromErrno(errno);
        }
        if (r == 0) break;
        *got += static_cast<size_t>(r);
    }
    return kNoError;
}

int DosFile::Write(const void* buf, size_t n) {
    if (fd_ < 0) return kFileNotOpen;
    return WriteAll(fd_, static_cast<const uint8_t*>(buf), n, -1);
}

int DosFile::Seek(uint64_t pos) {
    if (fd_ < 0) return kFileNotOpen;
    if (lseek(fd_, static_cast<off_t>(pos), SEEK_SET) < 0) return DosErrorFromErrno(errno);
    return kNoError;
}

int64_t DosFile::Size() const {
    struct stat st;
    if (fd_ < 0 || fstat(fd_, &st) != 0) return -1;
    return st.st_size;
}

int DosFile::Sync() {
    if (fd_ < 0) return kFileNotOpen;
    if (fsync(fd_) != 0) return kWriteFailed;
    return kNoError;
}

int DosFile::Truncate(uint64_t size) {
    if (fd_ < 0) return kFileNotOpen;
    if (ftruncate(fd_, static_cast<off_t>(size)) != 0) return DosErrorFromErrno(errno);
    return kNoError;
}

}  // namespace platform
