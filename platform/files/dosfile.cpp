#include "platform/files/dosfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/files/errors.h"
#include "platform/files/paths.h"
#include "platform/files/internal.h"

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

int WriteAll(int fd, const uint8_t* p, size_t n, int64_t offset, const std::string& path) {
    size_t done = 0;
    while (done < n) {
        ssize_t w = offset < 0 ? ::write(fd, p + done, n - done)
                               : pwrite(fd, p + done, n - done, static_cast<off_t>(offset + static_cast<int64_t>(done)));
        if (w < 0) {
            // A signal that came before anything was written: write again.
            if (errno == EINTR) continue;
            const int err = errno;
            NoteFileFailureErrno(path, err);
            // A full disk, a file too large or a device error is the run time's 101.
            return err == ENOSPC || err == EDQUOT || err == EFBIG || err == EIO ? kWriteFailed : DosErrorFromErrno(err);
        }
        if (w == 0) {
            NoteFileFailure(path, "nothing could be written");
            return kWriteFailed;
        }
        done += static_cast<size_t>(w);
    }
    return kNoError;
}

std::string KindText(mode_t mode) {
    if (S_ISDIR(mode)) return "is a directory";
    if (S_ISFIFO(mode)) return "is a FIFO (named pipe), not a regular file";
    if (S_ISCHR(mode)) return "is a character device, not a regular file";
    if (S_ISBLK(mode)) return "is a block device, not a regular file";
    if (S_ISSOCK(mode)) return "is a socket, not a regular file";
    if (S_ISLNK(mode)) return "is a symbolic link";
    return "is not a regular file";
}

}  // namespace files_detail

using files_detail::KindText;
using files_detail::WriteAll;

namespace {

// Notes why a name did not resolve.
void NoteResolveFailure(std::string_view name, const ResolvedPath& resolved) {
    if (resolved.path.empty()) {
        std::string reason = "the drive has no directory (DOS_DRIVE_";
        if (!name.empty()) reason += static_cast<char>(name[0] & ~0x20);
        NoteFileFailure(std::string(name), reason + " is not set)");
        return;
    }
    struct stat st;
    NoteFileFailure(resolved.path, stat(resolved.path.c_str(), &st) == 0 ? "is not a directory"
                                                                         : "no such directory");
}

// Notes an open that failed with err; a link whose target is missing says so.
void NoteOpenFailure(const std::string& path, int err) {
    struct stat st;
    if (err == ENOENT && lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        NoteFileFailure(path, "is a symbolic link to a file that does not exist");
        return;
    }
    NoteFileFailureErrno(path, err);
}

// What is not a regular file never opens as a data file: one line on
// standard error at once, naming the path and what it is.
int RefuseKind(const std::string& path, mode_t mode, const char* what = "") {
    NoteFileFailure(path, KindText(mode) + what);
    ReportFileFailure();
    return kAccessDenied;
}

void ClearNonBlocking(int fd) {
    int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) (void)fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
}

}  // namespace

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
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return RefuseKind(path, st.st_mode);
    }
    // A file nobody may write is DOS's read-only file: no open for writing,
    // not even for root, whom the permission bits would not stop.
    if ((dosMode & 7) != 0 && (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
        ::close(fd);
        NoteFileFailure(path, "is read-only (nobody may write it)");
        return kAccessDenied;
    }
    int error = ApplySharing(fd, dosMode);
    if (error != kNoError) {
        ::close(fd);
        NoteFileFailure(path, "in use by another program");
        return error;
    }
    ClearNonBlocking(fd);
    fd_ = fd;
    path_ = std::move(path);
    ClearFileFailure();
    return kNoError;
}

int DosFile::Resolve(std::string_view name, int emptyNameError, ResolvedPath* resolved) {
    Close();
    if (name.empty()) return emptyNameError;
    *resolved = ResolvePath(name);
    path_ = resolved->path;
    if (resolved->error != kNoError) {
        NoteResolveFailure(name, *resolved);
        return resolved->error;
    }
    return kNoError;
}

