// Text files of the BBS shown to the caller with their control codes: the
// file chosen for the caller's terminal, codes expanded, a page prompt after
// each screenful, and S/P to stop or pause.
#pragma once

#include <cstddef>

#include "common/shortstring.h"

namespace doorlayer {

// Shows the text file NAME (AVT/ANS/ASC chosen by the caller's graphics
// mode, looked for in three places): true when one was shown, false without
// any output when no candidate opens.
bool ShowTextFile(const common::ShortString& name);

// Shows the file at PATH exactly as named (no choice of version or place),
// with all codes, prompts and keys as ShowTextFile: the sysop's preview.
// False without any output when it does not open.
bool ShowTextFileAt(const common::ShortString& path);

// The text of ^F followed by code: the caller's data.
common::ShortString UserCode(char code);
// The text of ^K followed by code: system values. ^K X ends the call and
// ^K \ clears to the end of the line on both screens; both give no text.
common::ShortString SystemCode(char code);
// A stored MM-DD-YY date as DD-Mon-YY, or "Invalid".
common::ShortString DisplayDate(const common::ShortString& stored);

// The bytes a display reads from its file at a time: what it keeps of a
// file, whatever the file's size.
inline constexpr size_t kTextFileBufferBytes = 32 * 1024;

}  // namespace doorlayer
