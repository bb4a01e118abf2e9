/*
 * Gives DOS file behaviour on top of Linux calls: names with drive letters, backslashes and any
 * case, sharing modes between openers, and DOS error numbers as results. A name goes through
 * ResolvePath to a Linux path, then DosFile opens it and takes marker locks for the sharing mode.
 * RecordFile and the text classes buffer on top of a DosFile, so a failed write may surface only
 * at a later call or at Close. Searching, deleting and replacing work on resolved paths without
 * taking those locks.
 */
#include "platform/files/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/terminal/consoletext.h"
#include "platform/exit.h"

namespace platform {

// Several errno values share one DOS number, and anything not listed becomes 5. ELOOP, for
// instance, gives 3, while EROFS gives 5.
int DosErrorFromErrno(int err) {
    switch (err) {
        case 0: return kNoError;
        case ENOENT: return kFileNotFound;
        case ENOTDIR:
        case ENAMETOOLONG:
        case ELOOP: return kPathNotFound;
        case EMFILE:
        case ENFILE: return kTooManyOpenFiles;
        case EBADF: return kInvalidHandle;
        case ENOSPC:
        case EDQUOT:
        case EFBIG: return kWriteFailed;
        default: return kAccessDenied;  // EACCES, EPERM, EROFS, EISDIR, EBUSY, locks
    }
}

const char* DosErrorText(int error) {
    switch (error) {
        case kFileNotFound: return "file not found";
        case kPathNotFound: return "path not found";
        case kTooManyOpenFiles: return "too many open files";
        case kAccessDenied: return "file access denied";
        case kInvalidHandle: return "invalid file handle";
        case kReadPastEnd: return "disk read error";
        case kWriteFailed: return "disk write error";
        case kFileNotOpen: return "file not open";
        default: return "I/O error";
    }
}

// ---------------------------------------------------------------------------
// Path translation

namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// Folds ASCII letters only, independent of the locale: 'a' (97) minus 32 is 'A' (65). Bytes of
// accented or UTF-8 characters must match exactly.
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

// lstat looks at the entry itself, so a link whose target is gone still counts as existing and its
// name is used as it stands.
bool Exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// stat follows links, so a link to a directory can serve as a directory inside a path.
bool IsDirectory(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// An empty dir means the current directory and adds no slash, since "/name" would point at the
// root instead.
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
        // readdir returns entries in no fixed order, so the smallest match is kept to make the
        // choice repeatable. For "readme" with both "Readme" and "README" present, "README" wins,
        // as 'E' sorts before 'e'.
        if (SameIgnoringCase(entry, name) && (!any || entry < found)) {
            found = std::string(entry);
            any = true;
        }
    }
    closedir(d);
    return any;
}

}  // namespace

