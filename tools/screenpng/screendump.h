// A screen dump (the door's DOOR_SCREEN_DUMP, ansirender's output) read back
// into a screen: its 25 rows of text, its attributes, cursor and window.
#pragma once

#include <string>
#include <string_view>

#include "platform/terminal/screen.h"

namespace screenpng {

// Fills screen from the dump's text. Empty on success, else what is wrong
// (naming the line). A character code page 437 has no code for is an error.
std::string ReadScreenDump(std::string_view text, platform::TextScreen& screen);

}  // namespace screenpng
