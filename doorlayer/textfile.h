// Text files of the BBS shown to the caller with their control codes: the
// file chosen for the caller's terminal, codes expanded, a page prompt after
// each screenful, and S/P to stop or pause.
#pragma once

#include "common/shortstring.h"

namespace doorlayer {

// Shows the text file NAME (AVT/ANS/ASC chosen by the caller's graphics
// mode, looked for in three places): true when one was shown, false without
// any output when no candidate opens.
bool ShowTextFile(const common::ShortString& name);

}  // namespace doorlayer