// Walks the name one component at a time, trying the exact spelling first and then any case. With
// DOS_DRIVE_C set to /srv/c, which holds a directory DATA, "c:\data\new.txt" becomes
// "/srv/c/DATA/new.txt" even if new.txt does not exist yet. On an error, path holds the place
// where the walk stopped, except for an unmapped drive, which leaves it unset.
ResolvedPath ResolvePath(std::string_view name) {
    ResolvedPath result;
    std::string base;  // "" is the current directory
    std::string_view rest = name;
    bool onDrive = false;  // a drive's mapped directory is its root
    if (rest.size() >= 2 && rest[1] == ':' &&
        ((rest[0] >= 'A' && rest[0] <= 'Z') || (rest[0] >= 'a' && rest[0] <= 'z'))) {
        // Clearing bit 0x20 turns a lower-case ASCII letter into upper case ('c' 0x63 to 'C'
        // 0x43), so "c:" and "C:" read the same variable.
        char letter = static_cast<char>(rest[0] & ~0x20);
        std::string var = std::string("DOS_DRIVE_") + letter;
        const char* root = std::getenv(var.c_str());
        if (root == nullptr || *root == '\0') {
            result.error = kPathNotFound;
            return result;
        }
        base = root;
        // One trailing slash is dropped, but a root of "/" is kept, because an empty base would
        // mean the current directory.
        if (base.size() > 1 && base.back() == '/') base.pop_back();
        rest.remove_prefix(2);
        onDrive = true;
    } else if (!rest.empty() && IsSeparator(rest[0])) {
        // Without a drive letter, a leading separator starts at the Linux root, where ".." is not
        // limited by the depth count.
        base = "/";
    }

    // Split into components; empty ones and "." change nothing.
    std::vector<std::string_view> parts;
    // The loop runs once more when i equals the size, so the last component is taken too. Doubled
    // or trailing separators give empty parts: "A\\B\" yields just "A" and "B".
    size_t i = 0;
    while (i <= rest.size()) {
        size_t j = i;
        while (j < rest.size() && !IsSeparator(rest[j])) ++j;
        std::string_view part = rest.substr(i, j - i);
        if (!part.empty() && part != ".") parts.push_back(part);
        i = j + 1;
    }

    std::string path = base;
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
            // "C:A\..\B" goes to depth 1, back to 0 and to 1 again, which is allowed; "C:A\..\.."
            // meets depth 0 at the second ".." and fails.
            if (depth > 0) --depth;
        } else {
            ++depth;
        }
        // An exact match wins over other spellings and saves reading the directory. ".." needs no
        // lookup, since every directory has it.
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
        // Every component but the last must be a directory, so "FILE.TXT\X" is path not found (3)
        // rather than an error from a later open.
        if (!last && !IsDirectory(path)) {
            result.error = kPathNotFound;
            result.path = path;
            return result;
        }
    }
    // An empty name or "." leaves no components and comes out as ".". Callers for whom an empty
    // name is an error must test for it themselves.
    result.path = path.empty() ? "." : path;
    return result;
}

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

// The lock is shared, so several openers can hold the same marker, and it needs a descriptor open
// for reading. It belongs to the open file description, so two opens within one process count as
// separate holders, and closing the last descriptor releases it.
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
    // The query asks about a write lock because that would clash with the shared locks of others;
    // asking about a read lock would find none of them. Locks of this same description are not
    // reported.
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = kMarkerBase + m;
    fl.l_len = 1;
    if (fcntl(fd, F_OFD_GETLK, &fl) != 0) return false;
    return fl.l_type != F_UNLCK;
}

// Returns 0, or 5 when the sharing mode conflicts with another open.
int ApplySharing(int fd, uint8_t dosMode) {
    // The mode byte splits into two fields: 0x42 gives access 2 (read and write) and sharing 4
    // (deny none).
    int access = dosMode & 7;
    int sharing = (dosMode >> 4) & 7;
    bool reads = access == 0 || access == 2;
    bool writes = access == 1 || access == 2;
    // Compatibility mode counts as deny-read-write towards other processes.
    bool denyRead = sharing == 0 || sharing == 1 || sharing == 3;
    bool denyWrite = sharing == 0 || sharing == 1 || sharing == 2;

    int lockFd = fd;
    bool ok = true;
    // The chain stops at the first marker that fails, so errno still belongs to that call when it
    // is examined below.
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
    // Both directions are checked: what this open does against what others deny, and what it
    // denies against what others do. Two opens with 0x20 (read, deny write) get along, but a third
    // with 0x42 finds "denies write" held and gets 5. Markers already taken go away when the
    // caller closes the descriptor.
    if ((reads && MarkerHeld(lockFd, kDeniesRead)) || (writes && MarkerHeld(lockFd, kDeniesWrite)) ||
        (denyRead && MarkerHeld(lockFd, kHasRead)) || (denyWrite && MarkerHeld(lockFd, kHasWrite))) {
        return kAccessDenied;
    }
    return kNoError;
}

// Looks at the access bits alone. The values 3 to 7 are no DOS access mode and give -1, which
// callers turn into error 5.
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

