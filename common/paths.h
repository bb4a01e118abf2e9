// Completing directory texts so that a bare file name can be appended.
#pragma once

#include "common/shortstring.h"

namespace common {

// Appends a backslash unless the text ends in one; an empty text becomes "\".
void ForceBackslash(ShortString& dir);
// As ForceBackslash, but an empty text stays empty (the current directory).
void AddBackslash(ShortString& dir);

}  // namespace common
