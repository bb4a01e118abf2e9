/*
 * Ends directory texts in a backslash; a text already 255 characters long stays unchanged.
 */
#include "common/paths.h"

namespace common {

void ForceBackslash(ShortString& dir) {
    if (dir.empty() || dir[dir.size() - 1] != '\\') dir.push_back('\\');
}

void AddBackslash(ShortString& dir) {
    if (!dir.empty() && dir[dir.size() - 1] != '\\') dir.push_back('\\');
}

}  // namespace common