namespace {

// Writes all n bytes, at offset (or at the file position when offset < 0).
// A full disk, a file too large or a device error is the run time's 101.
int WriteAll(int fd, const uint8_t* p, size_t n, int64_t offset) {
    // A single call may write fewer bytes than asked, so the loop continues from done. At offset
    // 100 with 40 bytes written, the next pwrite starts at 140. pwrite leaves the file position
    // alone, while write advances it.
    size_t done = 0;
    while (done < n) {
        ssize_t w = offset < 0 ? ::write(fd, p + done, n - done)
                               : pwrite(fd, p + done, n - done, static_cast<off_t>(offset + static_cast<int64_t>(done)));
        if (w < 0) {
            // A signal that interrupts the call before any byte is written is no failure; the same
            // piece is tried again.
            if (errno == EINTR) continue;
            // EIO is the one that needs naming here, since DosErrorFromErrno would turn it into 5;
            // the other three map to 101 there as well.
            return errno == ENOSPC || errno == EDQUOT || errno == EFBIG || errno == EIO ? kWriteFailed
                                                                                        : DosErrorFromErrno(errno);
        }
        // A write that makes no progress ends with an error, because retrying it could loop
        // forever.
        if (w == 0) return kWriteFailed;
        done += static_cast<size_t>(w);
    }
    return kNoError;
}

}  // namespace

// The source gives up its descriptor. Were it left in place, both destructors would close the same
// number, which by then might belong to another file.
DosFile::DosFile(DosFile&& other) noexcept : fd_(other.fd_), path_(std::move(other.path_)) { other.fd_ = -1; }

// The handle held so far is closed first, which also releases its sharing locks. The
// self-assignment test keeps an object from closing the handle it is about to keep.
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

// Takes over fd: it ends up in fd_ on success and is closed on each failure, so callers must not
// close it again. The checks run on the open descriptor, so they concern the very file that was
// opened, even if its name has since been changed.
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
    // Kept before the error test, so Path() names the place that failed even when nothing was
    // opened.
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
    // Finish has closed the descriptor already. An existing file is left uncut; one just made
    // stays behind, empty.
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

// Keeps reading until n bytes have come or the file ends, so *got below n with result 0 means end
// of file. On an error *got still counts the bytes read before it.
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

// Going past the end is not an error; a later write there leaves a gap that reads as zeros.
int DosFile::Seek(uint64_t pos) {
    if (fd_ < 0) return kFileNotOpen;
    if (lseek(fd_, static_cast<off_t>(pos), SEEK_SET) < 0) return DosErrorFromErrno(errno);
    return kNoError;
}

// -1 stands for a closed handle or a failed fstat, so callers must check the sign before using it
// as a length.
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

// The file position does not move, even when the file is cut to less than it.
int DosFile::Truncate(uint64_t size) {
    if (fd_ < 0) return kFileNotOpen;
    if (ftruncate(fd_, static_cast<off_t>(size)) != 0) return DosErrorFromErrno(errno);
    return kNoError;
}

// ---------------------------------------------------------------------------
// Record files

RecordFile::RecordFile(size_t recordSize, size_t bufferRecords) : recordSize_(recordSize == 0 ? 1 : recordSize) {
    // The default is as many whole records as fit in 256 KiB, but at least one. Records of 100
    // bytes give 2621 of them, or 262100 bytes; a record of 300000 bytes gets a buffer of just its
    // own size.
    if (bufferRecords == 0) bufferRecords = std::max<size_t>(1, (256 * 1024) / recordSize_);
    bufferBytes_ = bufferRecords * recordSize_;
}

// An error from the last flush is lost here; a caller who needs to know that the data was written
// must call Close itself.
RecordFile::~RecordFile() { Close(); }

int RecordFile::Reset(std::string_view name, uint8_t dosMode) {
    Close();
    int error = file_.Open(name, dosMode);
    if (error != kNoError) return error;
    // Taken once at opening and raised afterwards only by this object's own writes. A failed
    // Size() of -1 counts as an empty file.
    fileBytes_ = std::max<int64_t>(0, file_.Size());
    position_ = 0;
    return kNoError;
}

