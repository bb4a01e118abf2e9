#include "platform/files/replace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/files/errors.h"
#include "platform/files/paths.h"

namespace platform {

int DeleteFile(std::string_view name) {
    ResolvedPath r = ResolvePath(name);
    if (r.error != kNoError) return r.error;
    if (unlink(r.path.c_str()) != 0) return DosErrorFromErrno(errno);
    return kNoError;
}

int ReplaceFile(std::string_view copyName, std::string_view originalName) {
    ResolvedPath copy = ResolvePath(copyName);
    if (copy.error != kNoError) return copy.error;
    ResolvedPath original = ResolvePath(originalName);
    if (original.error != kNoError) return original.error;

    int fd = ::open(copy.path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return DosErrorFromErrno(errno);
    // Only a file replaces a file: nothing is changed when either name is a
    // directory (or the copy's name is empty, which is the current one).
    struct stat st;
    bool originalExists = stat(original.path.c_str(), &st) == 0;
    struct stat copySt;
    if (copyName.empty() || fstat(fd, &copySt) != 0 || !S_ISREG(copySt.st_mode) ||
        (originalExists && S_ISDIR(st.st_mode))) {
        ::close(fd);
        return kAccessDenied;
    }
    // The new file keeps the original's permissions (and owner, where allowed).
    if (originalExists) {
        (void)fchmod(fd, st.st_mode & 07777);
        if (geteuid() == 0) (void)fchown(fd, st.st_uid, st.st_gid);
    }
    if (fsync(fd) != 0) {
        ::close(fd);
        return kWriteFailed;
    }
    ::close(fd);
    if (rename(copy.path.c_str(), original.path.c_str()) != 0) return DosErrorFromErrno(errno);

    // Make the rename itself durable.
    std::string dir = original.path;
    size_t slash = dir.find_last_of('/');
    dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : dir.substr(0, slash));
    int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        (void)fsync(dfd);
        ::close(dfd);
    }
    return kNoError;
}

}  // namespace platform
