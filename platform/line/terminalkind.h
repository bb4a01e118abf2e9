// How the door speaks to the caller's terminal. A code page 437 terminal
// (a BBS terminal: DOS ANSI, AVATAR) gets the door's bytes as they are; a
// VT-family terminal that reads UTF-8 gets the same screen drawn in VT
// sequences and UTF-8 text.
#pragma once

#include <string_view>

namespace platform {

enum class TerminalKind { Cp437, Utf8 };

// The kind a telnet TERMINAL-TYPE answer asks for: the VT family gets Utf8,
// every other name and no answer (empty) get Cp437.
TerminalKind KindForTerminalType(std::string_view type);

}  // namespace platform
