// The sysop's web console's rules, apart from the web library so that tests
// can run them alone: the secret token, which Host and Origin a request may
// carry, which paths name what, the keys a browser sends, the screen
// messages the page draws from and the node list it shows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tools/hostlib/nodelist.h"

namespace doorhost {

// A fresh secret (a one-time code, a session's id): bytes random bytes
// (getrandom) as lower-case hex digits. Empty when the system gives none.
std::string NewConsoleToken(size_t bytes = 32);
// a == b in a time that does not depend on where they differ.
bool ConstantTimeEqual(std::string_view a, std::string_view b);

// Puts text and a line end in path for the sysop only (mode 0600), whole
// or not at all: written to path + ".new" (never through a symbolic link,
// a file of another user refused), then renamed over path. Empty on
// success.
std::string WriteSecretFile(const std::string& path, const std::string& text);

// A session's pages live under a path of its own, "/s/ID/" (ID 32 hex
// digits): the session's cookie is the browser's for that path alone.
// The path, and the rest after ID ("/", "/console.js"); false when the
// path is no session's.
std::string SessionPath(std::string_view id);
bool SplitSessionPath(std::string_view path, std::string* id, std::string* rest);

// Who may reach the console: its port, and the origins a reverse proxy
// serves it on ("https://bbs.example.org", "https://host:8443").
struct ConsoleAccess {
    int port = 0;
    std::vector<std::string> origins;
};

// A Host header the console answers: an IP address or localhost with the
// console's own port, or the host name of one of the proxy's origins (any
// port). A name other than these is someone else's (DNS rebinding) and is
// refused.
bool ConsoleHostAllowed(const ConsoleAccess& access, std::string_view host);
// An Origin header a websocket may come from: one of the proxy's origins,
// or the page's own when reached directly (http:// and the Host, an address
// or localhost with the console's port). No Origin at all is refused too.
bool ConsoleOriginAllowed(const ConsoleAccess& access, std::string_view origin, std::string_view host);
// The value of the cookie named name (exactly: no other cookie whose name
// ends or begins alike) in a Cookie header, or empty.
std::string CookieValue(std::string_view header, std::string_view name);

// The request came through TLS: its Host is the host of an https
// --console-origin (the console itself speaks only plain HTTP).
bool ConsoleHostIsTls(const ConsoleAccess& access, std::string_view host);
// An origin as --console-origin takes it: http or https, a host, an optional
// port, nothing after. False with why.
bool ValidConsoleOrigin(std::string_view origin, std::string* why);

// The node a path "/node/N.png" names (N from 1 to 9999, no leading zero),
// or 0.
int NodeOfPicturePath(std::string_view path);

// The browser's key message (a key as a terminal sends it: ESC O P for F1,
// ESC h for Alt-H, ESC [ A for cursor up, UTF-8 text) as the door's local
// key bytes (0 and a scan code for an extended key).
std::string ConsoleKeys(std::string_view terminalBytes);

// The screen messages. A full screen: 'S', the node (2 bytes, low first),
// columns, cursor column and row, then 25 x 80 cells (character,
// attribute). A change: 'D', the same five bytes, then runs of changed
// cells, each its first cell (0 to 1999, 2 bytes), its count (2 bytes) and
// the cells. cells is 4000 bytes, as in a watch frame.
std::string FullScreenMessage(int node, int columns, int col, int row, std::string_view cells);
// The message that brings a page from `before` to `after` (the change, or
// the full screen when that is no longer); empty when nothing changed.
std::string ScreenChangeMessage(int node, int columns, int col, int row, std::string_view before,
                                std::string_view after, bool cursorMoved);

// The node list message: {"type":"nodes","nodes":[{...}]}, names turned
// from code page 437 into UTF-8, anything else that is not UTF-8 replaced.
std::string NodeListMessage(const std::vector<hostlib::NodeCall>& calls);
// A string as a JSON string, quotes included; bytes that are not UTF-8 are
// replaced by U+FFFD.
std::string JsonString(std::string_view text);

}  // namespace doorhost
