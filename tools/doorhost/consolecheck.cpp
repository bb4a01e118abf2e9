/*
 * Decides which web requests may reach the console and builds the messages its page reads. Host
 * and Origin headers go through one parser into a lower-case host and a port, which the checks
 * compare with the proxy's origins or the console's own port. Session, picture and cookie texts
 * are taken apart by strict rules, and what does not fit gives false, 0 or an empty string.
 * Screens arrive as arrays of cells and leave as a full screen or as runs of changes, whichever is
 * shorter. No function keeps state between calls, so their order is free; the token and the secret
 * file alone need the system.
 */
#include "tools/doorhost/consolecheck.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/cp437.h"
#include "platform/terminal/keydecoder.h"

namespace doorhost {

namespace {

constexpr int kCells = 80 * 25;
// A character and an attribute byte for each cell: 80 x 25 x 2 = 4000.
constexpr size_t kCellBytes = kCells * 2;
// The bytes ScreenHeader writes: kind, node (two), columns, cursor column and row. The size tests
// below go wrong if the two differ.
constexpr size_t kScreenHeader = 6;

// ASCII letters only, so the result does not change with the locale as tolower's could.
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string LowerCase(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = Lower(c);
    return out;
}

// A host and port as a Host header or an origin gives them.
struct HostPort {
    std::string host;  // lower case; an IPv6 address without its brackets
    int port = 0;
    // Set by the brackets alone; lets colons into the host and picks the address family in
    // IsAddress.
    bool ipv6 = false;
};

// Five digits at most keep std::stoi from overflowing; 99999 still gets through here and is
// refused by ParseHostPort's range check.
bool Digits(std::string_view text) {
    if (text.empty() || text.size() > 5) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

// "host", "host:port", "[v6]" or "[v6]:port"; defaultPort when none is given.
bool ParseHostPort(std::string_view text, int defaultPort, HostPort* out) {
    // An empty port from here on means none was given, so a colon with nothing after it has to be
    // refused where it is found. On false, *out may be partly filled.
    std::string_view host = text, port;
    if (!text.empty() && text[0] == '[') {
        const size_t close = text.find(']');
        if (close == std::string_view::npos) return false;
        host = text.substr(1, close - 1);
        std::string_view rest = text.substr(close + 1);
        if (!rest.empty()) {
            if (rest[0] != ':') return false;
            port = rest.substr(1);
            if (port.empty()) return false;
        }
        out->ipv6 = true;
    } else {
        // The first colon splits, so an IPv6 address without brackets fails: "::1" leaves an empty
        // host, and "fe80::1" leaves the port ":1", which Digits refuses.
        const size_t colon = text.find(':');
        if (colon != std::string_view::npos) {
            host = text.substr(0, colon);
            port = text.substr(colon + 1);
            if (port.empty()) return false;
        }
    }
    if (host.empty()) return false;
    // The cast matters: isalnum is undefined for a negative char, which a byte above 127 can be.
    for (char c : host)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || (out->ipv6 && c == ':')))
            return false;
    out->host = LowerCase(host);
    if (port.empty()) {
        out->port = defaultPort;
    } else {
        if (!Digits(port)) return false;
        out->port = std::stoi(std::string(port));
        if (out->port < 1 || out->port > 65535) return false;
    }
    return true;
}

// inet_pton wants the full dotted form, so "127.1" is no address here. The buffer has the 16 bytes
// of an IPv6 address; IPv4 fills four.
bool IsAddress(const HostPort& h) {
    unsigned char buffer[16];
    return inet_pton(h.ipv6 ? AF_INET6 : AF_INET, h.host.c_str(), buffer) == 1;
}

// "scheme://host[:port]" and nothing more.
bool ParseOrigin(std::string_view origin, std::string* scheme, HostPort* where) {
    // The origin "null", which browsers send for a page without one, has no "://" and ends here.
    const size_t sep = origin.find("://");
    if (sep == std::string_view::npos) return false;
    *scheme = LowerCase(origin.substr(0, sep));
    int defaultPort = 0;
    if (*scheme == "http")
        defaultPort = 80;
    else if (*scheme == "https")
        defaultPort = 443;
    else
        return false;
    const std::string_view rest = origin.substr(sep + 3);
    if (rest.find_first_of("/?#@") != std::string_view::npos) return false;
    return ParseHostPort(rest, defaultPort, where);
}

bool Same(const HostPort& a, const HostPort& b) { return a.host == b.host && a.port == b.port; }

}  // namespace

