#include "tools/doorhost/web.h"

#include <arpa/inet.h>
#include <libtelnet.h>
#include <libwebsockets.h>
#include <netinet/in.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <deque>
#include <map>
#include <set>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>

#include "common/cp437.h"
#include "doorlayer/screen/callerscreen.h"
#include "doorlayer/screen/localscreen.h"
#include "doorlayer/screen/music.h"
#include "platform/terminal/screen.h"
#include "tools/doorhost/callerqueue.h"
#include "tools/doorhost/echo.h"
#include "tools/doorhost/log.h"
#include "tools/doorhost/pageserver.h"
#include "tools/doorhost/peer.h"
#include "tools/screenpng/font.h"

namespace doorhost {

namespace {

using platform::TextScreen;

// The longest message a client may send (keys, or a run of line bytes).
constexpr size_t kMostMessage = 16 * 1024;
// Line bytes a "binary" or "base64" client may leave unread before it is
// let go: the door is never held up by a client that does not read.
constexpr size_t kMostBacklog = 1024 * 1024;
// Line bytes sent in one frame.
constexpr size_t kFrameChunk = 16 * 1024;
// Tune messages a page may leave unsent; a door that plays more than this
// faster than the page takes them loses the newest tunes, not the screen.
constexpr size_t kMostTuneBytes = 256 * 1024;

// Chosen by the websocket's subprotocol: Page gets drawn screens and sends keys as text, while
// Binary and Base64 carry the line's own bytes and differ just in how a frame holds them.
enum class Kind { Page, Binary, Base64 };

const char* KindName(Kind kind) {
    return kind == Kind::Page ? "page" : kind == Kind::Binary ? "binary" : "base64";
}

// The page's side of a telnet line lets the door echo, and takes nothing else.
const telnet_telopt_t kPageOptions[] = {{TELNET_TELOPT_ECHO, TELNET_WONT, TELNET_DO}, {-1, 0, 0}};

// One websocket caller: the websocket, the host's side of the pair (link),
// and for the page the screen the door's bytes draw.
struct Session {
    Kind kind = Kind::Page;
    std::string peer, source;
    lws* ws = nullptr;
    lws* link = nullptr;
    int linkFd = -1;
    telnet_t* telnet = nullptr;  // the page's side of a telnet line
    TextScreen screen;
    doorlayer::ModelInterpreter interpreter{screen};
    doorlayer::Utf8Keys keys;
    bool fontSent = false, dirty = true, ended = false;
    // The page echoes the caller's typing itself, as a telnet client does,
    // until the door takes the echo over (a telnet line) or Enter ends the
    // name question (a raw line).
    bool echo = true;
    std::string out;      // line bytes for a raw client
    std::string message;  // the message being received
    std::string closing;  // why doorhost closes the websocket, for the log
    bool peerClosed = false;
    // The caller's music: the player's settings, kept for the whole call as
    // a BBS terminal keeps them, and the tune messages not yet sent.
    doorlayer::MusicSettings music;
    std::deque<std::string> tunes;
    size_t tuneBytes = 0;
    Session() {
        interpreter.SetMusicListener([this](const common::ShortString& text) { Tune(text); });
    }
    void Tune(const common::ShortString& text);
    ~Session() {
        if (telnet != nullptr) telnet_free(telnet);
    }
};

// The library allocates this block per connection as plain bytes and runs no constructor or
// destructor, so it holds a bare pointer to a Session made with new.
struct SessionData {
    Session* session;
};

// The page's tune message: 'M', then each stretch the door's player plays
// as its tone in hertz (0: silence) and its milliseconds, both 16 bits,
// high byte first.
std::string TuneMessage(const std::vector<doorlayer::MusicStretch>& stretches) {
    std::string m = "M";
    for (const doorlayer::MusicStretch& s : stretches)
        for (uint16_t v : {s.hz, s.ms}) {
            m.push_back(static_cast<char>(v >> 8));
            m.push_back(static_cast<char>(v & 0xFF));
        }
    return m;
}

void Session::Tune(const common::ShortString& text) {
    const std::vector<doorlayer::MusicStretch> stretches = doorlayer::MusicStretches(text, music);
    if (kind != Kind::Page || stretches.empty()) return;
    std::string m = TuneMessage(stretches);
    if (tuneBytes + m.size() > kMostTuneBytes) return;
    tuneBytes += m.size();
    tunes.push_back(std::move(m));
}

}  // namespace

struct WebServer::State {
    WebSettings settings;
    screenpng::Font font;
    lws_context* context = nullptr;
    lws_vhost* vhost = nullptr;
    int port = 0;
    CallerQueue<WebCaller> handover;
    std::thread thread;
    std::atomic<bool> stop{false};
    int sessions = 0;
    SourceCount sessionsBySource{4};
    std::map<std::string, std::set<int>> connections;  // the open connections' descriptors, by source
    size_t sweepAt = 64;  // the sources' count at which closed ones are swept
};

namespace {

// Relies on Start passing its State as the context's user pointer; wsi must not be null, which is
// why WebCallback tests it first.
WebServer::State* StateOf(lws* wsi) {
    return static_cast<WebServer::State*>(lws_context_user(lws_get_context(wsi)));
}

// Does nothing once the link has closed. MSG_NOSIGNAL matters: a send to a line the host has
// already hung up would otherwise raise SIGPIPE, which by default ends the whole process.
void SendToLine(Session& s, const std::string& bytes) {
    if (s.linkFd < 0 || bytes.empty()) return;
    // Keys are few; a door that takes none until its socket is full loses them.
    [[maybe_unused]] ssize_t n = send(s.linkFd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
}

void TelnetEvent(telnet_t*, telnet_event_t* event, void* user) {
    auto& s = *static_cast<Session*>(user);
    if (event->type == TELNET_EV_DATA) {
        s.interpreter.Feed(std::string_view(event->data.buffer, event->data.size));
        s.dirty = true;
    } else if (event->type == TELNET_EV_SEND) {
        SendToLine(s, std::string(event->data.buffer, event->data.size));
    } else if ((event->type == TELNET_EV_WILL || event->type == TELNET_EV_WONT) &&
               event->neg.telopt == TELNET_TELOPT_ECHO) {
        s.echo = event->type == TELNET_EV_WONT;
    }
}

// The page's keys (UTF-8 text) as code page 437 bytes for the line.
void PageKeys(Session& s, const std::string& text) {
    std::string bytes;
    for (unsigned char c : text) {
        const int b = s.keys.Take(c);
        if (b >= 0) bytes.push_back(static_cast<char>(b));
    }
    if (bytes.empty()) return;
    if (s.telnet != nullptr) {
        telnet_send(s.telnet, bytes.data(), bytes.size());
    } else {
        SendToLine(s, bytes);
    }
    if (!s.echo) return;
    std::string echo;
    if (AppendEcho(echo, bytes, s.telnet == nullptr) && s.telnet == nullptr) s.echo = false;
    s.interpreter.Feed(echo);
    s.dirty = true;
    if (s.ws != nullptr) lws_callback_on_writable(s.ws);
}

// The page's font message: 'F' and 256 glyphs of 16 rows.
std::string FontMessage(const screenpng::Font& font) {
    // The message is 1 + 256 x 16 = 4097 bytes long.
    std::string m = "F";
    for (const auto& glyph : font.glyphs)
        for (uint8_t row : glyph) m.push_back(static_cast<char>(row));
    return m;
}

// The page's screen message: 'S', columns, cursor column and row, then
// 25 x 80 cells (character, attribute), then the 25 rows as UTF-8 text.
std::string ScreenMessage(const TextScreen& screen) {
    std::string m = "S";
    m.push_back(static_cast<char>(screen.Columns()));
    m.push_back(static_cast<char>(screen.CursorCol()));
    m.push_back(static_cast<char>(screen.CursorRow()));
    // All 80 columns are sent even when the screen shows fewer, so the text part starts at the
    // same place each time: 4 + 25 x 80 x 2 = byte 4004.
    for (int row = 0; row < TextScreen::kRows; ++row)
        for (int col = 0; col < TextScreen::kMaxColumns; ++col) {
            const platform::Cell& cell = screen.At(row, col);
            m.push_back(static_cast<char>(cell.ch));
            m.push_back(static_cast<char>(cell.attr));
        }
    for (int row = 0; row < TextScreen::kRows; ++row) {
        std::string text;
        for (int col = 0; col < screen.Columns(); ++col) {
            const uint8_t ch = screen.At(row, col).ch;
            // Codes below 0x20 are glyphs in the cells but would act as control characters in the
            // text, where a stray line feed would break the split into rows, so they become
            // blanks.
            common::AppendUtf8(text, ch < 0x20 || ch == 0 ? U' ' : common::Cp437ToUnicode(ch));
        }
        while (!text.empty() && text.back() == ' ') text.pop_back();
        m += text;
        // Rows are parted, not ended, by a line feed: 24 of them for 25 rows, blank rows included,
        // so the row number can be counted.
        if (row + 1 < TextScreen::kRows) m.push_back('\n');
    }
    return m;
}

// Strict base64 (RFC 4648, padded): false for anything else.
bool DecodeBase64(const std::string& text, std::string& bytes) {
    // Empty text passes and decodes to no bytes, which SendToLine then ignores.
    if (text.size() % 4 != 0) return false;
    auto value = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '+') return 62;
        if (c == '/') return 63;
        return -1;
    };
    bytes.clear();
    for (size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        // Padding counts in the last group alone and as one or two signs at its end. An equals
        // sign anywhere else reaches value(), gives -1 and fails the message.
        const int pad = last ? (text[i + 3] == '=') + (text[i + 2] == '=' && text[i + 3] == '=') : 0;
        uint32_t group = 0;
        for (size_t j = 0; j < 4; ++j) {
            // Padded places count as zero bits. "QQ==" has pad 2 and digits 16, 16, 0, 0, which
            // make the group 0x410000; its top byte 0x41 is "A", and the two lower bytes are left
            // out below.
            const int v = j >= 4 - static_cast<size_t>(pad) ? 0 : value(text[i + j]);
            if (v < 0) return false;
            group = group << 6 | static_cast<uint32_t>(v);
        }
        bytes.push_back(static_cast<char>(group >> 16));
        if (pad < 2) bytes.push_back(static_cast<char>(group >> 8 & 0xFF));
        if (pad < 1) bytes.push_back(static_cast<char>(group & 0xFF));
    }
    return true;
}

// The websocket is to be written (or closed) as soon as the loop comes round.
void WakeWriter(Session& s) {
    // The websocket may have gone first, while the link is still closing.
    if (s.ws == nullptr) return;
    lws_callback_on_writable(s.ws);
    lws_cancel_service(lws_get_context(s.ws));
}

void Refuse(lws* wsi, const std::string& why) {
    const std::string peer = PagePeer(wsi);
    LogRepeated(LogLevel::Warning, PeerSource(peer), "refused", "web requests", "web: " + peer + " refused: " + why);
}

// Keeps of a source's descriptors those still open to this port from it.
void KeepOpen(const WebServer::State& state, const std::string& source, std::set<int>& open) {
    for (auto it = open.begin(); it != open.end();) {
        sockaddr_storage other{}, local{};
        socklen_t length = sizeof other, localLength = sizeof local;
        const bool same = getpeername(*it, reinterpret_cast<sockaddr*>(&other), &length) == 0 &&
                          getsockname(*it, reinterpret_cast<sockaddr*>(&local), &localLength) == 0 &&
                          PeerSource(PeerName(other)) == source &&
                          PeerName(local).ends_with(":" + std::to_string(state.port));
        it = same ? std::next(it) : open.erase(it);
    }
}

// A new connection to the web port, before the library takes it: false (and
// the connection is let go at once) when its source holds its share already.
// The count is of the source's connections still open to this port: the
// descriptors seen before, each checked again, so that no close can be missed.
bool TakeConnection(WebServer::State& state, const lws_filter_network_conn_args& args) {
    sockaddr_storage peer{};
    std::memcpy(&peer, &args.cli_addr, std::min<size_t>(sizeof peer, args.clilen));
    const std::string source = PeerSource(PeerName(peer));
    // Sources seen long ago: their closed connections go, so that a scan
    // from many addresses leaves no list behind.
    if (state.connections.size() >= state.sweepAt) {
        for (auto it = state.connections.begin(); it != state.connections.end();) {
            KeepOpen(state, it->first, it->second);
            it = it->second.empty() ? state.connections.erase(it) : std::next(it);
        }
        state.sweepAt = std::max<size_t>(64, 2 * state.connections.size());
    }
    std::set<int>& open = state.connections[source];
    KeepOpen(state, source, open);
    const size_t most = 4 * static_cast<size_t>(state.settings.perAddress);
    if (open.size() >= most && open.count(args.accept_fd) == 0) {
        LogRepeated(LogLevel::Warning, source, "dropped", "web connections",
                    "web: " + PeerName(peer) + " dropped: " + std::to_string(most) + " connections from " + source +
                        " already");
        return false;
    }
    open.insert(args.accept_fd);
    return true;
}

// The websocket's session ends: the line is hung up; the session goes
// when both sides have gone.
void WebsocketGone(Session* s) {
    s->ws = nullptr;
    if (s->link != nullptr) {
        // The shutdown lets the host's end see the hang-up at once. The link itself is closed
        // later by the loop, and its close callback then finds ws null and deletes the Session.
        shutdown(s->linkFd, SHUT_RDWR);
        lws_set_timeout(s->link, PENDING_TIMEOUT_KILLED_BY_PARENT, LWS_TO_KILL_ASYNC);
    } else {
        delete s;
    }
}

int ServeHttp(lws* wsi, const char* uri) {
    const std::string path = uri != nullptr ? uri : "";
    if (int result = 0; ServeCommonFile(wsi, StateOf(wsi)->settings.root, path, &result)) return result;
    if (lws_hdr_total_length(wsi, WSI_TOKEN_GET_URI) <= 0) {
        Refuse(wsi, "a request other than GET for " + path);
        lws_return_http_status(wsi, HTTP_STATUS_METHOD_NOT_ALLOWED, nullptr);
        return -1;
    }
    std::string mime;
    const std::string file = WebFileFor(path, &mime);
    if (file.empty()) {
        Refuse(wsi, "GET " + path + ": not found");
        lws_return_http_status(wsi, HTTP_STATUS_NOT_FOUND, nullptr);
        return -1;
    }
    static const char kHeaders[] =
        "cache-control: no-cache\r\n"
        "x-content-type-options: nosniff\r\n"
        "content-security-policy: default-src 'self'; connect-src 'self' ws: wss:\r\n";
    const std::string full = StateOf(wsi)->settings.root + "/" + file;
    const int n = lws_serve_http_file(wsi, full.c_str(), mime.c_str(), kHeaders, static_cast<int>(sizeof kHeaders - 1));
    if (n < 0) {
        Log(LogLevel::Error, "web: cannot serve " + full);
        return -1;
    }
    if (n > 0 && lws_http_transaction_completed(wsi)) return -1;
    return 0;
}

// Events of the host's side of a call. The Session comes from the opaque pointer set after
// adoption, since this connection has no per-session data of its own.
int LinkCallback(lws* wsi, lws_callback_reasons reason, void*, void*, size_t) {
    if (wsi == nullptr) return 0;
    auto* s = static_cast<Session*>(lws_get_opaque_user_data(wsi));
    switch (reason) {
    case LWS_CALLBACK_RAW_RX_FILE: {
        if (s == nullptr) return -1;
        char buffer[64 * 1024];
        // Reads until the socket is empty, so a burst from the door ends up in one screen message
        // instead of one for each read.
        for (;;) {
            const ssize_t n = recv(s->linkFd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {  // the door (or the host) hung up
                // recv reports the end after the buffered bytes have been read, so the door's last
                // output is already on the screen or in out. Returning -1 closes the link, while
                // the websocket lives on to send the rest.
                s->ended = true;
                WakeWriter(*s);
                return -1;
            }
            const size_t size = static_cast<size_t>(n);
            if (s->kind == Kind::Page) {
                if (s->telnet != nullptr) {
                    telnet_recv(s->telnet, buffer, size);
                } else {
                    s->interpreter.Feed(std::string_view(buffer, size));
                    s->dirty = true;
                }
            } else {
                s->out.append(buffer, size);
                if (s->out.size() > kMostBacklog) {
                    Log(LogLevel::Warning, "web: " + s->peer + " (" + KindName(s->kind) +
                                               ") reads too slowly; the call is hung up");
                    // The websocket is killed without waiting for out to drain, as this client is
                    // not reading; the -1 closes the link, and the two close callbacks settle who
                    // deletes the Session.
                    if (s->ws != nullptr) lws_set_timeout(s->ws, PENDING_TIMEOUT_KILLED_BY_PARENT, LWS_TO_KILL_ASYNC);
                    return -1;
                }
            }
        }
        if (s->ws != nullptr) lws_callback_on_writable(s->ws);
        return 0;
    }
    case LWS_CALLBACK_RAW_CLOSE_FILE:
        if (s == nullptr) return 0;
        // Cleared first, because the Session may be deleted a few lines further on.
        lws_set_opaque_user_data(wsi, nullptr);
        s->link = nullptr;
        s->linkFd = -1;
        if (s->ws != nullptr) {
            s->ended = true;
            WakeWriter(*s);
        } else {
            delete s;
        }
        return 0;
    // This protocol stands in the same table as the websocket ones, so a client can ask for it by
    // name.
    case LWS_CALLBACK_FILTER_PROTOCOL_CONNECTION:
        Refuse(wsi, "a websocket for the host's own bridge");
        return 1;  // the host's side of a call, never a websocket's
    default:
        return 0;
    }
}

int WebCallback(lws* wsi, lws_callback_reasons reason, void* user, void* in, size_t len) {
    if (wsi == nullptr) return 0;
    auto* data = static_cast<SessionData*>(user);
    WebServer::State* state = StateOf(wsi);
    if (const int answer = CheckClientFrames(wsi, reason, "web"); answer != 0) return answer;
    switch (reason) {
    case LWS_CALLBACK_FILTER_NETWORK_CONNECTION:
        return user != nullptr && !TakeConnection(*state, *static_cast<lws_filter_network_conn_args*>(user)) ? 1 : 0;
    case LWS_CALLBACK_HTTP:
        return ServeHttp(wsi, static_cast<const char*>(in));
    case LWS_CALLBACK_HTTP_FILE_COMPLETION:
        return lws_http_transaction_completed(wsi) ? -1 : 0;
    case LWS_CALLBACK_FILTER_PROTOCOL_CONNECTION: {
        const std::string path = PageHeader(wsi, WSI_TOKEN_GET_URI);
        if (path != "/") {
            Refuse(wsi, "a websocket for " + path + ": not found");
            lws_return_http_status(wsi, HTTP_STATUS_NOT_FOUND, nullptr);
            return 1;
        }
        if (state->sessions >= state->settings.mostSessions) {
            Refuse(wsi, "a websocket: " + std::to_string(state->sessions) + " web callers already");
            lws_return_http_status(wsi, HTTP_STATUS_SERVICE_UNAVAILABLE, nullptr);
            return 1;
        }
        // The newest from a source at its share is refused; those before it stay.
        const std::string source = PeerSource(PagePeer(wsi));
        if (state->sessionsBySource.Of(source) >= state->sessionsBySource.Most()) {
            Refuse(wsi, "a websocket: " + std::to_string(state->sessionsBySource.Most()) + " web callers from " +
                            source + " already");
            lws_return_http_status(wsi, HTTP_STATUS_SERVICE_UNAVAILABLE, nullptr);
            return 1;
        }
        return 0;
    }
    case LWS_CALLBACK_ESTABLISHED: {
        const std::string name = lws_get_protocol(wsi)->name;
        auto* s = new Session;
        s->kind = name == "binary" ? Kind::Binary : name == "base64" ? Kind::Base64 : Kind::Page;
        s->peer = PagePeer(wsi);
        s->source = PeerSource(s->peer);
        s->ws = wsi;
        data->session = s;
        ++state->sessions;
        state->sessionsBySource.Take(s->source);
        int pair[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
            Log(LogLevel::Error, std::string("web: cannot make a socket pair: ") + std::strerror(errno));
            return -1;
        }
        lws_sock_file_fd_type fd{};
        fd.filefd = pair[0];
        s->linkFd = pair[0];
        s->link = lws_adopt_descriptor_vhost(lws_get_vhost(wsi), LWS_ADOPT_RAW_FILE_DESC, fd, "door-link", nullptr);
        if (s->link == nullptr) {
            Log(LogLevel::Error, "web: cannot watch a caller's line");
            close(pair[0]);
            close(pair[1]);
            s->linkFd = -1;
            return -1;
        }
        lws_set_opaque_user_data(s->link, s);
        if (s->kind == Kind::Page && state->settings.telnetLine)
            s->telnet = telnet_init(kPageOptions, TelnetEvent, 0, s);
        s->echo = s->kind == Kind::Page && state->settings.nameQuestion;
        state->handover.Hand({pair[1], s->peer, KindName(s->kind)});
        lws_callback_on_writable(wsi);
        return 0;
    }
    case LWS_CALLBACK_RECEIVE: {
        Session* s = data->session;
        if (s == nullptr) return -1;
        std::string message;
        const MessagePiece piece = GatherMessage(wsi, in, len, kMostMessage, s->message, message);
        if (piece == MessagePiece::TooLong) {
            Refuse(wsi, "a message longer than " + std::to_string(kMostMessage) + " bytes");
            lws_close_reason(wsi, LWS_CLOSE_STATUS_MESSAGE_TOO_LARGE, nullptr, 0);
            s->closing = "1009, too large";
            return -1;
        }
        if (piece == MessagePiece::More) return 0;
        const bool binary = lws_frame_is_binary(wsi) != 0;
        if (s->kind == Kind::Page) {
            if (!binary) PageKeys(*s, message);
        } else if (s->kind == Kind::Binary) {
            SendToLine(*s, message);
        } else if (!binary) {
            std::string bytes;
            if (!DecodeBase64(message, bytes)) {
                Refuse(wsi, "a base64 message that is not base64");
                lws_close_reason(wsi, LWS_CLOSE_STATUS_INVALID_PAYLOAD, nullptr, 0);
                s->closing = "1007, not base64";
                return -1;
            }
            SendToLine(*s, bytes);
        }
        return 0;
    }
    case LWS_CALLBACK_SERVER_WRITEABLE: {
        Session* s = data->session;
        if (s == nullptr) return -1;
        if (s->kind == Kind::Page) {
            if (!s->fontSent) {
                if (PageWrite(wsi, FontMessage(state->font), LWS_WRITE_BINARY) < 0) return -1;
                s->fontSent = true;
                lws_callback_on_writable(wsi);
                return 0;
            }
            // A tune goes before the screen: the page plays it as soon as
            // the door starts it, and its notes keep their time.
            if (!s->tunes.empty()) {
                const std::string m = std::move(s->tunes.front());
                s->tunes.pop_front();
                s->tuneBytes -= m.size();
                if (PageWrite(wsi, m, LWS_WRITE_BINARY) < 0) return -1;
                lws_callback_on_writable(wsi);
                return 0;
            }
            if (s->dirty) {
                s->dirty = false;
                if (PageWrite(wsi, ScreenMessage(s->screen), LWS_WRITE_BINARY) < 0) return -1;
            }
        } else if (!s->out.empty()) {
            const size_t n = std::min(s->out.size(), s->kind == Kind::Base64 ? kFrameChunk / 4 * 3 : kFrameChunk);
            std::string chunk = s->out.substr(0, n);
            s->out.erase(0, n);
            if (s->kind == Kind::Base64) {
                std::string text(n * 4 / 3 + 8, '\0');
                const int m = lws_b64_encode_string(chunk.data(), static_cast<int>(n), text.data(),
                                                    static_cast<int>(text.size()));
                text.resize(m > 0 ? static_cast<size_t>(m) : 0);
                chunk.swap(text);
            }
            if (PageWrite(wsi, chunk, s->kind == Kind::Base64 ? LWS_WRITE_TEXT : LWS_WRITE_BINARY) < 0) return -1;
            if (!s->out.empty()) {
                lws_callback_on_writable(wsi);
                return 0;
            }
        }
        if (s->ended && (s->kind != Kind::Page || !s->dirty) && s->out.empty()) {
            static const char kEnded[] = "call ended";
            lws_close_reason(wsi, LWS_CLOSE_STATUS_NORMAL,
                             reinterpret_cast<unsigned char*>(const_cast<char*>(kEnded)), sizeof kEnded - 1);
            s->closing = "1000, the call ended";
            return -1;
        }
        return 0;
    }
    case LWS_CALLBACK_WS_PEER_INITIATED_CLOSE:
        if (data != nullptr && data->session != nullptr) data->session->peerClosed = true;
        return 0;
    case LWS_CALLBACK_CLOSED:
        if (data != nullptr && data->session != nullptr) {
            Session* s = data->session;
            data->session = nullptr;
            --state->sessions;
            state->sessionsBySource.Give(s->source);
            // Closed by neither side's close frame: the connection was lost, or
            // the library closed it for a broken frame (1002) or bad UTF-8 (1007).
            const bool broken = s->closing.empty() && !s->peerClosed;
            LogRepeated(broken ? LogLevel::Warning : LogLevel::Info, s->source, "closed", "websockets",
                "web: " + s->peer + " (" + KindName(s->kind) + ") websocket closed" +
                    (!s->closing.empty() ? " (" + s->closing + ")"
                     : s->peerClosed  ? " by the caller"
                                      : ": the connection was lost or broke the websocket protocol"));
            WebsocketGone(s);
        }
        return 0;
    default:
        return 0;
    }
}

// The first entry also takes plain HTTP requests and websockets that name no protocol, so "caller"
// must stay first. The last, empty entry ends the table.
const lws_protocols kProtocols[] = {
    {"caller", WebCallback, sizeof(SessionData), 4096, 0, nullptr, 0},
    {"binary", WebCallback, sizeof(SessionData), 4096, 0, nullptr, 0},
    {"base64", WebCallback, sizeof(SessionData), 4096, 0, nullptr, 0},
    {"door-link", LinkCallback, 0, 0, 0, nullptr, 0},
    {nullptr, nullptr, 0, 0, 0, nullptr, 0},
};

}  // namespace

// A fixed list: nothing but these files can be asked for.
constexpr PageFile kCallerPage[] = {
    {"/", "index.html", "text/html; charset=utf-8"},
    {"/index.html", "index.html", "text/html; charset=utf-8"},
    {"/caller.css", "caller.css", "text/css; charset=utf-8"},
    {"/caller.js", "caller.js", "text/javascript; charset=utf-8"},
    {"/vgascreen.js", "vgascreen.js", "text/javascript; charset=utf-8"},
};

// An empty result means the path is not on the list; ServeHttp answers that with 404.
std::string WebFileFor(const std::string& path, std::string* mime) { return PageFileFor(kCallerPage, path, mime); }

std::unique_ptr<WebServer> WebServer::Start(const WebSettings& settings, std::string* error) {
    std::unique_ptr<WebServer> server(new WebServer);
    server->state_ = std::make_unique<State>();
    State& state = *server->state_;
    state.settings = settings;
    state.sessionsBySource = SourceCount(settings.perAddress);
    const std::string fontError = screenpng::LoadConsoleFont(settings.fontPath, state.font);
    if (!fontError.empty()) {
        *error = "--web: cannot read the VGA font " + settings.fontPath + ": " + fontError +
                 " (Debian: apt-get install console-data)";
        return nullptr;
    }
    if (!MissingPageFile(kCallerPage, settings.root).empty()) {
        *error = "--web: the caller page's files are not in " + settings.root + " (give --web-dir)";
        return nullptr;
    }
    if (!state.handover.Open()) {
        *error = std::string("--web: cannot start the web server: ") + std::strerror(errno);
        return nullptr;
    }
    PageServer page;
    if (!StartPageServer("--web", settings.bind, settings.port, kProtocols, "doorhost", &state, page, error,
                         settings.mostDescriptors))
        return nullptr;
    state.context = page.context;
    state.vhost = page.vhost;
    state.port = page.port;
    state.thread = std::thread([&state] {
        while (!state.stop.load()) lws_service(state.context, 0);
    });
    return server;
}

WebServer::~WebServer() { Stop(); }

int WebServer::Port() const { return state_->port; }
int WebServer::ReadyDescriptor() const { return state_->handover.Descriptor(); }

std::vector<WebCaller> WebServer::TakeCallers() { return state_->handover.Take(); }

// May be called more than once: a null context means there is nothing left to stop, as when the
// destructor follows an explicit Stop.
void WebServer::Stop() {
    if (!state_ || state_->context == nullptr) return;
    // Set before the wake-up. The other way round, the loop could wake, still read false and go
    // back to waiting, and the join would hang.
    state_->stop.store(true);
    lws_cancel_service(state_->context);
    if (state_->thread.joinable()) state_->thread.join();
    // Destroying the context closes the remaining connections and runs their callbacks on this
    // thread, so the loop thread must be gone and the State, with its handover queue, still whole.
    lws_context_destroy(state_->context);
    state_->context = nullptr;
    state_->handover.Close();
}

}  // namespace doorhost
