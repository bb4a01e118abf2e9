/*
 * Turns DOS or Linux names into Linux paths and answers whether a name or wildcard pattern matches
 * something on disk. ResolvePath walks a name one component at a time, trying the exact spelling
 * before scanning the directory for another case, and hands back an error number without noting a
 * failure. FindFirst builds on it: a plain name is resolved and checked with stat, a pattern has
 * its directory part resolved and the entries matched. It notes the reason for each miss after the
 * empty-name check and clears the noted failure on success. No state is kept here between calls,
 * but results depend on the current directory and the environment.
 */
#include "platform/files/paths.h"

#include <dirent.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/files/dosfile.h"
#include "platform/files/errors.h"

namespace platform {

// ---------------------------------------------------------------------------
// Path translation

namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// Folds only a to z, by subtracting 32, so the result does not depend on the locale. Bytes outside
// that range, such as those of accented letters, must match exactly.
bool SameIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 32);
        if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 32);
        if (x != y) return false;
    }
    return true;
}

// Uses lstat, so a symbolic link counts as existing even when its target is gone.
bool Exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// Uses stat, so a link to a directory counts as a directory.
bool IsDirectory(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string Join(const std::string& dir, std::string_view name) {
    if (dir.empty()) return std::string(name);
    if (dir.back() == '/') return dir + std::string(name);
    return dir + "/" + std::string(name);
}

// The entry of dir spelled like name but for case; the first in byte order.
bool FindIgnoringCase(const std::string& dir, std::string_view name, std::string& found) {
    DIR* d = opendir(dir.empty() ? "." : dir.c_str());
    if (d == nullptr) return false;
    bool any = false;
    while (dirent* e = readdir(d)) {
        std::string_view entry(e->d_name);
        // readdir gives no useful order, so the whole directory is scanned and the smallest name
        // kept. With "Readme" and "readme" present, README finds "Readme", because R (52h) sorts
        // before r (72h).
        if (SameIgnoringCase(entry, name) && (!any || entry < found)) {
            found = std::string(entry);
            any = true;
        }
    }
    closedir(d);
    return any;
}

}  // namespace

ResolvedPath ResolvePath(std::string_view name) {
    ResolvedPath result;
    std::string base;  // "" is the current directory
    std::string_view rest = name;
    bool onDrive = false;  // a drive's mapped directory is its root
    if (rest.size() >= 2 && rest[1] == ':' &&
        ((rest[0] >= 'A' && rest[0] <= 'Z') || (rest[0] >= 'a' && rest[0] <= 'z'))) {
        // Clearing bit 20h makes the letter upper case: c (63h) becomes C (43h), so "c:" and "C:"
        // both read DOS_DRIVE_C.
        char letter = static_cast<char>(rest[0] & ~0x20);
        std::string var = std::string("DOS_DRIVE_") + letter;
        const char* root = std::getenv(var.c_str());
        if (root == nullptr || *root == '\0') {
            // The path stays empty here, unlike the other error returns. FindFirst relies on that
            // to tell an unmapped drive from a missing directory.
            result.error = kPathNotFound;
            return result;
        }
        base = root;
        // A mapped root of "/" itself must keep its slash, otherwise it would become "", which
        // means the current directory.
        if (base.size() > 1 && base.back() == '/') base.pop_back();
        rest.remove_prefix(2);
        onDrive = true;
    } else if (!rest.empty() && IsSeparator(rest[0])) {
        // Without a drive letter a leading separator means the Linux root, and onDrive stays
        // false, so the limit on ".." does not apply.
        base = "/";
    }

    // Split into components; empty ones and "." change nothing.
    std::vector<std::string_view> parts;
    size_t i = 0;
    // The bound is inclusive so that i may equal the size after a trailing separator; that last
    // part is empty and dropped. "C:\A\\B" and "C:A\B" both give the parts A and B.
    while (i <= rest.size()) {
        size_t j = i;
        while (j < rest.size() && !IsSeparator(rest[j])) ++j;
        std::string_view part = rest.substr(i, j - i);
        if (!part.empty() && part != ".") parts.push_back(part);
        i = j + 1;
    }

    std::string path = base;
    // For "C:\A\..\.." it goes 1, then 0, and the second ".." is refused.
    size_t depth = 0;  // components below the drive's root
    for (size_t k = 0; k < parts.size(); ++k) {
        std::string exact = Join(path, parts[k]);
        bool last = k + 1 == parts.size();
        if (parts[k] == "..") {
            // As on DOS, there is nothing above a drive's root: a path never
            // leaves the directory its drive letter maps to.
            if (onDrive && depth == 0) {
                result.error = kPathNotFound;
                result.path = exact;
                return result;
            }
            if (depth > 0) --depth;
        } else {
            ++depth;
        }
        // ".." is appended as it stands, not folded away. For other names the exact test comes
        // first, so an exact spelling wins over a case variant and the directory scan is skipped.
        if (parts[k] == ".." || Exists(exact)) {
            path = exact;
        } else {
            std::string found;
            if (FindIgnoringCase(path, parts[k], found)) {
                path = Join(path, found);
            } else if (last) {
                path = exact;  // a file to be created keeps the spelling given
            } else {
                result.error = kPathNotFound;
                result.path = exact;
                return result;
            }
        }
        // Whatever has parts after it must be a directory, so "FILE.TXT\X" fails with error 3
        // here.
        if (!last && !IsDirectory(path)) {
            result.error = kPathNotFound;
            result.path = path;
            return result;
        }
    }
    // Nothing was added when the name is empty or just ".", so the current directory is spelled
    // out for callers that pass the path to system calls.
    result.path = path.empty() ? "." : path;
    return result;
}