int RecordFile::Rewrite(std::string_view name, uint8_t dosMode) {
    Close();
    int error = file_.Create(name, dosMode);
    if (error != kNoError) return error;
    fileBytes_ = 0;
    position_ = 0;
    return kNoError;
}

// The buffer holds either read-ahead bytes from file offset bufferStart_
// (bufferEnd_ of them) or bytes waiting to be written at bufferStart_.
int RecordFile::FillReadBuffer() {
    // pread takes an explicit offset, so the descriptor's own position plays no part and position_
    // alone says where the next record lies.
    uint64_t offset = position_ * recordSize_;
    if (buffer_.size() < bufferBytes_) buffer_.resize(bufferBytes_);
    size_t got = 0;
    while (got < bufferBytes_) {
        ssize_t r = pread(file_.Descriptor(), buffer_.data() + got, bufferBytes_ - got, static_cast<off_t>(offset + got));
        if (r < 0) {
            if (errno == EINTR) continue;
            // The buffer may be partly overwritten by now, so it is marked empty and no later Read
            // can take stale bytes from it.
            bufferEnd_ = 0;
            return DosErrorFromErrno(errno);
        }
        if (r == 0) break;
        got += static_cast<size_t>(r);
    }
    bufferStart_ = static_cast<size_t>(offset);
    bufferEnd_ = got;
    return kNoError;
}

int RecordFile::Read(void* record) {
    if (!file_.IsOpen()) return kFileNotOpen;
    if (writing_) {
        // Read-ahead and pending writes share one buffer, so pending records must reach the file
        // before the buffer is filled for reading.
        int error = Flush();
        if (error != kNoError) return error;
    }
    uint64_t offset = position_ * recordSize_;
    bool held = bufferEnd_ > 0 && offset >= bufferStart_ && offset + recordSize_ <= bufferStart_ + bufferEnd_;
    if (!held) {
        int error = FillReadBuffer();
        if (error != kNoError) return error;
        // A partial record at the end does not count. With 100-byte records in a file of 250
        // bytes, record 2 finds just 50 bytes and gives 100; position_ stays at 2.
        if (bufferEnd_ < recordSize_) return kReadPastEnd;
    }
    std::memcpy(record, buffer_.data() + (offset - bufferStart_), recordSize_);
    ++position_;
    return kNoError;
}

int RecordFile::Write(const void* record) {
    if (!file_.IsOpen()) return kFileNotOpen;
    uint64_t offset = position_ * recordSize_;
    if (!writing_ && bufferEnd_ > 0 && offset >= bufferStart_ &&
        offset + recordSize_ <= bufferStart_ + bufferEnd_) {
        // Rewriting a record held in the read-ahead (read, step back, write):
        // write it through and keep the read-ahead, updated, for the reads
        // that follow, instead of reading the whole buffer again.
        int error = WriteAll(file_.Descriptor(), static_cast<const uint8_t*>(record), recordSize_,
                             static_cast<int64_t>(offset));
        if (error != kNoError) return error;
        std::memcpy(buffer_.data() + (offset - bufferStart_), record, recordSize_);
        ++position_;
        return kNoError;
    }
    if (!writing_) {
        bufferEnd_ = 0;  // read-ahead is stale once we write
        writing_ = true;
        bufferStart_ = static_cast<size_t>(offset);
    }
    // Pending bytes must form one unbroken run. After records 0 to 2 of 100 bytes, the run ends at
    // 300; a write at offset 500 first flushes those 300 bytes, then starts a new run at 500. A
    // full buffer is flushed the same way.
    if (offset != bufferStart_ + bufferEnd_ || bufferEnd_ + recordSize_ > bufferBytes_) {
        int error = Flush();
        if (error != kNoError) return error;
        // Flush has left write mode, so it is entered again for the record about to be added.
        writing_ = true;
        bufferStart_ = static_cast<size_t>(offset);
    }
    if (buffer_.size() < bufferBytes_) buffer_.resize(bufferBytes_);
    std::memcpy(buffer_.data() + bufferEnd_, record, recordSize_);
    bufferEnd_ += recordSize_;
    ++position_;
    // Counts bytes still in the buffer, so Size, Seek and Eof see a record as soon as it is
    // written. Rewriting an earlier record leaves the size as it was.
    fileBytes_ = std::max<int64_t>(fileBytes_, static_cast<int64_t>(position_ * recordSize_));
    return kNoError;
}

