#include "platform/files/replace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include "platform/files/errors.h"
#include "platform/files/internal.h"
#include "platform/files/paths.h"

namespace platform {

namespace {

SyncFunction& SyncSeam() {
    static SyncFunction sync = nullptr;
    return sync;
}

std::string DirectoryOf(const std::string& path) {
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
}

// The file a name stands for once its links are followed: the name itself
// when nothing is there yet. False (with the failure noted) for a link that
// leads nowhere.
bool FollowLinks(const std::string& path, std::string& target) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
        target = path;
        return true;
    }
    char* real = realpath(path.c_str(), nullptr);
    if (real == nullptr) {
        NoteFileFailure(path, "is a symbolic link to a file that does not exist");
        return false;
    }
    target = real;
    std::free(real);
    return true;
}

mode_t NewFileMode() {
    mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

// Makes a rename in dir durable.
int SyncDirectory(const std::string& dir) {
    int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0) {
        NoteFileFailureErrno(dir, errno);
        return kWriteFailed;
    }
    int error = kNoError;
    if (files_detail::Sync(dfd, true) != 0) {
        NoteFileFailureErrno(dir, errno);
        error = kWriteFailed;
    }
    ::close(dfd);
    return error;
}

// Flushes the complete copy on fd (at copyPath) to disk, gives it the
// target's permissions and moves it over target in one rename.
// durable: the copy and the directory are flushed to disk. removeFirst: the
// original is removed before the copy is renamed to its name.
int PutInPlace(int fd, const std::string& copyPath, const std::string& target, bool durable = true,
               bool removeFirst = false) {
    struct stat st;
    if (stat(target.c_str(), &st) == 0) {
        // The new file keeps the original's permissions (and owner, where allowed).
        (void)fchmod(fd, st.st_mode & 07777);
        if (geteuid() == 0 && fchown(fd, st.st_uid, st.st_gid) != 0) {
            // Best effort: a file system without owners leaves the process's.
        }
    } else {
        (void)fchmod(fd, NewFileMode());
    }
    if (durable && files_detail::Sync(fd, false) != 0) {
        NoteFileFailureErrno(copyPath, errno);
        ::close(fd);
        return kWriteFailed;
    }
    if (::close(fd) != 0 && errno != EINTR) {
        NoteFileFailureErrno(copyPath, errno);
        return kWriteFailed;
    }
    if (removeFirst && unlink(target.c_str()) != 0 && errno != ENOENT) {
        const int err = errno;
        NoteFileFailureErrno(target, err);
        return DosErrorFromErrno(err);
    }
    if (rename(copyPath.c_str(), target.c_str()) != 0) {
        const int err = errno;
        NoteFileFailureErrno(target, err);
        return DosErrorFromErrno(err);
    }
    return durable ? SyncDirectory(DirectoryOf(target)) : kNoError;
}

}  // namespace

namespace files_detail {

int Sync(int fd, bool directory) {
    if (SyncSeam() != nullptr) return SyncSeam()(fd, directory);
    return fsync(fd);
}

}  // namespace files_detail

SyncFunction SetSyncForTests(SyncFunction sync) {
    SyncFunction old = SyncSeam();
    SyncSeam() = sync;
    return old;
}

int DeleteFile(std::string_view name) {
    ResolvedPath r = ResolvePath(name);
    if (r.error != kNoError) return r.error;
    if (unlink(r.path.c_str()) != 0) {
        const int err = errno;
        NoteFileFailureErrno(r.path, err);
        return DosErrorFromErrno(err);
    }
    return kNoError;
}

std::string TemporaryBeside(std::string_view originalName, std::string_view temporaryName) {
    ResolvedPath original = ResolvePath(originalName);
    if (original.error != kNoError) return {};
    std::string target;
    if (!FollowLinks(original.path, target)) return {};
    std::string dir = DirectoryOf(target);
    return (dir == "/" ? dir : dir + "/") + std::string(temporaryName);
}

int ReplaceFile(std::string_view copyName, std::string_view originalName, bool durable) {
    // An empty name is the current directory, never a copy.
    if (copyName.empty()) return kAccessDenied;
    ResolvedPath copy = ResolvePath(copyName);
    if (copy.error != kNoError) return copy.error;
    ResolvedPath original = ResolvePath(originalName);
    if (original.error != kNoError) return original.error;
    // A symlinked original stays a link: its target is what is replaced.
    std::string target;
    if (!FollowLinks(original.path, target)) return kAccessDenied;

    // Only a regular file replaces a regular file: a directory, a device or a
    // FIFO at the original's name is never renamed over.
    struct stat st;
    if (stat(target.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        NoteFileFailure(target, files_detail::KindText(st.st_mode) + "; it is not replaced");
        ReportFileFailure();
        return kAccessDenied;
    }
    // The copy is the file we made: a link put at its name is not followed.
    int fd = ::open(copy.path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) {
        const int err = errno;
        NoteFileFailureErrno(copy.path, err);
        return DosErrorFromErrno(err);
    }
    struct stat copySt;
    if (fstat(fd, &copySt) != 0) {
        const int err = errno;
        ::close(fd);
        NoteFileFailureErrno(copy.path, err);
        return DosErrorFromErrno(err);
    }
    if (!S_ISREG(copySt.st_mode)) {
        ::close(fd);
        NoteFileFailure(copy.path, files_detail::KindText(copySt.st_mode));
        return kAccessDenied;
    }
    return PutInPlace(fd, copy.path, target, durable, !durable);
}

int ReplaceFileContents(const std::string& path, std::string_view bytes, bool durable) {
    if (path.empty()) return kFileNotFound;
    std::string target;
    if (!FollowLinks(path, target)) {
        ReportFileFailure();
        return kAccessDenied;
    }
    struct stat st;
    if (stat(target.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        if (!S_ISCHR(st.st_mode) && !S_ISFIFO(st.st_mode)) {
            // Said once a name: the door writes its dump again and again.
            static std::set<std::string> refused;
            NoteFileFailure(target, files_detail::KindText(st.st_mode) + "; it is not replaced");
            if (refused.insert(target).second) ReportFileFailure();
            return kAccessDenied;
        }
        // A device or a FIFO is written in place, never waited for.
        int fd = ::open(target.c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
        if (fd < 0) {
            const int err = errno;
            static std::set<std::string> warned;
            NoteFileFailure(target, err == ENXIO ? "is a FIFO (named pipe) with no reader; nothing is written"
                                                 : std::string(std::strerror(err)));
            if (warned.insert(target).second) ReportFileFailure();
            return err == ENXIO ? kNoError : DosErrorFromErrno(err);
        }
        int error = files_detail::WriteAll(fd, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), -1, target);
        ::close(fd);
        return error;
    }
    // A regular file (or none yet): a complete copy beside it takes its name.
    std::string temp = target + ".XXXXXX";
    int fd = mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) {
        const int err = errno;
        NoteFileFailureErrno(temp, err);
        return DosErrorFromErrno(err);
    }
    int error = files_detail::WriteAll(fd, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), -1, temp);
    if (error != kNoError) {
        ::close(fd);
        unlink(temp.c_str());
        return error;
    }
    error = PutInPlace(fd, temp, target, durable);
    if (error != kNoError) unlink(temp.c_str());
    return error;
}

}  // namespace platform
