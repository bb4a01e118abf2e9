// Deleting a file, and putting a complete copy in place of the original.
#pragma once

#include <string_view>

namespace platform {

int DeleteFile(std::string_view name);
// Puts the complete copy in place of the original in one step: the copy is
// flushed to disk and renamed over the original, which keeps its name as it
// is on disk. When the original does not exist the copy takes its name.
int ReplaceFile(std::string_view copyName, std::string_view originalName);

}  // namespace platform