// The buffer is emptied even when the write fails: the error is returned once and those bytes are
// not tried again.
int RecordFile::Flush() {
    if (!writing_) return kNoError;
    int error = kNoError;
    if (bufferEnd_ > 0) error = WriteAll(file_.Descriptor(), buffer_.data(), bufferEnd_, static_cast<int64_t>(bufferStart_));
    writing_ = false;
    bufferEnd_ = 0;
    return error;
}

// Moves position_ and nothing else; pending writes stay buffered until the next call needs the
// buffer. The record just past the end is allowed, for appending: in a file of 300 bytes with
// 100-byte records, 3 is accepted and 4 gives 100.
int RecordFile::Seek(uint64_t recordNumber) {
    if (!file_.IsOpen()) return kFileNotOpen;
    if (recordNumber * recordSize_ > static_cast<uint64_t>(fileBytes_)) return kReadPastEnd;
    position_ = recordNumber;
    return kNoError;
}

// Whole records only: 250 bytes of 100-byte records count as 2.
uint64_t RecordFile::Size() const { return static_cast<uint64_t>(fileBytes_) / recordSize_; }

bool RecordFile::Eof() const { return position_ * recordSize_ >= static_cast<uint64_t>(fileBytes_); }

int RecordFile::Sync() {
    // Pending records must be handed to the system first, as fsync covers only what has been
    // written to the descriptor.
    int error = Flush();
    if (error != kNoError) return error;
    return file_.Sync();
}

// The file is closed and the buffer's memory given back even when the flush fails; the flush error
// is what the caller gets. A second call finds the file closed and returns 0.
int RecordFile::Close() {
    if (!file_.IsOpen()) return kNoError;
    int error = Flush();
    file_.Close();
    buffer_.clear();
    buffer_.shrink_to_fit();
    bufferEnd_ = 0;
    return error;
}

// ---------------------------------------------------------------------------
// Text files

namespace {
constexpr size_t kTextBuffer = 64 * 1024;
}

// As with RecordFile, an error of the last flush goes unseen unless Close is called first.
TextWriter::~TextWriter() { Close(); }

int TextWriter::Rewrite(std::string_view name, uint8_t dosMode) {
    Close();
    buffer_.clear();
    return file_.Create(name, dosMode);
}

// The text is dropped whether or not it was written, so a failed block is not repeated by the next
// flush.
int TextWriter::FlushBuffer() {
    int error = file_.Write(buffer_.data(), buffer_.size());
    buffer_.clear();
    return error;
}

int TextWriter::Write(std::string_view text) {
    if (!file_.IsOpen()) return kFileNotOpen;
    buffer_ += text;
    // The size is tested after appending, so the buffer can grow past 64 KiB for a long text,
    // which then goes out in one piece. An error returned here may concern text from earlier
    // calls.
    return buffer_.size() >= kTextBuffer ? FlushBuffer() : kNoError;
}

int TextWriter::WriteLine(std::string_view text) {
    int error = Write(text);
    if (error != kNoError) return error;
    return Write("\r\n");
}

int TextWriter::Close() {
    if (!file_.IsOpen()) return kNoError;
    int error = FlushBuffer();
    file_.Close();
    return error;
}

int TextReader::Reset(std::string_view name, uint8_t dosMode) {
    start_ = end_ = 0;
    eof_ = false;
    // The vector's size is the room available; start_ and end_ mark which part of it holds unread
    // text.
    buffer_.assign(kTextBuffer, 0);
    return file_.Open(name, dosMode);
}

