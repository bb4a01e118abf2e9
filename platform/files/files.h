// DOS files on Linux: path translation (drive letters, backslashes, case),
// access and sharing modes honoured across processes, record and text files,
// directory search, atomic replacement, DOS error numbers and the fatal I/O stop.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// DOS error numbers, and the run time's own.
enum DosError : int {
    kNoError = 0,
    kFileNotFound = 2,
    kPathNotFound = 3,
    kTooManyOpenFiles = 4,
    kAccessDenied = 5,
    kInvalidHandle = 6,
    kReadPastEnd = 100,
    kWriteFailed = 101,
    kFileNotOpen = 103,
};

int DosErrorFromErrno(int err);
// A short description of a DOS error number ("file not found").
const char* DosErrorText(int error);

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

// The Linux path for a DOS or Linux path. Drive letters map through
// DOS_DRIVE_<letter>; "\" and "/" both separate; each existing component is
// found exactly, else case-insensitively (first match in byte order). The
// last component may be missing (a file to create): it keeps the spelling
// given. error is 3 for an unmapped drive or a missing directory.
struct ResolvedPath {
    int error = kNoError;
    std::string path;
};
ResolvedPath ResolvePath(std::string_view name);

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

    // Opens an existing file with a DOS mode byte.
    int Open(std::string_view name, uint8_t dosMode);
    // Creates or truncates (an existing file of another case keeps its name).
    int Create(std::string_view name, uint8_t dosMode = mode::kReadWrite);
    void Close();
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
    int Finish(int fd, std::string path, uint8_t dosMode);

    int fd_ = -1;
    std::string path_;
};

// A file of fixed-size records, read and written through a buffer.
class RecordFile {
public:
    explicit RecordFile(size_t recordSize, size_t bufferRecords = 0);
    ~RecordFile();
    RecordFile(const RecordFile&) = delete;
    RecordFile& operator=(const RecordFile&) = delete;

    // Opens an existing file (like Reset) or creates one (like Rewrite).
    int Reset(std::string_view name, uint8_t dosMode);
    int Rewrite(std::string_view name, uint8_t dosMode = mode::kReadWrite);
    // Reads the record at the current position: 0, or 100 when the file ends
    // before the record does (no record or a cut-short one), 103 when closed.
    int Read(void* record);
    int Write(const void* record);
    // Moves to a record number; writes pending output first.
    int Seek(uint64_t recordNumber);
    uint64_t Position() const { return position_; }
    // Whole records in the file (a cut-short last record is not counted).
    uint64_t Size() const;
    bool Eof() const;
    // Writes pending output; Sync also flushes the file to disk.
    int Flush();
    int Sync();
    int Close();
    bool IsOpen() const { return file_.IsOpen(); }
    const std::string& Path() const { return file_.Path(); }
    size_t RecordSize() const { return recordSize_; }

private:
    int FillReadBuffer();

    DosFile file_;
    size_t recordSize_;
    size_t bufferBytes_;
    std::vector<uint8_t> buffer_;
    size_t bufferStart_ = 0;   // read: next byte to hand out
    size_t bufferEnd_ = 0;     // read: bytes held; write: bytes pending
    bool writing_ = false;
    uint64_t position_ = 0;    // in records
    int64_t fileBytes_ = 0;    // size as we know it
};

// A text file written with CR LF line ends, through a buffer.
class TextWriter {
public:
    ~TextWriter();
    int Rewrite(std::string_view name, uint8_t dosMode = mode::kReadWrite);
    int Write(std::string_view text);
    int WriteLine(std::string_view text);
    int Close();
    bool IsOpen() const { return file_.IsOpen(); }
    const std::string& Path() const { return file_.Path(); }

private:
    int FlushBuffer();
    DosFile file_;
    std::string buffer_;
};

// A text file read line by line; a line ends at LF, CR LF or CR.
class TextReader {
public:
    int Reset(std::string_view name, uint8_t dosMode = mode::kRead | mode::kDenyNone);
    // False at the end of the file.
    bool ReadLine(std::string& line);
    void Close() { file_.Close(); }
    const std::string& Path() const { return file_.Path(); }

private:
    int Fill();
    DosFile file_;
    std::vector<char> buffer_;
    size_t start_ = 0, end_ = 0;
    bool eof_ = false;
};

// Reads a whole file (for small files); error as for Open.
int ReadWholeFile(std::string_view name, uint8_t dosMode, std::string& contents);

// DOS find-first: true when an entry matches the name (wildcards * and ?,
// case-insensitive) and its attributes fit the mask (10h admits directories).
bool FindFirst(std::string_view name, uint8_t attributeMask);
// Opened read/write and closed again without an error; an empty name is false.
bool FileExists(std::string_view name);
// Found by find-first with mask 3Fh: directories count as found.
bool FileFound(std::string_view name);

int DeleteFile(std::string_view name);
// Puts the complete copy in place of the original in one step: the copy is
// flushed to disk and renamed over the original, which keeps its name as it
// is on disk. When the original does not exist the copy takes its name.
int ReplaceFile(std::string_view copyName, std::string_view originalName);

// Current directory as a Linux path.
std::string CurrentDirectory();

// Ends the program with the run-time error report:
// "■ ERROR: Runtime error N, DESCRIPTION: FILE" and exit code N. Runs no
// cleanup of the program's own.
[[noreturn]] void FatalIoStop(int error, std::string_view fileName);
// Stops with FatalIoStop when error is not 0.
inline void CheckIo(int error, std::string_view fileName) {
    if (error != 0) FatalIoStop(error, fileName);
}

}  // namespace platform
