// DOS paths on Linux: drive letters, backslashes, case; directory search.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/files/errors.h"

namespace platform {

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

// DOS find-first: true when an entry matches the name (wildcards * and ?,
// case-insensitive) and its attributes fit the mask (10h admits directories).
bool FindFirst(std::string_view name, uint8_t attributeMask);
// Opened read/write and closed again without an error; an empty name is false.
bool FileExists(std::string_view name);
// Found by find-first with mask 3Fh: directories count as found.
bool FileFound(std::string_view name);

// Current directory as a Linux path.
std::string CurrentDirectory();

}  // namespace platform
