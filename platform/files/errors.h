// DOS error numbers, their texts, and the fatal I/O stop.
#pragma once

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

// Ends the program with the run-time error report:
// "■ ERROR: Runtime error N, DESCRIPTION: FILE" and exit code N. Runs no
// cleanup of the program's own.
[[noreturn]] void FatalIoStop(int error, std::string_view fileName);
// Stops with FatalIoStop when error is not 0.
inline void CheckIo(int error, std::string_view fileName) {
    if (error != 0) FatalIoStop(error, fileName);
}

}  // namespace platform
