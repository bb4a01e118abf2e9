/*
 * Folds Linux errno values into DOS error numbers with short texts, and keeps one process-wide
 * note of why the last file operation failed. Each new note overwrites the one before, clearing
 * empties it, and reporting hands it on once as a line for standard error. FatalIoStop ends the
 * chain: it restores the terminal, prints the run-time error, reports the note and exits with the
 * error as its code.
 */
#include "platform/files/errors.h"

#include <cerrno>
#include <cstring>
#include <string>

#include <errno.h>
#include <unistd.h>

#include "platform/exit.h"
#include "platform/terminal/consoletext.h"

namespace platform {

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

namespace {

// A function-local static is built on first use, so a failure can be noted even while other static
// objects are still being constructed.
FileFailure& Failure() {
    static FileFailure failure;
    return failure;
}

}  // namespace

const FileFailure& LastFileFailure() { return Failure(); }

void NoteFileFailure(std::string path, std::string reason) {
    FileFailure& f = Failure();
    // The full Linux path: a name in the current directory says which one.
    if (!path.empty() && path[0] != '/') {
        // With /srv as current directory, "DATA/X" becomes "/srv/DATA/X" and "." becomes "/srv".
        // If getcwd fails, the relative path is kept.
        char cwd[4096];
        if (getcwd(cwd, sizeof cwd) != nullptr) path = std::string(cwd) + (path == "." ? "" : "/" + path);
    }
    f.path = std::move(path);
    f.reason = std::move(reason);
    // A new failure can be reported even when the one before it already was.
    f.reported = false;
}

void NoteFileFailureErrno(std::string path, int err) { NoteFileFailure(std::move(path), std::strerror(err)); }

void ClearFileFailure() {
    FileFailure& f = Failure();
    f.path.clear();
    f.reason.clear();
    f.reported = false;
}

void ReportFileFailure() {
    FileFailure& f = Failure();
    // An empty reason is the mark for "nothing noted"; a path alone gives no line.
    if (f.reported || f.reason.empty()) return;
    f.reported = true;
    std::string line = program_invocation_short_name;
    line += ": ";
    if (!f.path.empty()) line += f.path + ": ";
    line += f.reason;
    AddClosingErrorLine(ConsoleSafeText(line));
}

void FatalIoStop(int error, std::string_view fileName) {
    // The terminal is given back first, so the report stays on the console.
    RunExitRestorers();
    std::string line = "\xFE ERROR: Runtime error " + std::to_string(error) + ", " + DosErrorText(error) + ": " +
                       std::string(fileName);
    ConsoleWriteLine(line);
    ReportFileFailure();
    ExitProgram(error);
}

}  // namespace platform
