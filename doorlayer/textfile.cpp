#include "doorlayer/textfile.h"

namespace doorlayer {

// Not built yet: no file is ever found.
bool ShowTextFile(const common::ShortString&) { return false; }

}  // namespace doorlayer
