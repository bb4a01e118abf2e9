// DOS error numbers, their texts, and the fatal I/O stop.
#pragma once

#include <string>
#include <string_view>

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

// Why the last file operation failed, in the system's words, with the full
// Linux path: kept for the one line on standard error that goes with the
// program's own message ("USERS.BBS not found, check path" says what the
// program looked for; the line says what is wrong with it).
struct FileFailure {
    std::string path;    // the Linux path, or empty when there was none to form
    std::string reason;  // "Permission denied", "in use by another program", "is a directory"
    bool reported = false;
};
const FileFailure& LastFileFailure();
void NoteFileFailure(std::string path, std::string reason);
// The system's text for err (strerror).
void NoteFileFailureErrno(std::string path, int err);
// A successful open forgets the failures before it.
void ClearFileFailure();
// Puts "PROGRAM: PATH: REASON" on standard error for the last noted failure,
// once (control bytes made visible); nothing when none is noted. The line
// comes at the end of the program, after its own message (AddClosingErrorLine).
void ReportFileFailure();

// Ends the program with the run-time error report:
// "■ ERROR: Runtime error N, DESCRIPTION: FILE" and exit code N. Runs no
// cleanup of the program's own. The reason of the failure goes to standard
// error as with ReportFileFailure.
[[noreturn]] void FatalIoStop(int error, std::string_view fileName);
// Stops with FatalIoStop when error is not 0.
inline void CheckIo(int error, std::string_view fileName) {
    if (error != 0) FatalIoStop(error, fileName);
}

}  // namespace platform