// ---------------------------------------------------------------------------
// Directory search and whole-file operations

bool FindFirst(std::string_view name, uint8_t attributeMask) {
    if (name.empty()) return false;
    size_t cut = name.find_last_of("\\/");
    std::string_view pattern = cut == std::string_view::npos ? name : name.substr(cut + 1);
    // "C:*.TXT" has no separator, so the drive prefix is cut off here; the pattern is "*.TXT" and
    // the directory part below becomes "C:".
    if (cut == std::string_view::npos && name.size() >= 2 && name[1] == ':') pattern = name.substr(2);
    bool wild = pattern.find_first_of("*?") != std::string_view::npos;
    bool wantDirs = (attributeMask & 0x10) != 0;
    if (!wild) {
        ResolvedPath r = ResolvePath(name);
        if (r.error != kNoError) {
            NoteFileFailure(r.path.empty() ? std::string(name) : r.path,
                            r.path.empty() ? "the drive has no directory (its DOS_DRIVE_ variable is not set)"
                                           : "no such directory");
            return false;
        }
        struct stat st;
        if (stat(r.path.c_str(), &st) != 0) {
            // errno is saved because the lstat below may overwrite it. stat failing with ENOENT
            // while lstat succeeds means the link is there but its target is not.
            const int err = errno;
            struct stat link;
            if (err == ENOENT && lstat(r.path.c_str(), &link) == 0)
                NoteFileFailure(r.path, "is a symbolic link to a file that does not exist");
            else
                NoteFileFailureErrno(r.path, err);
            return false;
        }
        if (S_ISDIR(st.st_mode) && !wantDirs) {
            NoteFileFailure(r.path, "is a directory");
            return false;
        }
        ClearFileFailure();
        return true;
    }
    std::string dirName(name.substr(0, name.size() - pattern.size()));
    std::string dir = ".";
    if (!dirName.empty()) {
        ResolvedPath r = ResolvePath(dirName);
        if (r.error != kNoError) {
            NoteFileFailure(r.path.empty() ? dirName : r.path, "no such directory");
            return false;
        }
        dir = r.path;
    }
    std::string glob(pattern);
    // To fnmatch "*.*" requires a dot, while in DOS it means every file, names without an
    // extension included. Only this exact pattern is widened.
    if (glob == "*.*") glob = "*";
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) {
        NoteFileFailureErrno(dir, errno);
        return false;
    }
    bool found = false;
    while (dirent* e = readdir(d)) {
        std::string_view entry(e->d_name);
        if (entry == "." || entry == "..") continue;
        // FNM_PERIOD is not passed, so "*" also matches names that begin with a dot.
        if (fnmatch(glob.c_str(), e->d_name, FNM_CASEFOLD) != 0) continue;
        if (!wantDirs && IsDirectory(Join(dir, entry))) continue;
        found = true;
        break;
    }
    closedir(d);
    if (found) {
        ClearFileFailure();
    } else {
        NoteFileFailure(Join(dir, glob), "no such file");
    }
    return found;
}

// Judges by opening, not by looking: any error from Open gives false, so a file that FindFirst
// finds can still be reported as absent here.
bool FileExists(std::string_view name) {
    if (name.empty()) return false;
    DosFile file;
    if (file.Open(name, mode::kReadWrite | mode::kCompatibility) != kNoError) return false;
    file.Close();
    return true;
}

// 3Fh includes the 10h bit, which is what lets directories through in FindFirst.
bool FileFound(std::string_view name) { return FindFirst(name, 0x3F); }

std::string CurrentDirectory() {
    char buf[4096];
    // "." still names the current directory when its full path cannot be had or does not fit the
    // buffer.
    if (getcwd(buf, sizeof buf) == nullptr) return ".";
    return buf;
}

}  // namespace platform