int TextReader::Fill() {
    // The unread tail moves to the front to make room, which shifts every index into the buffer;
    // memmove is needed because the two ranges may overlap. Callers must work out their positions
    // again afterwards.
    if (start_ > 0) {
        std::memmove(buffer_.data(), buffer_.data() + start_, end_ - start_);
        end_ -= start_;
        start_ = 0;
    }
    // Still full after the move means that one unfinished line fills the whole buffer, so it
    // doubles, from 64 KiB to 128 KiB and so on. This also keeps the read below from asking for 0
    // bytes, which would look like the end of the file.
    if (end_ == buffer_.size()) buffer_.resize(buffer_.size() * 2);
    size_t got = 0;
    int error = file_.Read(buffer_.data() + end_, buffer_.size() - end_, &got);
    // An error ends the input just like the end of the file, so ReadLine cannot loop on it.
    if (error != kNoError || got == 0) eof_ = true;
    end_ += got;
    return error;
}

// A line ends at LF, CR, CR LF, the 0x1A mark or the end of the file, and is returned without its
// ending. An empty line gives true with an empty string; false means there is no more text.
bool TextReader::ReadLine(std::string& line) {
    line.clear();
    if (!file_.IsOpen()) return false;
    for (;;) {
        for (size_t i = start_; i < end_; ++i) {
            char c = buffer_[i];
            if (c == '\n' || c == '\r' || c == 0x1A) {
                line.assign(buffer_.data() + start_, i - start_);
                if (c == 0x1A) {
                    // DOS end-of-file mark: nothing after it counts, and a
                    // mark right after the last line end adds no line.
                    bool text = i > start_;
                    eof_ = true;
                    start_ = end_ = 0;
                    return text;
                }
                size_t next = i + 1;
                if (c == '\r') {
                    if (next == end_ && !eof_) {
                        // The LF of a CR LF may be in the next block.
                        size_t offset = i - start_;
                        Fill();
                        // Fill moved the text, so i is found again from its distance to start_.
                        // With start_ at 65530 and the CR at 65535, the offset is 5; afterwards
                        // start_ is 0, i is 5 and next is 6.
                        i = start_ + offset;
                        next = i + 1;
                    }
                    if (next < end_ && buffer_[next] == '\n') ++next;
                }
                start_ = next;
                return true;
            }
        }
        if (eof_) {
            // Text after the last line end still counts as a line, while a file that ends with a
            // line end adds no empty one.
            if (start_ == end_) return false;
            line.assign(buffer_.data() + start_, end_ - start_);
            start_ = end_;
            return true;
        }
        Fill();
    }
}

// Bytes come through unchanged, 0x1A and line ends included. On a read error, contents keeps what
// was read up to then; the file closes when the function returns.
int ReadWholeFile(std::string_view name, uint8_t dosMode, std::string& contents) {
    contents.clear();
    DosFile file;
    int error = file.Open(name, dosMode);
    if (error != kNoError) return error;
    char block[65536];
    for (;;) {
        size_t got = 0;
        error = file.Read(block, sizeof block, &got);
        if (error != kNoError) return error;
        if (got == 0) break;
        contents.append(block, got);
    }
    return kNoError;
}

// ---------------------------------------------------------------------------
// Directory search and whole-file operations