// Two digits a byte: 32 bytes give 64 digits, 16 give the 32 that SplitSessionPath looks for. An
// empty result is a failure the caller has to check for.
std::string NewConsoleToken(size_t count) {
    std::string bytes(count, '\0');
    size_t got = 0;
    while (got < count) {
        // getrandom may be interrupted by a signal or return less than asked, so the loop goes on
        // from what it has.
        const ssize_t n = getrandom(bytes.data() + got, count - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return "";
        got += static_cast<size_t>(n);
    }
    static const char kHex[] = "0123456789abcdef";
    std::string token;
    for (char c : bytes) {
        // Unsigned, or a byte from 0x80 up could shift to a negative index. 0xA7 becomes "a7".
        const auto b = static_cast<unsigned char>(c);
        token.push_back(kHex[b >> 4]);
        token.push_back(kHex[b & 15]);
    }
    return token;
}

bool ConstantTimeEqual(std::string_view a, std::string_view b) {
    // The length is no secret (every code and id has a fixed one); the digits are.
    if (a.size() != b.size()) return false;
    // Gathers the differing bits of all positions instead of stopping at the first; volatile keeps
    // the compiler from shortening the loop.
    volatile unsigned char differ = 0;
    for (size_t i = 0; i < a.size(); ++i)
        differ = static_cast<unsigned char>(differ | (static_cast<unsigned char>(a[i]) ^ static_cast<unsigned char>(b[i])));
    return differ == 0;
}

std::string WriteSecretFile(const std::string& path, const std::string& text) {
    const std::string temporary = path + ".new";
    // No O_TRUNC: a file left under this name is emptied only after the checks below have accepted
    // it.
    const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return temporary + ": " + std::strerror(errno);
    struct stat st {};
    std::string error;
    // Asks about the open descriptor, not the name, so the file checked is the file written.
    if (fstat(fd, &st) != 0) {
        error = std::strerror(errno);
    } else if (!S_ISREG(st.st_mode)) {
        error = "not a regular file";
    } else if (st.st_uid != geteuid()) {
        // The mode given to open counts only for a file it creates, hence the fchmod for one that
        // was there already.
        error = "a file of another user";
    } else if (fchmod(fd, 0600) != 0 || ftruncate(fd, 0) != 0) {
        error = std::strerror(errno);
    } else {
        const std::string line = text + "\n";
        // A short write is a failure too; it sets no errno, so the message is a fixed one.
        if (write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) error = "cannot write it";
    }
    // close can be the first to report a failed write. An earlier error is kept, being nearer the
    // cause.
    if (close(fd) != 0 && error.empty()) error = std::strerror(errno);
    if (!error.empty()) {
        unlink(temporary.c_str());
        return temporary + ": " + error;
    }
    // Both names are in one directory, so the rename replaces path in one step and a reader finds
    // the old text or the new, never half of one.
    if (rename(temporary.c_str(), path.c_str()) != 0) {
        error = path + ": " + std::strerror(errno);
        unlink(temporary.c_str());
    }
    return error;
}

namespace {

constexpr std::string_view kSessionStart = "/s/";
constexpr size_t kSessionIdDigits = 32;

}  // namespace

std::string SessionPath(std::string_view id) { return std::string(kSessionStart) + std::string(id) + "/"; }

// Checks the form only; whether such a session exists is for the caller to find out. The outputs
// are left alone on false.
bool SplitSessionPath(std::string_view path, std::string* id, std::string* rest) {
    // At least 3 + 32 + 1 = 36 characters, which makes the substrings and the index below valid.
    if (path.size() < kSessionStart.size() + kSessionIdDigits + 1 ||
        path.substr(0, kSessionStart.size()) != kSessionStart)
        return false;
    const std::string_view digits = path.substr(kSessionStart.size(), kSessionIdDigits);
    // Lower case only, as NewConsoleToken writes them, so an id has one spelling.
    for (char c : digits)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    // The rest keeps this slash: "/s/ID/console.js" gives "/console.js".
    if (path[kSessionStart.size() + kSessionIdDigits] != '/') return false;
    *id = digits;
    *rest = path.substr(kSessionStart.size() + kSessionIdDigits);
    return true;
}

namespace {

// The console reached directly: an address or localhost, with its port.
bool DirectHost(const ConsoleAccess& access, const HostPort& h) {
    // A Host without a port counts as port 80, so it passes only if the console listens there.
    return h.port == access.port && (h.host == "localhost" || IsAddress(h));
}

// The host name is that of one of the proxy's origins (of an https one,
// when httpsOnly).
bool ProxyHost(const ConsoleAccess& access, const std::string& name, bool httpsOnly) {
    for (const std::string& origin : access.origins) {
        std::string scheme;
        // New for each origin, because ParseHostPort sets ipv6 but never clears it.
        HostPort o;
        if (ParseOrigin(origin, &scheme, &o) && (!httpsOnly || scheme == "https") && name == o.host) return true;
    }
    return false;
}

}  // namespace

bool ConsoleHostAllowed(const ConsoleAccess& access, std::string_view host) {
    HostPort h;
    if (!ParseHostPort(host, 80, &h)) return false;
    // A proxy's host name is the sysop's own, on whatever port the proxy
    // passes: only a name someone else controls makes DNS rebinding.
    return ProxyHost(access, h.host, false) || DirectHost(access, h);
}

std::string CookieValue(std::string_view header, std::string_view name) {
    while (!header.empty()) {
        // Without a ';' find gives npos, which min turns into the rest of the header; the same
        // clipping below empties the header after the last pair.
        const size_t end = std::min(header.find(';'), header.size());
        std::string_view pair = header.substr(0, end);
        header.remove_prefix(std::min(end + 1, header.size()));
        while (!pair.empty() && pair.front() == ' ') pair.remove_prefix(1);
        const size_t equals = pair.find('=');
        // The whole name has to match: for "s" in "xs=1; s=ab" the first pair is passed over and
        // "ab" returned. The first match wins, and the value may itself contain '='.
        if (equals != std::string_view::npos && pair.substr(0, equals) == name) {
            std::string_view value = pair.substr(equals + 1);
            while (!value.empty() && value.back() == ' ') value.remove_suffix(1);
            return std::string(value);
        }
    }
    return "";
}

bool ConsoleHostIsTls(const ConsoleAccess& access, std::string_view host) {
    HostPort h;
    // The 443 only completes the parse; ProxyHost looks at the name and not at the port.
    return ParseHostPort(host, 443, &h) && ProxyHost(access, h.host, true);
}

bool ConsoleOriginAllowed(const ConsoleAccess& access, std::string_view origin, std::string_view host) {
    std::string scheme;
    HostPort o;
    if (origin.empty() || !ParseOrigin(origin, &scheme, &o)) return false;
    for (const std::string& allowed : access.origins) {
        std::string allowedScheme;
        HostPort a;
        // Unlike the Host check, scheme and port count here as well as the name.
        if (ParseOrigin(allowed, &allowedScheme, &a) && allowedScheme == scheme && Same(a, o)) return true;
    }
    // The console's own page: the same host and port it was asked for, over http.
    HostPort h;
    return scheme == "http" && ParseHostPort(host, 80, &h) && Same(h, o) && DirectHost(access, h);
}

bool ValidConsoleOrigin(std::string_view origin, std::string* why) {
    std::string scheme;
    HostPort o;
    if (!ParseOrigin(origin, &scheme, &o)) {
        *why = "an origin is http:// or https://, a host name and an optional port, nothing after (" +
               std::string(origin) + ")";
        return false;
    }
    return true;
}

int NodeOfPicturePath(std::string_view path) {
    constexpr std::string_view kStart = "/node/", kEnd = ".png";
    // "<=" leaves at least one character for the number, so number[0] below exists.
    if (path.size() <= kStart.size() + kEnd.size() || path.substr(0, kStart.size()) != kStart ||
        path.substr(path.size() - kEnd.size()) != kEnd)
        return 0;
    const std::string_view number = path.substr(kStart.size(), path.size() - kStart.size() - kEnd.size());
    // Four digits bound the result to 9999; without a leading zero no path names node 0, which
    // leaves 0 free to mean none.
    if (number.size() > 4 || number[0] == '0') return 0;
    int n = 0;
    for (char c : number) {
        if (c < '0' || c > '9') return 0;
        n = n * 10 + (c - '0');
    }
    return n;
}

std::string ConsoleKeys(std::string_view terminalBytes) {
    // A new decoder for each call: an escape sequence has to be whole within one message, and
    // Flush settles what is still pending at its end.
    platform::KeyDecoder decoder(true);
    decoder.Feed(terminalBytes, 0);
    decoder.Flush();
    return decoder.TakeKeys();
}

namespace {

std::string ScreenHeader(char kind, int node, int columns, int col, int row) {
    std::string m;
    m.push_back(kind);
    // Low byte first: node 300 (0x012C) goes out as 2C 01.
    m.push_back(static_cast<char>(node & 0xFF));
    m.push_back(static_cast<char>(node >> 8 & 0xFF));
    m.push_back(static_cast<char>(columns));
    m.push_back(static_cast<char>(col));
    m.push_back(static_cast<char>(row));
    return m;
}

void Append16(std::string& m, size_t v) {
    m.push_back(static_cast<char>(v & 0xFF));
    m.push_back(static_cast<char>(v >> 8 & 0xFF));
}

}  // namespace

std::string FullScreenMessage(int node, int columns, int col, int row, std::string_view cells) {
    std::string m = ScreenHeader('S', node, columns, col, row);
    m.append(cells.substr(0, kCellBytes));
    // Short cells are filled up with zeros and longer ones were cut above, so the message has 4006
    // bytes whatever came in.
    m.resize(kScreenHeader + kCellBytes, '\0');
    return m;
}

std::string ScreenChangeMessage(int node, int columns, int col, int row, std::string_view before,
                                std::string_view after, bool cursorMoved) {
    // Without a complete earlier screen, such as an empty one, there is nothing to compare with,
    // and the page gets everything.
    if (before.size() != kCellBytes || after.size() != kCellBytes)
        return FullScreenMessage(node, columns, col, row, after);
    std::string m = ScreenHeader('D', node, columns, col, row);
    auto same = [&](int i) {
        const size_t at = static_cast<size_t>(i) * 2;
        return before[at] == after[at] && before[at + 1] == after[at + 1];
    };
    // Runs of changed cells; a gap of up to two unchanged cells is sent
    // inside the run, as cheap as a new run's four bytes.
    bool any = false;
    for (int i = 0; i < kCells;) {
        if (same(i)) {
            ++i;
            continue;
        }
        int end = i + 1;
        // end stays just after the last changed cell, so unchanged cells at a run's tail are not
        // sent. Changes at 10 and 13 make one run of four from 10; changes at 10 and 14 make two
        // runs, since the third unchanged cell ends the first.
        for (int j = end; j < kCells; ++j) {
            if (!same(j)) {
                end = j + 1;
            } else if (j - end >= 2) {
                break;
            }
        }
        Append16(m, static_cast<size_t>(i));
        Append16(m, static_cast<size_t>(end - i));
        m.append(after.substr(static_cast<size_t>(i) * 2, static_cast<size_t>(end - i) * 2));
        any = true;
        i = end;
        // Tested after each run: a wholly changed screen is one run of 6 + 4 + 4000 = 4010 bytes,
        // more than the full screen's 4006.
        if (m.size() >= kScreenHeader + kCellBytes) return FullScreenMessage(node, columns, col, row, after);
    }
    // When only the cursor moved, the six header bytes go alone, as they carry its place.
    if (!any && !cursorMoved) return "";
    return m;
}

std::string JsonString(std::string_view text) {
    std::string out = "\"";
    for (size_t i = 0; i < text.size();) {
        char32_t code = 0;
        const size_t n = common::DecodeUtf8(text, i, &code);
        if (n == 0) {
            out += "\\ufffd";
            // One byte is skipped, not more, so a good character right after a bad byte is still
            // found.
            ++i;
            continue;
        }
        if (code == '"' || code == '\\') {
            out.push_back('\\');
            out.push_back(static_cast<char>(code));
        } else if (code < 0x20 || code == 0x7F) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(code));
            out += escape;
        } else {
            out.append(text.substr(i, n));
        }
        i += n;
    }
    out.push_back('"');
    return out;
}

std::string NodeListMessage(const std::vector<hostlib::NodeCall>& calls) {
    std::string m = "{\"type\":\"nodes\",\"nodes\":[";
    bool first = true;
    for (const hostlib::NodeCall& c : calls) {
        if (!first) m.push_back(',');
        first = false;
        // The name is turned from code page 437 first, while peer and start are taken as UTF-8. A
        // node that is not answering has null for its minutes, so that the page cannot take it for
        // 0 left.
        m += "{\"node\":" + std::to_string(c.node) + ",\"caller\":" + JsonString(common::Cp437ToUtf8(c.name, true)) +
             ",\"peer\":" + JsonString(c.peer) + ",\"start\":" + JsonString(c.start) +
             ",\"minutes\":" + (c.answering ? std::to_string(c.minutesLeft) : "null") +
             ",\"state\":" + (c.answering ? "\"call\"" : "\"idle\"") + "}";
    }
    m += "]}";
    return m;
}

}  // namespace doorhost