int DosFile::Open(std::string_view name, uint8_t dosMode) {
    ResolvedPath resolved;
    if (int error = Resolve(name, kFileNotFound, &resolved); error != kNoError) return error;
    int flags = OpenFlags(dosMode);
    if (flags < 0) return kAccessDenied;
    // A data file is a regular file. Anything else is never even opened (a
    // device may act on an open); the open itself cannot block either (a
    // FIFO put there in the meantime), and is checked again.
    struct stat st;
    if (stat(resolved.path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return RefuseKind(resolved.path, st.st_mode);
    int fd = ::open(resolved.path.c_str(), flags | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        const int err = errno;
        NoteOpenFailure(resolved.path, err);
        return DosErrorFromErrno(err);
    }
    return Finish(fd, resolved.path, dosMode);
}

int DosFile::Create(std::string_view name, uint8_t dosMode) {
    ResolvedPath resolved;
    if (int error = Resolve(name, kPathNotFound, &resolved); error != kNoError) return error;
    int flags = OpenFlags(dosMode);
    if (flags < 0) return kAccessDenied;
    const std::string& path = resolved.path;
    for (int attempt = 0; attempt < 3; ++attempt) {
        struct stat st;
        if (lstat(path.c_str(), &st) != 0) {
            // A new file: made here, never through a link planted meanwhile.
            int fd = ::open(path.c_str(), flags | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
            if (fd < 0 && errno == EEXIST) continue;
            if (fd < 0) {
                const int err = errno;
                NoteOpenFailure(path, err);
                return DosErrorFromErrno(err);
            }
            return Finish(fd, path, dosMode);
        }
        if (S_ISLNK(st.st_mode) && stat(path.c_str(), &st) != 0) {
            // A link to nothing would make the file wherever it points.
            NoteFileFailure(path, "is a symbolic link to a file that does not exist; nothing is created through it");
            ReportFileFailure();
            return kAccessDenied;
        }
        if (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode)) return OpenInPlace(path, st.st_mode);
        if (!S_ISREG(st.st_mode)) return RefuseKind(path, st.st_mode, "; nothing is written");
        int fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
        if (fd < 0) {
            const int err = errno;
            NoteOpenFailure(path, err);
            return DosErrorFromErrno(err);
        }
        // Truncate only once the sharing mode allows it, so a file another
        // process holds is never cut short under it.
        int error = Finish(fd, path, dosMode);
        if (error != kNoError) return error;
        if (ftruncate(fd_, 0) != 0) {
            const int err = errno;
            Close();
            NoteFileFailureErrno(path, err);
            return DosErrorFromErrno(err);
        }
        return kNoError;
    }
    NoteFileFailure(path, "keeps changing while it is created");
    return kAccessDenied;
}

int DosFile::OpenInPlace(const std::string& path, mode_t kind) {
    // A device or a FIFO in place of an output is written as it is, never
    // replaced; the open does not wait for a reader.
    int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    bool nowhere = false;
    if (fd < 0 && errno == ENXIO && S_ISFIFO(kind)) {
        NoteFileFailure(path, "is a FIFO (named pipe) with no reader; the output is dropped");
        ReportFileFailure();
        fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        nowhere = true;
    }
    if (fd < 0) {
        const int err = errno;
        NoteOpenFailure(path, err);
        return DosErrorFromErrno(err);
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !(S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode))) {
        ::close(fd);
        NoteFileFailure(path, "changed while it was opened");
        return kAccessDenied;
    }
    ClearNonBlocking(fd);
    fd_ = fd;
    path_ = path;
    // The warning of a FIFO with no reader stays the last word on it.
    if (!nowhere) ClearFileFailure();
    return kNoError;
}

int DosFile::CreateTemporary(const std::string& path, uint8_t dosMode) {
    Close();
    path_ = path;
    int flags = OpenFlags(dosMode);
    if (flags < 0) return kAccessDenied;
    // A stale copy of an earlier run, or a link someone put there, goes
    // first (removing a link never touches its target); anything else in
    // the way is an error, and nothing is written.
    struct stat st;
    if (lstat(path.c_str(), &st) == 0) {
        if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) return RefuseKind(path, st.st_mode, "; nothing is written");
        if (unlink(path.c_str()) != 0 && errno != ENOENT) {
            const int err = errno;
            NoteFileFailureErrno(path, err);
            return DosErrorFromErrno(err);
        }
    }
    int fd = ::open(path.c_str(), flags | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        const int err = errno;
        NoteFileFailureErrno(path, err);
        return DosErrorFromErrno(err);
    }
    return Finish(fd, path, dosMode);
}

int DosFile::Close() {
    if (fd_ < 0) return kNoError;
    const int fd = fd_;
    fd_ = -1;
    // Linux releases the descriptor even when close reports an error; a
    // delayed write error (a full network file system) shows here.
    if (::close(fd) != 0 && errno != EINTR) {
        const int err = errno;
        NoteFileFailureErrno(path_, err);
        return err == ENOSPC || err == EDQUOT || err == EIO ? kWriteFailed : DosErrorFromErrno(err);
    }
    return kNoError;
}

int DosFile::Read(void* buf, size_t n, size_t* got) {
    *got = 0;
    if (fd_ < 0) return kFileNotOpen;
    auto* p = static_cast<uint8_t*>(buf);
    while (*got < n) {
        ssize_t r = ::read(fd_, p + *got, n - *got);
        if (r < 0) {
            if (errno == EINTR) continue;
            const int err = errno;
            NoteFileFailureErrno(path_, err);
            // A device error is the run time's disk read error.
            return err == EIO ? kReadPastEnd : DosErrorFromErrno(err);
        }
        if (r == 0) break;
        *got += static_cast<size_t>(r);
    }
    return kNoError;
}

int DosFile::Write(const void* buf, size_t n) {
    if (fd_ < 0) return kFileNotOpen;
    return WriteAll(fd_, static_cast<const uint8_t*>(buf), n, -1, path_);
}

int DosFile::Seek(uint64_t pos) {
    if (fd_ < 0) return kFileNotOpen;
    if (lseek(fd_, static_cast<off_t>(pos), SEEK_SET) < 0) {
        const int err = errno;
        NoteFileFailureErrno(path_, err);
        return DosErrorFromErrno(err);
    }
    return kNoError;
}

int64_t DosFile::Size() const {
    struct stat st;
    if (fd_ < 0 || fstat(fd_, &st) != 0) return -1;
    return st.st_size;
}

int DosFile::Sync() {
    if (fd_ < 0) return kFileNotOpen;
    if (files_detail::Sync(fd_, false) != 0) {
        NoteFileFailureErrno(path_, errno);
        return kWriteFailed;
    }
    return kNoError;
}

int DosFile::Truncate(uint64_t size) {
    if (fd_ < 0) return kFileNotOpen;
    if (ftruncate(fd_, static_cast<off_t>(size)) != 0) {
        const int err = errno;
        NoteFileFailureErrno(path_, err);
        return DosErrorFromErrno(err);
    }
    return kNoError;
}

}  // namespace platform