bool FindFirst(std::string_view name, uint8_t attributeMask) {
    if (name.empty()) return false;
    size_t cut = name.find_last_of("\\/");
    std::string_view pattern = cut == std::string_view::npos ? name : name.substr(cut + 1);
    // A drive prefix without a separator belongs to the directory, not the pattern: "C:*.TXT"
    // splits into "C:" and "*.TXT".
    if (cut == std::string_view::npos && name.size() >= 2 && name[1] == ':') pattern = name.substr(2);
    bool wild = pattern.find_first_of("*?") != std::string_view::npos;
    // Bit 0x10 is the one part of the mask that matters here: with it set, directories match too.
    bool wantDirs = (attributeMask & 0x10) != 0;
    if (!wild) {
        ResolvedPath r = ResolvePath(name);
        if (r.error != kNoError) return false;
        struct stat st;
        if (stat(r.path.c_str(), &st) != 0) return false;
        return !S_ISDIR(st.st_mode) || wantDirs;
    }
    // What precedes the pattern, separator included: "C:\DATA\*.BBS" leaves "C:\DATA\", whose
    // trailing separator ResolvePath ignores.
    std::string dirName(name.substr(0, name.size() - pattern.size()));
    std::string dir = ".";
    if (!dirName.empty()) {
        ResolvedPath r = ResolvePath(dirName);
        if (r.error != kNoError) return false;
        dir = r.path;
    }
    std::string glob(pattern);
    // In DOS "*.*" matches names without a dot as well, while fnmatch would insist on one.
    if (glob == "*.*") glob = "*";
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) return false;
    bool found = false;
    while (dirent* e = readdir(d)) {
        std::string_view entry(e->d_name);
        if (entry == "." || entry == "..") continue;
        if (fnmatch(glob.c_str(), e->d_name, FNM_CASEFOLD) != 0) continue;
        if (!wantDirs && IsDirectory(Join(dir, entry))) continue;
        found = true;
        break;
    }
    closedir(d);
    return found;
}

// Opens for reading and writing in compatibility mode, so a file that is write-protected or shared
// in a conflicting way by another opener counts as absent. FileFound looks at directory entries
// instead and does not have this limit.
bool FileExists(std::string_view name) {
    if (name.empty()) return false;
    DosFile file;
    if (file.Open(name, mode::kReadWrite | mode::kCompatibility) != kNoError) return false;
    file.Close();
    return true;
}

// The mask includes 0x10, so a directory counts as found, and wildcards work as in FindFirst.
bool FileFound(std::string_view name) { return FindFirst(name, 0x3F); }

// unlink removes a link itself, not its target. A directory is refused with 5.
int DeleteFile(std::string_view name) {
    ResolvedPath r = ResolvePath(name);
    if (r.error != kNoError) return r.error;
    if (unlink(r.path.c_str()) != 0) return DosErrorFromErrno(errno);
    return kNoError;
}

// The order carries the guarantee: permissions and data are settled on the copy first, then a
// single rename puts it in place. Whoever opens the original's name gets either the old file or
// the complete new one. Both names must lie on the same file system, or the rename fails with 5.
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
    // A missing original is fine; the copy then simply takes its name and keeps its own
    // permissions.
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
    // The contents must be on disk before the rename; otherwise a crash could leave the original's
    // name on a file with missing data.
    if (fsync(fd) != 0) {
        ::close(fd);
        return kWriteFailed;
    }
    ::close(fd);
    if (rename(copy.path.c_str(), original.path.c_str()) != 0) return DosErrorFromErrno(errno);

    // Make the rename itself durable.
    std::string dir = original.path;
    size_t slash = dir.find_last_of('/');
    // The directory holding the new name: "/a/b" gives "/a", "/b" gives "/" and a bare "b" gives
    // ".". Failing to sync it is not reported, as the replacement has already happened.
    dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : dir.substr(0, slash));
    int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        (void)fsync(dfd);
        ::close(dfd);
    }
    return kNoError;
}

std::string CurrentDirectory() {
    char buf[4096];
    // "." still works as a directory name when the full path is too long for the buffer or cannot
    // be found.
    if (getcwd(buf, sizeof buf) == nullptr) return ".";
    return buf;
}

// Error 5 on DATA.DAT prints "Runtime error 5, file access denied: DATA.DAT" after the block
// character, and 5 is also passed on as the exit code.
void FatalIoStop(int error, std::string_view fileName) {
    // The terminal is given back first, so the report stays on the console.
    RunExitRestorers();
    std::string line = "\xFE ERROR: Runtime error " + std::to_string(error) + ", " + DosErrorText(error) + ": " +
                       std::string(fileName);
    ConsoleWriteLine(line);
    ExitProgram(error);
}

}  // namespace platform
