#include "platform/line/terminalkind.h"

#include <cstddef>

namespace platform {

namespace {

// Names of VT-family terminals that read UTF-8, as beginnings of the
// TERMINAL-TYPE answer (xterm-256color, screen.xterm, rxvt-unicode, ...).
constexpr std::string_view kVtFamily[] = {
    "xterm", "vt1",   "vt2",   "linux", "screen",    "tmux",  "rxvt",   "putty", "konsole", "gnome",
    "alacritty", "foot", "kitty", "wezterm", "iterm", "mintty", "vte", "contour", "ghostty", "mlterm",
};

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool StartsWithIgnoringCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (Lower(text[i]) != prefix[i]) return false;
    return true;
}

}  // namespace

TerminalKind KindForTerminalType(std::string_view type) {
    for (std::string_view family : kVtFamily)
        if (StartsWithIgnoringCase(type, family)) return TerminalKind::Utf8;
    // The suckless terminal is "st" or "st-256color": a short name, so only
    // exactly or before a dash.
    if (type.size() == 2 || (type.size() > 2 && type[2] == '-'))
        if (StartsWithIgnoringCase(type, "st")) return TerminalKind::Utf8;
    // BBS terminals (ansi, ansi-bbs, pcansi, syncterm, cterm, qodem), every
    // other name and no answer: the door's own bytes.
    return TerminalKind::Cp437;
}

}  // namespace platform
