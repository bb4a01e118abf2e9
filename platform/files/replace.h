// Deleting a file, and putting a complete copy in place of the original.
// A symlinked original stays a link (its target is replaced, with the copy
// made beside the target); what is not a regular file is never replaced.
#pragma once

#include <string>
#include <string_view>

namespace platform {

int DeleteFile(std::string_view name);

// The Linux path for a temporary copy that is to replace originalName: the
// name temporaryName in the directory of the original's target once its
// links are followed, so that the rename is one step within one directory.
// Empty when the original's name does not resolve or is a link to nothing.
std::string TemporaryBeside(std::string_view originalName, std::string_view temporaryName);

// Puts the complete copy in place of the original in one step: the copy is
// flushed to disk (fsync), renamed over the original's target, and the
// directory is flushed too; a failure of either flush is error 101. The
// original keeps its name as it is on disk, a link stays a link. When the
// original does not exist the copy takes its name. An original that is not
// a regular file is not replaced (error 5, a line on standard error).
// Not durable: nothing is flushed, and the original is removed just before
// the copy is renamed to its name (ext4 writes out at once a copy renamed
// over a file, its guard for files replaced without a flush; that doubled
// the time of a report), so for an instant there is no file, but the name
// never holds a part of the copy.
int ReplaceFile(std::string_view copyName, std::string_view originalName, bool durable = true);

// Writes bytes as the whole contents of the file at a Linux path: through a
// temporary copy beside it and a rename when it is a regular file or does
// not exist yet; in place, without waiting, when it is a character device
// or a FIFO (a FIFO with no reader is a warning and no error); a directory
// or a socket is refused (error 5). Lines on standard error say why.
// durable: flushed to disk as ReplaceFile does (a view for watchers needs not).
int ReplaceFileContents(const std::string& path, std::string_view bytes, bool durable = true);

// For tests: the flush to disk that a replacement makes, called with the
// descriptor and whether it is the directory. Returns the one it replaces;
// nullptr restores fsync.
using SyncFunction = int (*)(int fd, bool directory);
SyncFunction SetSyncForTests(SyncFunction sync);

}  // namespace platform
