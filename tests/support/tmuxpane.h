// A tmux pane read back with its colours (capture-pane -e -p -N), for tests
// of what a real terminal shows: rows of cells, each its character and its
// colours as a PC attribute.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace testsupport {

// One cell of the pane: its character and its colours as a PC attribute
// (SGR 30-37/90-97 the foreground, 40-47 the background, 100-107 a bright
// background, 5 blink; bit 7 is blink or the bright background, as the PC
// reads it, and blink says which).
struct PaneCell {
    char32_t ch = ' ';
    int attr = 0x07;
    bool blink = false;
};
using PaneRow = std::vector<PaneCell>;

// capture-pane -e -p -N output as rows of cells; false on a sequence it does not know.
inline bool ParsePane(const std::string& text, std::vector<PaneRow>& rows, std::string& problem) {
    // ANSI colour number to PC colour number.
    constexpr int kPc[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    rows.assign(1, {});
    int fg = 7, bg = 0;
    bool blink = false;
    for (size_t i = 0; i < text.size();) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '\n') {
            rows.emplace_back();
            ++i;
            continue;
        }
        if (c == 0x1b) {
            size_t end = text.find('m', i);
            if (i + 1 >= text.size() || text[i + 1] != '[' || end == std::string::npos) {
                problem = "an escape that is not SGR at " + std::to_string(i);
                return false;
            }
            std::vector<int> params;
            std::string body = text.substr(i + 2, end - i - 2);
            if (body.empty()) params.push_back(0);
            for (size_t at = 0; at <= body.size();) {
                size_t semi = body.find(';', at);
                if (semi == std::string::npos) semi = body.size();
                params.push_back(semi > at ? std::stoi(body.substr(at, semi - at)) : 0);
                at = semi + 1;
            }
            for (int p : params) {
                if (p == 0) fg = 7, bg = 0, blink = false;
                else if (p == 5) blink = true;
                else if (p == 25) blink = false;
                else if (p >= 30 && p <= 37) fg = kPc[p - 30];
                else if (p == 39) fg = 7;
                else if (p >= 40 && p <= 47) bg = kPc[p - 40];
                else if (p == 49) bg = 0;
                else if (p >= 90 && p <= 97) fg = 8 + kPc[p - 90];
                else if (p >= 100 && p <= 107) bg = 8 + kPc[p - 100];
                else {
                    problem = "SGR " + body;
                    return false;
                }
            }
            i = end + 1;
            continue;
        }
        // One UTF-8 character.
        char32_t u = c;
        int more = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
        if (more) u = c & (0x3F >> more);
        for (int k = 1; k <= more && i + k < text.size(); ++k) u = (u << 6) | (text[i + k] & 0x3F);
        i += 1 + more;
        rows.back().push_back(PaneCell{u, ((blink ? 0x80 : 0) | (bg << 4) | fg) & 0xFF, blink});
    }
    return true;
}

// What a shell command prints on standard output.
inline std::string Shell(const std::string& command) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p) return out;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
    pclose(p);
    return out;
}

// A tmux server of a test's own (tmux is the command that reaches it):
// killed when the test ends, however it ends.
struct TmuxServer {
    std::string tmux;
    ~TmuxServer() { Shell(tmux + " kill-server 2>/dev/null"); }
};

}  // namespace testsupport
