// The echo a caller's terminal shows of their typing while nobody else
// echoes it (the name question, before the door takes the echo over): the
// SSH side and the caller page show it as a telnet client's local echo does.
#pragma once

#include <string>
#include <string_view>

namespace doorhost {

// Appends to out the echo of typed bytes: printable bytes as they are,
// Enter (CR or LF) as a new line, Backspace and Delete as one character
// taken back; other control bytes show nothing. With untilEnter the echo
// ends after the first Enter. True when an Enter was echoed.
inline bool AppendEcho(std::string& out, std::string_view typed, bool untilEnter) {
    bool enter = false;
    for (const char c : typed) {
        const unsigned char ch = static_cast<unsigned char>(c);
        if (ch == '\r' || ch == '\n') {
            out += "\r\n";
            enter = true;
            if (untilEnter) break;
        } else if (ch == 8 || ch == 127) {
            out += "\b \b";
        } else if (ch >= 32) {
            out += c;
        }
    }
    return enter;
}

}  // namespace doorhost
